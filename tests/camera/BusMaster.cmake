# Bus master, bus events and BusManager over a fake hardware layer.
set(kx2_bus_support FakeBusLayer.cpp)
kx2_add_test(camera_device_identifiers_test SOURCES DeviceIdentifiersTest.cpp LIBS kx2_camera)
kx2_add_test(camera_bus_enumeration_test SOURCES BusEnumerationTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS memory threaded TIMEOUT 60)
kx2_add_test(camera_bus_topology_test SOURCES BusTopologyTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS memory TIMEOUT 60)
kx2_add_test(camera_bus_master_lifecycle_test SOURCES BusMasterLifecycleTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS threaded memory TIMEOUT 120)
kx2_add_test(camera_bus_events_test SOURCES BusEventsTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS threaded memory TIMEOUT 60)
kx2_add_test(camera_bus_manager_test SOURCES BusManagerTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS threaded memory TIMEOUT 60)
kx2_add_test(camera_bus_stress_test SOURCES BusMasterStressTest.cpp ${kx2_bus_support}
  LIBS kx2_camera LABELS threaded memory TIMEOUT 120)
kx2_add_test(camera_bus_e2e_test SOURCES BusMasterEndToEndTest.cpp
  LIBS kx2_camera kx2_vcam LABELS e2e threaded TIMEOUT 120)
