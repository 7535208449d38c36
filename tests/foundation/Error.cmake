kx2_add_test(foundation_error_test SOURCES ErrorTest.cpp LIBS kx2_foundation LABELS threaded memory)
