kx2_add_test(blocks_info_test
  SOURCES CameraInfoRecordTest.cpp InfoTest.cpp CameraTablesTest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS memory)
# Virtual GigE cameras on 127.0.0.x: kept apart from other tests that put cameras there.
kx2_add_test(blocks_info_e2e_test
  SOURCES InfoEndToEndTest.cpp
  LIBS kx2_blocks kx2_vcam
  LABELS threaded e2e TIMEOUT 120
  RESOURCE_LOCK gige_loopback)
