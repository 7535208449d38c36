# A camera's stream when the camera changes under it, over a streaming virtual USB camera.
kx2_add_test(camera_stream_disconnect_test
  SOURCES StreamDisconnectTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 60)
