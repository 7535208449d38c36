kx2_add_test(app_cipher_test SOURCES FirmwareCipherTest.cpp ${CMAKE_SOURCE_DIR}/app/FirmwareCipher.cpp
  LIBS kx2_platform PkgConfig::CRYPTOPP
  LABELS memory)
