# The image stream engine against a streaming test double.
kx2_add_test(blocks_iso_stream_test SOURCES IsoStreamTest.cpp LIBS kx2_blocks kx2_foundation
  LABELS threaded memory TIMEOUT 30)
