kx2_add_test(foundation_camdrv_test SOURCES CamDrvTest.cpp LIBS kx2_foundation
  LABELS threaded memory)
