# Serial-port cameras: text commands against scripted devices on pseudo-terminals.
kx2_add_test(app_serial_camera_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialCameraTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/SerialTestSupport.cpp
  LIBS kx2_app
  LABELS threaded
  TIMEOUT 120)
