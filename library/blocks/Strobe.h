// The register block of a camera's strobe outputs (sources 0-3, each a GPIO pin): what a source
// supports, its current setting, and writing a setting after making the pin an output. Delay
// and duration are milliseconds to callers, 12-bit values to the camera.
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"

namespace Korvex2 {

struct StrobeInfo {
    uint32_t source;  // in: 0-3
    bool present;
    bool readOutSupported;
    bool onOffSupported;
    bool polaritySupported;
    float minValue;  // milliseconds
    float maxValue;  // milliseconds
};

struct StrobeControl {
    uint32_t source;  // in: 0-3
    bool onOff;
    uint32_t polarity;  // 0 or 1; only bit 0 is written
    float delay;        // milliseconds
    float duration;     // milliseconds
};

class Strobe : public IOBase {
  public:
    // Command registers.
    static constexpr uint32_t kOptFunctionInq = 0x40C;
    static constexpr uint32_t kStrobeOutputCsrInq = 0x48C;
    static constexpr uint32_t kPioDirection = 0x11F8;
    // Registers of the strobe block, relative to its start.
    static constexpr uint32_t kStrobeCtrlInq = 0x000;
    static constexpr uint32_t kStrobeInqBase = 0x100;  // + 4 x source
    static constexpr uint32_t kStrobeCntBase = 0x200;  // + 4 x source
    static constexpr uint32_t kMaxSource = 3;
    static constexpr float kMaxMilliseconds = 63.93f;

    Strobe() = default;
    ~Strobe() override = default;

    Error GetStrobeInfo(StrobeInfo* info);
    Error GetStrobeControl(StrobeControl* control);
    // Checks the delay and duration, makes the pin an output, then writes the setting.
    Error SetStrobeControl(const StrobeControl* control, bool broadcast);

    // Conversions through the fixed table with linear interpolation, in single precision.
    // Neither checks its out-parameter.
    static Error RawToMilliseconds(uint32_t raw, float* milliseconds);
    static Error MillisecondsToRaw(float milliseconds, uint32_t* raw);

  private:
    // Reads OPT_FUNCTION_INQ, STROBE_OUTPUT_CSR_INQ and STROBE_CTRL_INQ. On success *present
    // tells whether the source has a strobe and *blockOffset is the block's CSR offset.
    Error LocateSource(uint32_t source, bool* optionPresent, bool* sourcePresent,
                       uint32_t* blockOffset);
};

}  // namespace Korvex2
