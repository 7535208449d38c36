# 1394/USB isochronous reception against a streaming virtual camera over the driver stand-in.
kx2_add_test(foundation_iso_reception_test SOURCES IsoReceptionTest.cpp
  LIBS kx2_blocks kx2_foundation kx2_vcam LABELS threaded memory e2e TIMEOUT 180)
