target_link_libraries(kx2_vcam PUBLIC kx2_platform Threads::Threads)

# main.cpp is the kx2-vcam program, not part of the library that tests link.
get_target_property(kx2_vcam_sources kx2_vcam SOURCES)
list(FILTER kx2_vcam_sources EXCLUDE REGEX "/main\\.cpp$")
set_property(TARGET kx2_vcam PROPERTY SOURCES ${kx2_vcam_sources})
add_executable(kx2-vcam ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(kx2-vcam PRIVATE kx2_vcam)
