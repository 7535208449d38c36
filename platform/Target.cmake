target_link_libraries(kx2_platform PUBLIC Threads::Threads)
