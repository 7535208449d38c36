# Two Camera objects on one streaming virtual camera over the driver stand-in.
kx2_add_test(camera_shared_stream_test
  SOURCES SharedCameraStreamTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 180)
