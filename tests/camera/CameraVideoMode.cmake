# Camera operations on video modes, custom image modes and stream settings.
kx2_add_test(camera_video_mode_test
  SOURCES CameraVideoModeTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS memory)
