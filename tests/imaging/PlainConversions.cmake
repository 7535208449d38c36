kx2_add_test(imaging_plain_conversions_test
  SOURCES PlainConversionsTest.cpp
  LIBS kx2_imaging
  LABELS memory)
