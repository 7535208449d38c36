# Firmware updates over a GigE network that loses answers, through the camera library.
kx2_add_test(link_lossy_update_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LossyLinkTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/LoaderFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VcamLinkBackend.cpp
  LIBS kx2_loader kx2_vcam
  LABELS threaded e2e
  # Each protocol's half waits out its own time-outs, so the two run side by side.
  SHARDS "gvcp=*/Gvcp" "native=*/NativeOnly"
  TIMEOUT 180)
