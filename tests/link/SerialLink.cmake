# The boot monitor's serial line protocol and the link's COM path, over pseudo-terminals.
kx2_add_test(link_serial_protocol_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialProtocolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialTestSupport.cpp
  LIBS kx2_link
  LABELS threaded
  TIMEOUT 60)
kx2_add_test(link_serial_loader_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialLoaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/LoaderFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VcamLinkBackend.cpp
  LIBS kx2_loader kx2_vcam
  LABELS threaded e2e
  TIMEOUT 120)
