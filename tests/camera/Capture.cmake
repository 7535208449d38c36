# Capture end to end over a streaming virtual USB camera.
kx2_add_test(camera_capture_e2e_test
  SOURCES CaptureEndToEndTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 120)
