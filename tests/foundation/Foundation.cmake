kx2_add_test(foundation_iobase_test SOURCES IOBaseTest.cpp HardwareInterfaceTest.cpp
  LIBS kx2_foundation LABELS threaded memory)
kx2_add_test(foundation_topology_test SOURCES TopologyNodeTest.cpp LIBS kx2_foundation LABELS memory)
kx2_add_test(foundation_systeminfo_test SOURCES SystemInfoTest.cpp LIBS kx2_foundation)
