kx2_add_test(blocks_info_test
  SOURCES CameraInfoRecordTest.cpp InfoTest.cpp CameraTablesTest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS memory)
kx2_add_test(blocks_info_e2e_test
  SOURCES InfoEndToEndTest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS threaded e2e TIMEOUT 300)
