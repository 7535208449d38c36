// A camera reached over a COM port with its text commands. Serial-port cameras are not
// supported on this platform yet: a connection attempt always fails, so COM-port searches find
// nothing and never touch a device.
#pragma once

#include <cstdint>

#include "library/blocks/CameraInfo.h"
#include "library/foundation/Types.h"

namespace kx2app {

struct SerialCamera {
    // The identifier words {COM port, serial number, 2, 9600}.
    Korvex2::NRVGuid guid;

    bool Connect(const Korvex2::NRVGuid& identifier, bool probeMonitor);
    bool IsOpen() const { return false; }
    int Disconnect();
    int GetSerialNumber(uint32_t* serialNumber) const;
    int GetCameraInfo(Korvex2::CameraInfo* info) const;
    int SendUpdateCommand();
};

}  // namespace kx2app
