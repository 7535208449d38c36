kx2_add_test(vcam_monitor_restart_test SOURCES MonitorRestartTest.cpp LIBS kx2_vcam
  LABELS threaded)
