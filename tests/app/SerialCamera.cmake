# Serial-port cameras: text commands against scripted devices on pseudo-terminals.
kx2_add_test(app_serial_camera_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialCameraTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/SerialTestSupport.cpp
  LIBS kx2_app
  LABELS threaded
  TIMEOUT 120)
kx2_add_test(app_serial_search_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialSearchTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/SerialTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/LoaderFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/VcamLinkBackend.cpp
  LIBS kx2_app kx2_vcam
  LABELS threaded e2e
  TIMEOUT 180)
