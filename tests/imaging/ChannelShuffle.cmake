kx2_add_test(imaging_channel_shuffle_test
  SOURCES ChannelShuffleTest.cpp
  LIBS kx2_imaging
  LABELS memory)
