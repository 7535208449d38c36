# Camera objects and the C interface.
kx2_add_test(camera_internal_test
  SOURCES CameraInternalTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS threaded memory)
kx2_add_test(camera_connect_test
  SOURCES CameraConnectTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS threaded memory)
kx2_add_test(camera_kx2_test
  SOURCES Kx2Test.cpp Kx2CClient.c
  LIBS kx2_camera kx2_vcam
  LABELS memory)
# One test per bus, run side by side: the IEEE-1394 cases mostly wait for the camera to leave
# and return, and under ThreadSanitizer on a loaded machine all of them in a row took past the
# time-out.
kx2_add_test(camera_e2e_test
  SOURCES CameraEndToEndTest.cpp Kx2CClient.c
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded
  TIMEOUT 240
  SHARDS "s400=*/Ieee1394S400" "s800=*/Ieee1394S800" "usb=*/Usb" "gige=*/GigE*")
