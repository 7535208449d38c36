# The calibration check and the camera operations under it, against a virtual camera on the
# driver stand-in.
kx2_add_test(app_calibration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalibrationCheckTest.cpp
  LIBS kx2_app kx2_vcam
  LABELS threaded
  TIMEOUT 120)
