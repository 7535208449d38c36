// Small value types shared across the camera library: device identifiers, bus and interface
// kinds, speeds, the hardware-layer status code and the image time stamp.
#pragma once

#include <cstdint>

namespace Korvex2 {

// Status of every hardware-layer function and HardwareInterface operation. Values the whole
// library agrees on; any other non-zero value belongs to the layer that returns it.
using HALResult = int32_t;
namespace HalStatus {
constexpr HALResult kOk = 0;
constexpr HALResult kInvalidArgument = 2;
constexpr HALResult kNotImplemented = 5;
constexpr HALResult kBandwidthExceeded = 9;
constexpr HALResult kTimeout = 11;
constexpr HALResult kNotSupported = 20;
constexpr HALResult kBufferTooSmall = 23;
constexpr HALResult kImageIncomplete = 30;
constexpr HALResult kGenerationChanged = 31;
}  // namespace HalStatus

// The library's device identifier: four words, copied by value.
struct NRVGuid {
    uint32_t value[4] = {0, 0, 0, 0};

    bool operator==(const NRVGuid& other) const {
        return value[0] == other.value[0] && value[1] == other.value[1] &&
               value[2] == other.value[2] && value[3] == other.value[3];
    }
    bool operator!=(const NRVGuid& other) const { return !(*this == other); }
};

enum class InterfaceType : uint32_t {
    Ieee1394 = 0,  // also a GigE camera that speaks only the native register protocol
    Usb = 1,
    GigE = 2,  // a GigE camera that answers GVCP
    Unknown = 3,
};

// The library's speed of a camera configuration, ordered by rate (S480 between S400 and S800).
enum class BusSpeed : int32_t {
    Unknown = -1,
    S100 = 0,
    S200 = 1,
    S400 = 2,
    S480 = 3,
    S800 = 4,
    S1600 = 5,
    S3200 = 6,
    Fastest = 11,
    Unspecified = 12,
};

// The hardware layer's speed code: the IEEE-1394 codes, then USB.
enum class HALSpeed : uint32_t {
    S100 = 0,
    S200 = 1,
    S400 = 2,
    S800 = 3,
    S1600 = 4,
    S3200 = 5,
    Usb = 6,
};

// Converts one of the seven fixed speeds; false for Unknown, Fastest, Unspecified and 7 to 10.
bool BusSpeedToHalSpeed(BusSpeed speed, HALSpeed* halSpeed);
// The inverse for the seven codes; false for any other code.
bool HalSpeedToBusSpeed(HALSpeed halSpeed, BusSpeed* speed);

struct ImageTimeStamp {
    int64_t seconds = 0;
    uint32_t microSeconds = 0;
    uint32_t cycleSeconds = 0;
    uint32_t cycleCount = 0;
    uint32_t cycleOffset = 0;
    uint32_t reserved[8] = {};
};

}  // namespace Korvex2
