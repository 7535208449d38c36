target_link_libraries(kx2_link PUBLIC Threads::Threads)
