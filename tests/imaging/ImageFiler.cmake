find_library(KX2_TEST_FREEIMAGE freeimage)
kx2_add_test(imaging_filer_test
  SOURCES ImageFilerTest.cpp
  LIBS kx2_imaging ${KX2_TEST_FREEIMAGE}
  LABELS memory)
