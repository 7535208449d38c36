# The register blocks, each against the virtual camera's feature registers.
set(kx2_block_test_libs kx2_blocks kx2_foundation kx2_vcam)
kx2_add_test(blocks_property_test SOURCES PropertyManagerTest.cpp LIBS ${kx2_block_test_libs})
kx2_add_test(blocks_trigger_test SOURCES TriggerTest.cpp LIBS ${kx2_block_test_libs})
kx2_add_test(blocks_strobe_test SOURCES StrobeTest.cpp LIBS ${kx2_block_test_libs})
kx2_add_test(blocks_lut_test SOURCES LutTest.cpp LIBS ${kx2_block_test_libs} LABELS memory)
kx2_add_test(blocks_memory_channel_test SOURCES MemoryChannelTest.cpp LIBS ${kx2_block_test_libs})
kx2_add_test(blocks_register_names_test SOURCES RegisterNamesTest.cpp LIBS kx2_blocks)
kx2_add_test(blocks_iso_settings_test SOURCES IsoSettingsTest.cpp LIBS ${kx2_block_test_libs} LABELS memory)
