kx2_add_test(vcam_configrom_test SOURCES ConfigRomTest.cpp LIBS kx2_vcam LABELS memory)
