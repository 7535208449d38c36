# A camera's stream when the camera changes under it (another camera with its serial number
# arrives or leaves), over streaming virtual USB and IEEE-1394 cameras.
kx2_add_test(camera_stream_disconnect_test
  SOURCES StreamDisconnectTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 120)
# Soak: two cameras on one streaming virtual camera that leaves and returns; about 30 s.
kx2_add_test(camera_stream_soak_test
  SOURCES StreamSoakTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 150)
# Image callbacks that stop, disconnect or destroy streaming cameras, their own or another's.
kx2_add_test(camera_stream_callback_stop_test
  SOURCES StreamCallbackStopTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 60)
# Starts, stops and disconnects that meet image callbacks of other streams, restarts from a
# callback, and the moment the camera's stream is given back. One test per group, run side by
# side: all of them in a row took 160 s under AddressSanitizer on a loaded machine.
kx2_add_test(camera_stream_turn_test
  SOURCES StreamTurnTest.cpp
  LIBS kx2_camera kx2_vcam
  LABELS e2e threaded memory
  TIMEOUT 300
  SHARDS "start=*StartMeetsDisconnectTest*" "drain=CallbackDrainTest.*" "restart=RestartTest.*"
         "claim=StreamClaimTest.*")
