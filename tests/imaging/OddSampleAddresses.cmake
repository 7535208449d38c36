# 16-bit images whose samples sit at odd addresses; under the sanitizers a misaligned load fails.
kx2_add_test(imaging_odd_sample_addresses_test
  SOURCES OddSampleAddressesTest.cpp
  LIBS kx2_imaging
  LABELS memory)
