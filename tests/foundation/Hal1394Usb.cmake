kx2_add_test(foundation_camdrv_test SOURCES CamDrvTest.cpp LIBS kx2_foundation
  LABELS threaded memory)
kx2_add_test(foundation_hal1394usb_test SOURCES Hal1394UsbTest.cpp LIBS kx2_foundation
  LABELS threaded memory)
