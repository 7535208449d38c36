// Finds cameras by index or serial number: library cameras through the application's bus
// manager first, then serial-port cameras on COM ports 0 to 63.
#pragma once

#include <cstdint>

#include "library/camera/BusManager.h"

namespace kx2app {

class CameraSearch {
  public:
    static constexpr uint32_t kComPortCount = 64;

    explicit CameraSearch(Korvex2::BusManager& busManager) : busManager_(busManager) {}

    // *serialNumber (when given) receives the serial number the camera was found under.
    int getCameraFromIndex(uint32_t index, Korvex2::NRVGuid* guid, uint32_t* resumeHint,
                           bool probeMonitor, uint32_t* serialNumber = nullptr);
    int getCameraFromSerialNumber(uint32_t serialNumber, Korvex2::NRVGuid* guid, bool probeMonitor);
    int rescanBus();
    int scanComPortsByIndex(uint32_t n, Korvex2::NRVGuid* guid, uint32_t* resumeHint,
                            bool probeMonitor);
    int scanComPortsBySerial(uint32_t serialNumber, Korvex2::NRVGuid* guid, bool probeMonitor);

  private:
    // True when a serial-port camera answers on the port; fills its identifier.
    bool ProbeComPort(uint32_t port, Korvex2::NRVGuid* guid, bool probeMonitor);

    Korvex2::BusManager& busManager_;
};

}  // namespace kx2app
