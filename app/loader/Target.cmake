pkg_check_modules(KX2_MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(kx2_loader PUBLIC kx2_link PkgConfig::KX2_MINIZIP Threads::Threads)
