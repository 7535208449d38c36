target_link_libraries(kx2_foundation PUBLIC kx2_platform Threads::Threads)
