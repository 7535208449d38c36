kx2_add_test(imaging_statistics_test
  SOURCES ImageStatsCalculatorTest.cpp
  LIBS kx2_imaging
  LABELS threaded memory)
