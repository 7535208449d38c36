kx2_add_test(blocks_info_test
  SOURCES CameraInfoRecordTest.cpp InfoTest.cpp CameraTablesTest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS memory)
kx2_add_test(blocks_info_gige_test
  SOURCES InfoGigETest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS threaded TIMEOUT 120)
