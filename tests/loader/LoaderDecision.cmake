kx2_add_test(loader_decision_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoaderDecisionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoaderFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PackageBuilder.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/VcamLinkBackend.cpp
  LIBS kx2_loader kx2_vcam
  LABELS memory)
