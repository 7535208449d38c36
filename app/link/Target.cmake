target_link_libraries(kx2_link PUBLIC kx2_camera Threads::Threads)
