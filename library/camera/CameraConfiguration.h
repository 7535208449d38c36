// The stream's settings as one record, read and written through a camera object. The values live
// in the stream block and the hardware interface, not here; each field has a value that leaves
// its setting unchanged, and a record the library makes for itself starts with those.
#pragma once

#include <cstdint>

#include "library/blocks/Iso.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

struct CameraConfiguration {
    // The values that leave a setting unchanged.
    static constexpr uint32_t kKeepNumBuffers = 0;
    static constexpr uint32_t kKeepNumImageNotifications = 0;
    static constexpr int32_t kKeepGrabTimeout = -2;

    uint32_t numBuffers = kKeepNumBuffers;
    uint32_t numImageNotifications = kKeepNumImageNotifications;
    int32_t grabTimeout = kKeepGrabTimeout;  // -1 waits without limit
    GrabMode grabMode = GrabMode::Unspecified;
    BusSpeed isochBusSpeed = BusSpeed::Unspecified;  // Unknown (-1) is also left unchanged
    BusSpeed asyncBusSpeed = BusSpeed::Unspecified;  // Unknown (-1) is also left unchanged
    // Unsupported (2) is only reported, and left unchanged when written.
    BandwidthAllocation bandwidthAllocation = BandwidthAllocation::Unspecified;
    uint32_t reserved[16] = {};
};

}  // namespace Korvex2
