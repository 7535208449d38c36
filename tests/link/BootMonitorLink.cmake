kx2_add_test(link_boot_monitor_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BootMonitorLinkTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VcamLinkBackend.cpp
  LIBS kx2_link kx2_vcam
  LABELS memory)
