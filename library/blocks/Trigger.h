// The register block of a camera's trigger input: inquiry, mode, and the software trigger.
// Owned by the camera implementation; keeps no state and reads the registers afresh each time.
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

// What TRIGGER_INQ reports.
struct TriggerModeInfo {
    bool present;
    bool readOutSupported;
    bool onOffSupported;
    bool polaritySupported;
    bool valueReadable;
    uint32_t sourceMask;  // bits 23-20
    bool softwareTriggerSupported;
    uint32_t modeMask;  // bits 15-0
};

// The settings in TRIGGER_MODE.
struct TriggerMode {
    bool onOff;
    uint32_t polarity;   // 0 or 1
    uint32_t source;     // 0-7; also the GPIO pin that becomes an input
    uint32_t mode;       // 0-15
    uint32_t parameter;  // 12 bits
};

class Trigger : public IOBase {
  public:
    static constexpr uint32_t kTriggerInq = 0x530;
    static constexpr uint32_t kSoftwareTrigger = 0x62C;
    static constexpr uint32_t kTriggerModeRegister = 0x830;
    static constexpr uint32_t kPioDirection = 0x11F8;
    // The source field of TRIGGER_MODE is three bits wide.
    static constexpr uint32_t kMaxSource = 7;

    Trigger() = default;
    ~Trigger() override = default;

    Error GetTriggerModeInfo(TriggerModeInfo* info);
    Error GetTriggerMode(TriggerMode* mode);
    // Makes the source pin an input, then writes the settings. Broadcasting is refused.
    Error SetTriggerMode(const TriggerMode* mode, bool broadcast);
    // Fires one software trigger. Broadcasting is refused.
    Error WriteSoftwareTrigger(bool broadcast);
};

}  // namespace Korvex2
