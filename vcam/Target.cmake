target_link_libraries(kx2_vcam PUBLIC kx2_platform Threads::Threads)
