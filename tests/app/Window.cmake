# The window face: its row logic without the toolkit, and the window itself under a private
# Xvfb against virtual cameras on the driver stand-in. The toolkit is noisy under the thread
# sanitizer, so the window test runs in the plain build only.
find_package(X11 REQUIRED)
kx2_add_test(app_window_rows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraListRowsTest.cpp
  LIBS kx2_app
  LABELS memory)
kx2_add_test(app_window_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/LoaderFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/VcamLinkBackend.cpp
  LIBS kx2_window kx2_vcam X11::X11
  LABELS e2e
  TIMEOUT 240
  ENV "KX2_TEST_UI_FILE=${CMAKE_SOURCE_DIR}/data/VantrelGUI2.glade")
