kx2_add_test(vcam_driverface_test SOURCES DriverFaceTest.cpp LIBS kx2_vcam
  LABELS threaded memory)
