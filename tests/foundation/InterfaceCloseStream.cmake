# Closing a 1394/USB interface against a stream started again during the owner's stop.
kx2_add_test(foundation_interface_close_stream_test SOURCES InterfaceCloseStreamTest.cpp
  LIBS kx2_blocks kx2_foundation kx2_vcam LABELS threaded memory e2e TIMEOUT 60)
