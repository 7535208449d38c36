kx2_add_test(foundation_camdrv_test SOURCES CamDrvTest.cpp LIBS kx2_foundation
  LABELS threaded memory)
kx2_add_test(foundation_hal1394usb_test SOURCES Hal1394UsbTest.cpp LIBS kx2_foundation
  LABELS threaded memory)
kx2_add_test(foundation_hal1394usb_e2e_test SOURCES Hal1394UsbE2ETest.cpp
  LIBS kx2_foundation kx2_vcam LABELS threaded e2e TIMEOUT 120)
if(TARGET foundation_hal1394usb_e2e_test)
  add_dependencies(foundation_hal1394usb_e2e_test kx2-vcam)
  target_compile_definitions(foundation_hal1394usb_e2e_test PRIVATE
    KX2_VCAM_PATH="$<TARGET_FILE:kx2-vcam>")
endif()
