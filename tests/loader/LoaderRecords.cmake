kx2_add_test(loader_records_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoaderRecordsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoaderFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PackageBuilder.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/VcamLinkBackend.cpp
  LIBS kx2_loader kx2_vcam
  LABELS threaded memory)
