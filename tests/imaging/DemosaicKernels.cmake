kx2_add_test(imaging_demosaic_test
  SOURCES DemosaicKernelsTest.cpp DemosaicReference.cpp
  LIBS kx2_imaging
  LABELS memory)
