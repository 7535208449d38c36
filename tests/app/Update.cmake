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
  # One test per bus, so the buses' updates run side by side; IEEE-1394's whole updates apart
  # from its other cases, as all of them in a row took 330 s under the thread sanitizer on a
  # loaded machine.
  SHARDS "gige=*/GigE" "usb=*/Usb"
         "ieee1394=*UpdatesBy*/Ieee1394:*ClearMemChannel*/Ieee1394:*IsDeciphered*/Ieee1394"
         "ieee1394_cases=*/Ieee1394-*UpdatesBy*:*ClearMemChannel*:*IsDeciphered*"
         "words=TwoCameraUpdateTest.*:UpdateDriverWords.*"
  TIMEOUT 480)
