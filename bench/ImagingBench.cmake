target_link_libraries(ImagingBench PRIVATE kx2_imaging)
# The side-by-side comparison needs OpenCV (scripts/install-deps --bench); CI builds without it.
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  target_compile_definitions(ImagingBench PRIVATE KX2_BENCH_OPENCV=1)
  target_include_directories(ImagingBench PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(ImagingBench PRIVATE ${OpenCV_LIBS})
endif()
