target_link_libraries(kx2_link PUBLIC kx2_camera Threads::Threads)
# The COM port class lives beside the application but serves the link's serial path too.
target_sources(kx2_link PRIVATE ${CMAKE_SOURCE_DIR}/app/CSerialPort.cpp)
target_link_libraries(kx2_link PUBLIC kx2_platform)
