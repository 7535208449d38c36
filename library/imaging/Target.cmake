# Image processing: converter, filer, statistics and the demosaicing kernels. The hot loops are
# written for the compiler to vectorise, so this target is always optimised.
find_library(FREEIMAGE_LIB freeimage REQUIRED)
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
target_include_directories(kx2_imaging PRIVATE ${FREEIMAGE_INCLUDE_DIR})
target_link_libraries(kx2_imaging PUBLIC kx2_foundation ${FREEIMAGE_LIB} Threads::Threads)
target_compile_options(kx2_imaging PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3> -fno-trapping-math)
# Rows are short next to the cost of one pixel of the heavier kernels: no scalar prologue to
# reach alignment (unaligned vector loads cost nothing extra here).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kx2_imaging PRIVATE --param=vect-max-peeling-for-alignment=0)
endif()
# Image installs image processing through a registration object that nothing references by
# name; make every program that links this library pull that object in.
target_link_options(kx2_imaging INTERFACE "LINKER:--undefined=kx2ImagingRegistration")
