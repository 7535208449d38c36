kx2_add_test(app_driver_check_test SOURCES DriverCheckTest.cpp LIBS kx2_app)
# Under the thread sanitizer every IEEE-1394 update takes tens of seconds.
kx2_add_test(app_update_test
  SOURCES
    UpdateDriverTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/LoaderFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/VcamLinkBackend.cpp
  LIBS kx2_app kx2_vcam
  LABELS e2e threaded
  # One test per bus, so the buses' updates run side by side.
  SHARDS "gige=*/GigE" "usb=*/Usb" "ieee1394=*/Ieee1394" "words=TwoCameraUpdateTest.*:UpdateDriverWords.*"
  TIMEOUT 480)
