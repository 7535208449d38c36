target_sources(LoaderBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/loader/PackageBuilder.cpp)
target_link_libraries(LoaderBench PRIVATE kx2_loader kx2_vcam)
# The counting operator new/delete pair above is matched; GCC cannot see that through free().
target_compile_options(LoaderBench PRIVATE -Wno-mismatched-new-delete)
