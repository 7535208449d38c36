// Trigger: decodes TRIGGER_INQ and TRIGGER_MODE, switches the source pin to input and fires the
// software trigger.
#include "library/blocks/Trigger.h"

namespace Korvex2 {

static const char* const kErrorModule = "Trigger";

namespace {

// Bit 31 marks the feature as present in both TRIGGER_INQ and TRIGGER_MODE.
constexpr uint32_t kPresent = 1u << 31;
// Only bit 31 set; written as the whole software trigger quadlet.
constexpr uint32_t kSoftwareTriggerFire = 0x80000000;
// Bits 31-26, 20 and 15-12 of TRIGGER_MODE are never changed by this block.
constexpr uint32_t kModeKeepMask = 0xFC10F000;

bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }
// Shifts first, then masks: Field(v, 21, 7) returns bits 23-21 as 0 to 7.
uint32_t Field(uint32_t value, int low, uint32_t mask) { return (value >> low) & mask; }

// GPIO pin p is bit 31 - p of PIO_DIRECTION; callers have checked p <= 31.
uint32_t PinBit(uint32_t pin) { return 1u << (31 - pin); }

}  // namespace

// On a failed read or a missing feature the whole struct is zeroed and an error returned;
// otherwise every field is filled from one read of TRIGGER_INQ.
Error Trigger::GetTriggerModeInfo(TriggerModeInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "Invalid trigger mode information parameter.");
    }
    uint32_t inquiry = 0;
    Error error = ReadRegister(kTriggerInq, &inquiry);
    if (error != ErrorType::Ok) {
        *info = TriggerModeInfo{};
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read trigger inquiry register.");
    }
    if ((inquiry & kPresent) == 0) {
        *info = TriggerModeInfo{};
        return KX2_ERROR(ErrorType::NotPresent, "Trigger functionality is not present.");
    }
    info->present = true;
    info->readOutSupported = Bit(inquiry, 27);
    info->onOffSupported = Bit(inquiry, 26);
    info->polaritySupported = Bit(inquiry, 25);
    info->valueReadable = Bit(inquiry, 24);
    info->sourceMask = Field(inquiry, 20, 0xF);
    info->softwareTriggerSupported = Bit(inquiry, 16);
    info->modeMask = Field(inquiry, 0, 0xFFFF);
    return ErrorOk();
}

// Decodes one read of TRIGGER_MODE; bits outside these fields, such as bit 20 and bits 15-12, are
// not reported. Failure or absence zeroes the struct.
Error Trigger::GetTriggerMode(TriggerMode* mode) {
    if (mode == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid trigger mode parameter.");
    }
    uint32_t value = 0;
    Error error = ReadRegister(kTriggerModeRegister, &value);
    if (error != ErrorType::Ok) {
        *mode = TriggerMode{};
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read trigger mode register.");
    }
    if ((value & kPresent) == 0) {
        *mode = TriggerMode{};
        return KX2_ERROR(ErrorType::NotPresent, "Trigger functionality is not present.");
    }
    mode->onOff = Bit(value, 25);
    mode->polarity = Field(value, 24, 1);
    mode->source = Field(value, 21, 7);
    mode->mode = Field(value, 16, 0xF);
    mode->parameter = Field(value, 0, 0xFFF);
    return ErrorOk();
}

// Order: check arguments, read TRIGGER_MODE and its present bit, switch the source pin to input
// and confirm it, then write the mode. A missing feature returns Failed here, not NotPresent as in
// the getters.
Error Trigger::SetTriggerMode(const TriggerMode* mode, bool broadcast) {
    if (mode == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid trigger mode parameter.");
    }
    if (broadcast) return KX2_ERROR(ErrorType::NotImplemented, "Broadcast is not implemented.");
    // The register field holds three bits and the pin is bit 31 - source: a larger source would
    // name another pin than the one written into the mode, so it is refused before any access.
    if (mode->source > kMaxSource) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid trigger source.");
    }

    uint32_t old = 0;
    Error error = ReadRegister(kTriggerModeRegister, &old);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read trigger mode register.");
    }
    if ((old & kPresent) == 0) {
        return KX2_ERROR(ErrorType::Failed, "Trigger functionality is not present.");
    }

    uint32_t direction = 0;
    error = ReadRegister(kPioDirection, &direction);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO pin direction.");
    }
    const uint32_t pin = PinBit(mode->source);
    // Clears only this source's bit, making that pin an input while every other pin keeps its
    // direction; source 0 clears bit 31.
    error = WriteRegister(kPioDirection, direction & ~pin);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write GPIO pin direction.");
    }
    // Read back because a pin that cannot become an input keeps its bit set although the write
    // succeeds; the direction write has then already been attempted.
    error = ReadRegister(kPioDirection, &direction);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read GPIO pin direction.");
    }
    if ((direction & pin) != 0) {
        return KX2_ERROR(ErrorType::TriggerFailed,
                         "Failed to set GPIO pin direction. Pin may be optoisolated.");
    }

    // Example: on, polarity 0, source 2, mode 1, parameter 0 give 0x02410000, merged with the bits
    // of the old value that kModeKeepMask keeps.
    const uint32_t value = (old & kModeKeepMask) | uint32_t(mode->onOff ? 1 : 0) << 25 |
                           (mode->polarity & 1u) << 24 | (mode->source & 7u) << 21 |
                           (mode->mode & 0xFu) << 16 | (mode->parameter & 0xFFFu);
    // When this write fails, the source pin has already been switched to input.
    error = WriteRegister(kTriggerModeRegister, value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write trigger mode register.");
    }
    return ErrorOk();
}

// Writes the fire value without reading TRIGGER_INQ first; callers wanting to know whether
// software triggering is supported can check softwareTriggerSupported from GetTriggerModeInfo.
Error Trigger::WriteSoftwareTrigger(bool broadcast) {
    if (broadcast) return KX2_ERROR(ErrorType::NotImplemented, "Broadcast is not implemented.");
    Error error = WriteRegister(kSoftwareTrigger, kSoftwareTriggerFire);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write software trigger register.");
    }
    return ErrorOk();
}

}  // namespace Korvex2
