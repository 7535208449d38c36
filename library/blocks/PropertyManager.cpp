// Camera properties: the static property table and the describe, read and write operations.
#include "library/blocks/PropertyManager.h"

#include <cstring>

namespace Korvex2 {

static const char* const kErrorModule = "PropertyManager";

namespace {

// Ends the table: -1 matches no PropertyType value and FindPropertyEntry stops at it, so it must
// stay the last row.
constexpr PropertyType kTerminatorType = static_cast<PropertyType>(-1);

// In register order; the value register is the inquiry register + 0x300 and the absolute-offset
// register the inquiry register + 0x200.
const PropertyEntry kPropertyTable[] = {
    {PropertyType::Brightness, "Brightness", 0x500, 0x800, 0x700, "Percent", "%", 1.0f},
    {PropertyType::AutoExposure, "Auto Exposure", 0x504, 0x804, 0x704, "Exposure Value", "EV",
     1.0f},
    {PropertyType::Sharpness, "Sharpness", 0x508, 0x808, 0x708, "", "", 1.0f},
    {PropertyType::WhiteBalance, "White Balance", 0x50C, 0x80C, 0x70C, "Kelvin", "K", 1.0f},
    {PropertyType::Hue, "Hue", 0x510, 0x810, 0x710, "Degree", "deg", 1.0f},
    {PropertyType::Saturation, "Saturation", 0x514, 0x814, 0x714, "Percent", "%", 1.0f},
    {PropertyType::Gamma, "Gamma", 0x518, 0x818, 0x718, "", "", 1.0f},
    {PropertyType::Shutter, "Shutter", 0x51C, 0x81C, 0x71C, "Milliseconds", "ms", 1000.0f},
    {PropertyType::Gain, "Gain", 0x520, 0x820, 0x720, "Decibels", "dB", 1.0f},
    {PropertyType::Iris, "Iris", 0x524, 0x824, 0x724, "F Number", "F", 1.0f},
    {PropertyType::Focus, "Focus", 0x528, 0x828, 0x728, "Meters", "m", 1.0f},
    {PropertyType::Temperature, "Temperature", 0x52C, 0x82C, 0x72C, "Celcius", "C", 0.01f},
    {PropertyType::TriggerMode, "Trigger Mode", 0x530, 0x830, 0x730, "Times", "t", 1.0f},
    {PropertyType::TriggerDelay, "Trigger Delay", 0x534, 0x834, 0x734, "Seconds", "s", 1.0f},
    {PropertyType::FrameRate, "Frame Rate", 0x53C, 0x83C, 0x73C, "Frames Per Second", "fps", 1.0f},
    {PropertyType::Zoom, "Zoom", 0x580, 0x880, 0x780, "Power", "X", 1.0f},
    {PropertyType::Pan, "Pan", 0x584, 0x884, 0x784, "Degrees", "deg", 1.0f},
    {PropertyType::Tilt, "Tilt", 0x588, 0x888, 0x788, "Degrees", "deg", 1.0f},
    {kTerminatorType, "", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "", "", -1.0f},
};

// Inquiry register bits.
constexpr uint32_t kInqPresent = 1u << 31;
// Inquiry bits 30 and 28-24 say which modes the feature offers; GetPropertyInfo copies each into
// its own flag of PropertyInfo.
constexpr uint32_t kInqAbsolute = 1u << 30;
constexpr uint32_t kInqOnePush = 1u << 28;
constexpr uint32_t kInqReadOut = 1u << 27;
constexpr uint32_t kInqOnOff = 1u << 26;
constexpr uint32_t kInqAuto = 1u << 25;
constexpr uint32_t kInqManual = 1u << 24;

// Value register bits.
constexpr uint32_t kValPresent = 1u << 31;
// Bit positions in the value register: GetProperty tests them with Bit, and SetProperty shifts the
// record's flags into them.
constexpr int kValAbsControlBit = 30;
constexpr int kValOnePushBit = 26;
constexpr int kValOnOffBit = 25;
constexpr int kValAutoBit = 24;
// Keeps bit 31, bits 29:27 and the value bits; the four control flags are set from the record.
constexpr uint32_t kControlKeepMask = 0xB8FFFFFF;
// The top eight bits of the control word: presence, the four control flags and bits 29:27. They
// are kept when raw values replace the value bits.
constexpr uint32_t kControlBitsMask = 0xFF000000;
// Each raw value is 12 bits wide (0 to 4095); higher bits of valueA or valueB are dropped on
// write.
constexpr uint32_t kValueMask = 0xFFF;

// Inquiry and value registers pack two 12-bit fields, bits 23:12 and 11:0, so 0x00123456 splits
// into 0x123 and 0x456.
uint32_t HighField(uint32_t value) { return (value >> 12) & 0xFFF; }
uint32_t LowField(uint32_t value) { return value & 0xFFF; }
bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }

// memcpy copies the IEEE bit pattern without a cast between float and integer: 1.0f becomes
// 0x3F800000. ReadFloat does the reverse.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Copies at most size - 1 characters and always writes a terminator, so a longer source is cut
// short; size must be at least one.
void CopyText(char* destination, size_t size, const char* source) {
    std::strncpy(destination, source, size - 1);
    destination[size - 1] = '\0';
}

}  // namespace

// A linear scan, because the enum values are not in table order and cannot serve as indexes.
const PropertyEntry* PropertyManager::FindPropertyEntry(PropertyType type) {
    for (const PropertyEntry* row = kPropertyTable; row->type != kTerminatorType; ++row) {
        if (row->type == type) return row;
    }
    return nullptr;
}

// Byte k of the block sits at absolute address 0xF0000000 + 4 x q + k, and subtracting the
// register base makes it an offset. With q = 0x3C0, k = 8 and a base of 0xF0F00000, 0xF0000F08 -
// 0xF0F00000 wraps to 0xFF100F08.
uint32_t PropertyManager::AbsoluteBlockOffset(uint32_t quadletOffset, uint32_t k) {
    // Unsigned arithmetic wraps modulo 2^32 as the register space does.
    return kRegisterSpaceStart + 4u * quadletOffset + k - GetRegisterBase();
}

// Reads the raw quadlet and reinterprets its bits as a float. On failure *value is left as it was
// and the read's error is returned unwrapped.
Error PropertyManager::ReadFloat(uint32_t offset, float* value) {
    uint32_t bits = 0;
    Error error = ReadRegister(offset, &bits);
    if (error != ErrorType::Ok) return error;
    std::memcpy(value, &bits, sizeof bits);
    return ErrorOk();
}

// Needs info->type set by the caller. Reads the inquiry register and, only when absolute values
// are offered, the min and max floats of the absolute-value block.
Error PropertyManager::GetPropertyInfo(PropertyInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid PropertyInfo parameter.");
    }
    const PropertyEntry* entry = FindPropertyEntry(info->type);
    if (entry == nullptr) return KX2_ERROR(ErrorType::Failed, "Feature lookup failed.");

    uint32_t inquiry = 0;
    Error error = ReadRegister(entry->inquiryRegister, &inquiry);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read property info register.");
    }
    // Returns before any field is written, so present keeps whatever the caller put there.
    if ((inquiry & kInqPresent) == 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Property is not present.");
    }
    info->present = true;
    info->absValSupported = (inquiry & kInqAbsolute) != 0;
    info->onePushSupported = (inquiry & kInqOnePush) != 0;
    info->readOutSupported = (inquiry & kInqReadOut) != 0;
    info->onOffSupported = (inquiry & kInqOnOff) != 0;
    info->autoSupported = (inquiry & kInqAuto) != 0;
    info->manualSupported = (inquiry & kInqManual) != 0;
    // The raw range comes from the inquiry register: bits 23:12 are the minimum and bits 11:0 the
    // maximum.
    info->min = HighField(inquiry);
    info->max = LowField(inquiry);
    // Cleared first, so a property without absolute values reports zeros and empty unit strings.
    info->absMin = 0.0f;
    info->absMax = 0.0f;
    info->units[0] = '\0';
    info->unitAbbreviation[0] = '\0';
    if (!info->absValSupported) return ErrorOk();

    uint32_t quadletOffset = 0;
    error = ReadRegister(entry->absCsrOffsetRegister, &quadletOffset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read property absolute value CSR offset register.");
    }
    // A zero offset means the camera has no block; the flags and raw range set above stay filled
    // in.
    if (quadletOffset == 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Absolute value CSR offset not supported.");
    }
    float minimum = 0.0f, maximum = 0.0f;
    error = ReadFloat(AbsoluteBlockOffset(quadletOffset, kAbsMinOffset), &minimum);
    // The maximum is read only if the minimum was read; either failure gives the same error.
    if (error == ErrorType::Ok) {
        error = ReadFloat(AbsoluteBlockOffset(quadletOffset, kAbsMaxOffset), &maximum);
    }
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read property absolute value CSR offset register.");
    }
    // The scale turns camera units into the table's units: Shutter's 1000 makes a reported 0.01
    // into 10 ms, and Temperature's 0.01 makes 2500 into 25 C.
    info->absMin = minimum * entry->absScale;
    info->absMax = maximum * entry->absScale;
    CopyText(info->units, sizeof info->units, entry->units);
    CopyText(info->unitAbbreviation, sizeof info->unitAbbreviation, entry->unitAbbreviation);
    return ErrorOk();
}

// Reads the value register for the flags and raw value, then, except for white balance, the
// absolute value when the camera offers one.
Error PropertyManager::GetProperty(Property* property) {
    if (property == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid property parameter.");
    }
    const PropertyEntry* entry = FindPropertyEntry(property->type);
    if (entry == nullptr) return KX2_ERROR(ErrorType::Failed, "Feature lookup failed.");

    uint32_t value = 0;
    Error error = ReadRegister(entry->valueRegister, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Feature register read failed.");
    }
    if ((value & kValPresent) == 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Property not present.");
    }
    property->present = true;
    property->absControl = Bit(value, kValAbsControlBit);
    property->onePush = Bit(value, kValOnePushBit);
    property->onOff = Bit(value, kValOnOffBit);
    property->autoManualMode = Bit(value, kValAutoBit);
    property->valueA = LowField(value);
    property->valueB = 0;
    property->absValue = 0.0f;
    // White balance uses both 12-bit fields for its two raw values and returns no absolute value.
    if (property->type == PropertyType::WhiteBalance) {
        property->valueB = HighField(value);
        return ErrorOk();
    }

    // A property without a readable absolute-offset register simply has no absolute value.
    uint32_t quadletOffset = 0;
    if (ReadRegister(entry->absCsrOffsetRegister, &quadletOffset) != ErrorType::Ok ||
        quadletOffset == 0) {
        return ErrorOk();
    }
    float absolute = 0.0f;
    error = ReadFloat(AbsoluteBlockOffset(quadletOffset, kAbsValueOffset), &absolute);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Property register read failed.");
    }
    // Same scaling as GetPropertyInfo, so absValue is in the units that it reports.
    property->absValue = absolute * entry->absScale;
    return ErrorOk();
}

// Reads the value register first, to check presence and to keep the bits the record does not set.
// It then writes either raw values or the absolute value, and passes broadcast to each write.
Error PropertyManager::SetProperty(const Property* property, bool broadcast) {
    if (property == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid property parameter.");
    }
    const PropertyEntry* entry = FindPropertyEntry(property->type);
    if (entry == nullptr) return KX2_ERROR(ErrorType::Failed, "Property lookup failed.");

    uint32_t current = 0;
    Error error = ReadRegister(entry->valueRegister, &current);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Property read register failed.");
    }
    if ((current & kValPresent) == 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Property not present.");
    }
    // For current 0xC2000123 and a record with only onOff set: the mask gives 0x80000123, and
    // OR-ing 1 << 25 gives 0x82000123. Bit 30 is cleared because absControl is false.
    const uint32_t control = (current & kControlKeepMask) |
                             uint32_t(property->absControl ? 1 : 0) << kValAbsControlBit |
                             uint32_t(property->onePush ? 1 : 0) << kValOnePushBit |
                             uint32_t(property->onOff ? 1 : 0) << kValOnOffBit |
                             uint32_t(property->autoManualMode ? 1 : 0) << kValAutoBit;
    const bool whiteBalance = property->type == PropertyType::WhiteBalance;

    if (!property->absControl) {
        // The value bits come from the record, replacing the current raw value. Bits 23:12 stay
        // zero unless white balance puts valueB there: valueA 0x1F4 with valueB 0x2BC gives low
        // bits 0x2BC1F4.
        uint32_t value = (control & kControlBitsMask) | (property->valueA & kValueMask);
        if (whiteBalance) value |= (property->valueB & kValueMask) << 12;
        error = WriteRegister(entry->valueRegister, value, broadcast);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                                   "Failed to write IIDC register.");
        }
        return ErrorOk();
    }
    if (whiteBalance) {
        return KX2_ERROR(ErrorType::NotPresent,
                         "Absolute value for white balance is not available.");
    }

    // Sets the absolute-control bit in the camera before the block's address is looked up; the
    // value bits written are the current ones.
    if (WriteRegister(entry->valueRegister, control, broadcast) != ErrorType::Ok) {
        return KX2_ERROR(ErrorType::RegisterWriteFailed, "Property write register failed.");
    }
    uint32_t quadletOffset = 0;
    if (ReadRegister(entry->absCsrOffsetRegister, &quadletOffset) != ErrorType::Ok) {
        WriteRegister(entry->valueRegister, control, broadcast);
        return KX2_ERROR(ErrorType::RegisterReadFailed,
                         "Failed to read absolute value CSR offset register.");
    }
    // A zero offset means the camera has no absolute-value block for this property.
    if (quadletOffset == 0) {
        WriteRegister(entry->valueRegister, control, broadcast);
        return KX2_ERROR(ErrorType::NotPresent, "Property absolute value not supported.");
    }
    // The inverse of the read scaling: 25 ms of Shutter is written as 0.025.
    const float scaled = property->absValue / entry->absScale;
    // The float's bit pattern goes to byte 8 of the block as one quadlet.
    error = WriteRegister(AbsoluteBlockOffset(quadletOffset, kAbsValueOffset), FloatBits(scaled),
                          broadcast);
    if (error != ErrorType::Ok) {
        WriteRegister(entry->valueRegister, control, broadcast);
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed to write absolute value register.");
    }
    return ErrorOk();
}

}  // namespace Korvex2
