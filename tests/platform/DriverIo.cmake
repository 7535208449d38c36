kx2_add_test(platform_driverio_frame_test SOURCES DriverIoFrameTest.cpp LIBS kx2_platform
  LABELS memory)
kx2_add_test(platform_driverio_test SOURCES DriverIoTest.cpp LIBS kx2_platform
  LABELS threaded memory)
