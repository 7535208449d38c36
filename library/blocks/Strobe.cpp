// Strobe: the millisecond conversion table, locating a source's registers in the strobe block
// and the three strobe operations.
#include "library/blocks/Strobe.h"

#include <cmath>

namespace Korvex2 {

static const char* const kErrorModule = "Strobe";

namespace {

// One row of the conversion table: a 12-bit register value and the milliseconds it stands for;
// values between rows are interpolated linearly.
struct StrobeTime {
    uint32_t raw;
    float milliseconds;
};

// Rising in both columns; the last row is also the largest accepted number of milliseconds.
const StrobeTime kStrobeTimeTable[] = {
    {0x000, 0.0f},  {0x050, 0.078f}, {0x200, 0.5f},  {0x400, 1.0f},   {0x600, 2.0f},
    {0x800, 4.0f},  {0x900, 6.0f},   {0xA00, 8.0f},  {0xB00, 12.0f},  {0xC00, 16.0f},
    {0xD00, 24.0f}, {0xE00, 32.0f},  {0xF00, 48.0f}, {0xFFF, 63.93f},
};
// Counted from the array (14 rows), so adding a row needs no other change here.
constexpr size_t kTableRows = sizeof kStrobeTimeTable / sizeof kStrobeTimeTable[0];
// Equals the raw value of the last row, which is what guarantees the search in RawToMilliseconds
// stops inside the table.
constexpr uint32_t kMaxRaw = 0xFFF;

// Bit 28 of OPT_FUNCTION_INQ; when clear, the camera has no strobe block and nothing further is
// read.
constexpr uint32_t kStrobeOptionBit = 1u << 28;
// Bit 31 of a source's STROBE_n_CNT; SetStrobeControl refuses to write when it is clear.
constexpr uint32_t kPresent = 1u << 31;
// Bits 31-26 of STROBE_n_CNT are written back as read.
constexpr uint32_t kControlKeepMask = 0xFC000000;

bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }
// GPIO pin n is bit 31 - n; sources are checked to be at most 3 first.
uint32_t PinBit(uint32_t source) { return 1u << (31 - source); }

// Resets every reported field but leaves source as the caller set it, so the struct still names
// the source that was asked about.
void ClearInfo(StrobeInfo* info) {
    info->present = false;
    info->readOutSupported = false;
    info->onOffSupported = false;
    info->polaritySupported = false;
    info->minValue = 0.0f;
    info->maxValue = 0.0f;
}

// Same as ClearInfo for a control: the settings are zeroed and source is kept.
void ClearControl(StrobeControl* control) {
    control->onOff = false;
    control->polarity = 0;
    control->delay = 0.0f;
    control->duration = 0.0f;
}

}  // namespace

// Finds the first row whose raw value is at least raw and interpolates from the row before it.
// Example: raw 0x300 stops at row 0x400 (1.0 ms) with low row 0x200 (0.5 ms); fraction = 0x100 /
// 0x200 = 0.5, so the result is 0.5 + 0.5 x 0.5 = 0.75 ms. An exact row value gives fraction 1 and
// that row's milliseconds.
Error Strobe::RawToMilliseconds(uint32_t raw, float* milliseconds) {
    if (raw > kMaxRaw) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    // Needed because raw 0 would stop the search at row 0 and the next lines would read row -1.
    if (raw == 0) {
        *milliseconds = 0.0f;
        return ErrorOk();
    }
    size_t i = 0;
    while (kStrobeTimeTable[i].raw < raw) ++i;  // the last row is 0xFFF, so this stops
    const StrobeTime& low = kStrobeTimeTable[i - 1];
    const StrobeTime& high = kStrobeTimeTable[i];
    const float fraction = float(raw - low.raw) / float(high.raw - low.raw);
    const float span = high.milliseconds - low.milliseconds;
    const float step = span * fraction;
    *milliseconds = low.milliseconds + step;
    return ErrorOk();
}

// Inverse of RawToMilliseconds with truncation toward zero. Example: 0.75 ms stops at row 1.0 ms
// (0x400) with low row 0.5 ms (0x200); fraction 0.5 gives 0x200 + 0x100 = 0x300. Example: 0.05 ms
// lies between 0 and 0.078 ms, fraction about 0.641, 80 x 0.641 = 51.3, truncated to 51 (0x33).
Error Strobe::MillisecondsToRaw(float milliseconds, uint32_t* raw) {
    if (milliseconds > kMaxMilliseconds) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    }
    // Zero and negative times become raw 0 without an error.
    if (milliseconds <= 0.0f) {
        *raw = 0;
        return ErrorOk();
    }
    // Not-a-number passes both tests above and matches no row.
    size_t i = 1;
    while (i < kTableRows && !(kStrobeTimeTable[i].milliseconds >= milliseconds)) ++i;
    if (i == kTableRows) return KX2_ERROR(ErrorType::Failed, "Could not find value.");
    // The search starts at row 1 because row 0 is 0 ms and the value here is above zero, so i - 1
    // always names a valid row.
    const StrobeTime& low = kStrobeTimeTable[i - 1];
    const StrobeTime& high = kStrobeTimeTable[i];
    const float fraction =
        (milliseconds - low.milliseconds) / (high.milliseconds - low.milliseconds);
    // Truncation, not rounding, so a time between two raw steps gets the lower one and is never
    // raised above the request.
    const float scaled = float(high.raw - low.raw) * fraction;
    *raw = low.raw + static_cast<uint32_t>(std::trunc(scaled));
    return ErrorOk();
}

// Three reads in a fixed order, stopping early when the strobe option bit is clear; in that case
// *blockOffset is left untouched, so callers use it only when both flags are true.
Error Strobe::LocateSource(uint32_t source, bool* optionPresent, bool* sourcePresent,
                           uint32_t* blockOffset) {
    *optionPresent = false;
    *sourcePresent = false;
    uint32_t options = 0;
    Error error = ReadRegister(kOptFunctionInq, &options);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    if ((options & kStrobeOptionBit) == 0) return ErrorOk();
    *optionPresent = true;

    uint32_t quadletOffset = 0;
    error = ReadRegister(kStrobeOutputCsrInq, &quadletOffset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    *blockOffset = 4u * quadletOffset;
    uint32_t sources = 0;
    error = ReadCsrRegister(*blockOffset + kStrobeCtrlInq, &sources);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    *sourcePresent = (sources & PinBit(source)) != 0;
    return ErrorOk();
}

// A missing strobe option clears the whole struct and still returns Ok, while a source the block
// does not list only sets present to false and leaves the other fields as they were.
Error Strobe::GetStrobeInfo(StrobeInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid strobeInfo parameter.");
    }
    // Checked before any register access; PinBit and the per-source offsets assume a source of at
    // most 3.
    if (info->source > kMaxSource) {
        ClearInfo(info);
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid source.");
    }
    bool option = false, sourcePresent = false;
    uint32_t block = 0;
    Error error = LocateSource(info->source, &option, &sourcePresent, &block);
    if (error != ErrorType::Ok) {
        ClearInfo(info);
        return error;
    }
    if (!option) {
        ClearInfo(info);
        return ErrorOk();
    }
    if (!sourcePresent) {
        info->present = false;
        return ErrorOk();
    }
    uint32_t inquiry = 0;
    // Each source has its own inquiry quadlet: source 1, for example, is read at block + 0x104.
    error = ReadCsrRegister(block + kStrobeInqBase + 4u * info->source, &inquiry);
    if (error != ErrorType::Ok) {
        ClearInfo(info);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    // Twelve-bit fields always convert.
    RawToMilliseconds(inquiry & 0xFFF, &info->maxValue);
    // The minimum comes from bits 23-12 and the maximum from bits 11-0 of the same inquiry word.
    RawToMilliseconds((inquiry >> 12) & 0xFFF, &info->minValue);
    // Taken from the inquiry word itself, so it can be false even though STROBE_CTRL_INQ listed
    // the source.
    info->present = Bit(inquiry, 31);
    info->readOutSupported = Bit(inquiry, 27);
    info->onOffSupported = Bit(inquiry, 26);
    info->polaritySupported = Bit(inquiry, 25);
    return ErrorOk();
}

// Unlike GetStrobeInfo, a missing strobe option or source is reported as NotSupported, and every
// failure zeroes the settings while keeping source.
Error Strobe::GetStrobeControl(StrobeControl* control) {
    if (control == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid strobeInfo parameter.");
    }
    if (control->source > kMaxSource) {
        ClearControl(control);
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid source.");
    }
    bool option = false, sourcePresent = false;
    uint32_t block = 0;
    Error error = LocateSource(control->source, &option, &sourcePresent, &block);
    if (error != ErrorType::Ok) {
        ClearControl(control);
        return error;
    }
    if (!option || !sourcePresent) {
        ClearControl(control);
        return KX2_ERROR(ErrorType::NotSupported, "Strobe not supported.");
    }
    uint32_t value = 0;
    // The control quadlet of source n is at block + 0x200 + 4n.
    error = ReadCsrRegister(block + kStrobeCntBase + 4u * control->source, &value);
    if (error != ErrorType::Ok) {
        ClearControl(control);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    // Delay is bits 23-12 and duration bits 11-0; both are masked to 12 bits, so the conversions
    // cannot fail.
    RawToMilliseconds((value >> 12) & 0xFFF, &control->delay);
    RawToMilliseconds(value & 0xFFF, &control->duration);
    control->onOff = Bit(value, 25);
    control->polarity = Bit(value, 24) ? 1 : 0;
    return ErrorOk();
}

// Order: check arguments, locate the block, read STROBE_n_CNT and its present bit, convert both
// times, switch the pin to output and confirm it, then write the new control word. Nothing is
// written before the times pass, but a failure after the direction write leaves the pin an output.
Error Strobe::SetStrobeControl(const StrobeControl* control, bool broadcast) {
    if (control == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid strobeInfo parameter.");
    }
    if (control->source > kMaxSource) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid source.");
    }
    // Refused before any register access.
    if (broadcast) return KX2_ERROR(ErrorType::NotImplemented, "Invalid broadcast flag.");

    bool option = false, sourcePresent = false;
    uint32_t block = 0;
    Error error = LocateSource(control->source, &option, &sourcePresent, &block);
    // Passed on as LocateSource returned it, which already names the register read that failed.
    if (error != ErrorType::Ok) return error;
    if (!option || !sourcePresent) {
        return KX2_ERROR(ErrorType::NotSupported, "Strobe not supported.");
    }
    const uint32_t controlOffset = block + kStrobeCntBase + 4u * control->source;
    uint32_t old = 0;
    error = ReadCsrRegister(controlOffset, &old);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO register.");
    }
    if ((old & kPresent) == 0) return KX2_ERROR(ErrorType::NotSupported, "Strobe not supported.");

    // The times are checked before the pin is touched, so a refused setting leaves the pin's
    // direction as it was (the pin may be driving something else as an input).
    uint32_t delay = 0, duration = 0;
    error = MillisecondsToRaw(control->delay, &delay);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    error = MillisecondsToRaw(control->duration, &duration);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);

    // Source 0 is pin bit 0x80000000, source 3 is 0x10000000.
    const uint32_t pin = PinBit(control->source);
    uint32_t direction = 0;
    error = ReadRegister(kPioDirection, &direction);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO pin direction.");
    }
    // Read-modify-write: only this source's direction bit is set, every other pin keeps its
    // direction.
    error = WriteRegister(kPioDirection, direction | pin);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write GPIO pin direction.");
    }
    // Read back because a pin that cannot become an output keeps its bit clear although the write
    // itself succeeds.
    error = ReadRegister(kPioDirection, &direction);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO pin direction.");
    }
    if ((direction & pin) == 0) {
        return KX2_ERROR(ErrorType::StrobeFailed,
                         "Failed to set GPIO pin direction. Pin may be optoisolated.");
    }

    // Bits 31-26 come from the value read above; on/off is bit 25, polarity bit 24, delay bits
    // 23-12 and duration bits 11-0. Example: on, polarity 1, delay raw 0x300, duration raw 0x400
    // give 0x03300400 merged with the kept bits.
    const uint32_t value = (old & kControlKeepMask) | uint32_t(control->onOff ? 1 : 0) << 25 |
                           (control->polarity & 1u) << 24 | (delay & 0xFFFu) << 12 |
                           (duration & 0xFFFu);
    error = WriteCsrRegister(controlOffset, value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write GPIO register.");
    }
    return ErrorOk();
}

}  // namespace Korvex2
