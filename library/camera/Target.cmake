# Bus management and camera objects stand on the register blocks and the foundation.
target_link_libraries(kx2_camera PUBLIC kx2_blocks kx2_foundation)
