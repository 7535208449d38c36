kx2_add_test(foundation_gige_packet_test SOURCES GigEPacketTest.cpp LIBS kx2_foundation LABELS memory)
kx2_add_test(foundation_gige_test SOURCES GigEHalTest.cpp LIBS kx2_foundation kx2_vcam
  LABELS threaded TIMEOUT 120)
kx2_add_test(foundation_gige_filter_test SOURCES GigEFilterDriverTest.cpp LIBS kx2_foundation
  LABELS threaded)
