kx2_add_test(imaging_converter_test
  SOURCES ImageConverterTest.cpp
  LIBS kx2_imaging
  LABELS threaded memory)
