kx2_add_test(foundation_gige_stream_packet_test SOURCES GigEStreamPacketTest.cpp
  LIBS kx2_foundation LABELS memory)
kx2_add_test(foundation_gige_stream_test SOURCES GigEStreamTest.cpp LIBS kx2_blocks kx2_foundation kx2_vcam
  LABELS threaded TIMEOUT 60 RESOURCE_LOCK gige_loopback)
kx2_add_test(foundation_gige_stream_engine_test SOURCES GigEStreamEngineTest.cpp
  LIBS kx2_blocks kx2_foundation kx2_vcam LABELS threaded TIMEOUT 60 RESOURCE_LOCK gige_loopback)
