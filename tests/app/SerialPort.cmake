# The COM port over pseudo-terminals.
kx2_add_test(app_serial_port_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SerialPortTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/link/SerialTestSupport.cpp
  LIBS kx2_link
  LABELS memory
  TIMEOUT 60)
