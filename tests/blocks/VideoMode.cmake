# Fixed video modes and custom image modes against the virtual camera's video-mode registers.
kx2_add_test(blocks_video_mode_dcam_test
  SOURCES VideoModeDcamFormatTest.cpp
  LIBS kx2_blocks kx2_foundation kx2_vcam
  LABELS memory)
kx2_add_test(blocks_video_mode_format7_test
  SOURCES VideoModeFormat7Test.cpp
  LIBS kx2_blocks kx2_foundation kx2_vcam
  LABELS memory)
