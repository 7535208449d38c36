# The record of a 1394/USB interface against a close during calls without the interface mutex.
kx2_add_test(foundation_interface_record_test SOURCES InterfaceRecordLifetimeTest.cpp
  LIBS kx2_foundation LABELS threaded memory TIMEOUT 120)
