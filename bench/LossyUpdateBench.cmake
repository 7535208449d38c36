target_sources(LossyUpdateBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp)
target_link_libraries(LossyUpdateBench PRIVATE kx2_loader kx2_vcam)
