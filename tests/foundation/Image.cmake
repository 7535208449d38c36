kx2_add_test(foundation_image_test SOURCES ImageTest.cpp LIBS kx2_foundation LABELS threaded memory)
