// The register block of a camera's IIDC features (properties): describes a property, reads its
// state and value and writes it, in raw register units or as a scaled absolute value.
// Owned by the camera implementation; every access goes through IOBase.
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

// Not in register order; the property table maps each type to its registers.
enum class PropertyType : int32_t {
    Brightness = 0,
    AutoExposure = 1,
    Sharpness = 2,
    WhiteBalance = 3,
    Hue = 4,
    Saturation = 5,
    Gamma = 6,
    Iris = 7,
    Focus = 8,
    Zoom = 9,
    Pan = 10,
    Tilt = 11,
    Shutter = 12,
    Gain = 13,
    TriggerMode = 14,
    TriggerDelay = 15,
    FrameRate = 16,
    Temperature = 17,
};

// One row of the property table: the property's three registers, its units and absolute scale.
struct PropertyEntry {
    PropertyType type;
    char name[128];
    uint32_t inquiryRegister;
    uint32_t valueRegister;
    uint32_t absCsrOffsetRegister;
    char units[64];
    char unitAbbreviation[8];
    float absScale;
};

struct PropertyInfo {
    PropertyType type;
    bool present;
    bool autoSupported;
    bool manualSupported;
    bool onOffSupported;
    bool onePushSupported;
    bool absValSupported;
    bool readOutSupported;
    uint32_t min;
    uint32_t max;
    float absMin;
    float absMax;
    char units[512];
    char unitAbbreviation[512];
};

struct Property {
    PropertyType type;
    bool present;
    bool absControl;
    bool onePush;
    bool onOff;
    bool autoManualMode;  // true: automatic
    uint32_t valueA;      // value register bits 11:0
    uint32_t valueB;      // bits 23:12, white balance only
    float absValue;
    uint32_t reserved[8];
};

class PropertyManager : public IOBase {
  public:
    PropertyManager() = default;
    ~PropertyManager() override = default;

    Error GetPropertyInfo(PropertyInfo* info);
    Error GetProperty(Property* property);
    Error SetProperty(const Property* property, bool broadcast);

    // The row for a type, or null when no row carries it (the terminator's -1 included).
    static const PropertyEntry* FindPropertyEntry(PropertyType type);

    // The absolute-value block of a property holds three floats at these offsets.
    static constexpr uint32_t kAbsMinOffset = 0x0;
    static constexpr uint32_t kAbsMaxOffset = 0x4;
    static constexpr uint32_t kAbsValueOffset = 0x8;
    // Quadlet offsets that a camera reports count from the start of its register space.
    static constexpr uint32_t kRegisterSpaceStart = 0xF0000000;

  private:
    // The command-register offset of byte k of the absolute-value block at quadlet offset q,
    // taken modulo 2^32 so the block does not depend on the command-register base.
    uint32_t AbsoluteBlockOffset(uint32_t quadletOffset, uint32_t k);
    Error ReadFloat(uint32_t offset, float* value);
};

}  // namespace Korvex2
