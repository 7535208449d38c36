// Custom image modes: the mode's register block found through V_CSR_INQ_7_n, the order in which
// image position and size reach the camera, the settings handshake on VALUE_SETTING, the trial
// of settings with the camera put back afterwards, and the packet size from a percentage.
#include "library/blocks/Format7.h"

#include <cmath>
#include <limits>
#include <thread>

namespace Korvex2 {

static const char* const kErrorModule = "Format7";

namespace {

// The format, mode and rate registers keep their code in the top three bits, so a right shift by
// this amount reads the code and a left shift places it.
constexpr uint32_t kCodeShift = 29;
// Each register of the mode block packs two 16-bit values; this mask keeps the low one and is also
// the largest position, size or packet size that one half can hold.
constexpr uint32_t kHalfMask = 0xFFFF;
// COLOR_CODING_ID keeps its ID in the top byte, so the shift moves an ID into or out of that byte.
constexpr uint32_t kColorCodingShift = 24;
// Only IDs 1 through 12 map to a pixel-format bit; ID 0 and anything above 12 have no pixel format
// of their own.
constexpr uint32_t kHighestColorCodingId = 12;
// The image check after the image settings leaves the packet-size flag to the packet step.
constexpr uint32_t kImageErrorMask = 0xFFBFFFFF;
// Keeps every flag, so a bad packet size is reported as well; used after the packet size has been
// written.
constexpr uint32_t kAllErrorsMask = 0xFFFFFFFF;
// Percentages run from 0 to 100, where 100 stands for the mode's maximum packet size.
constexpr float kWholePacket = 100.0f;

// Example: for the packed value 0x028001E0, High gives 640 and Low gives 480.
uint32_t High(uint32_t value) { return value >> 16; }
uint32_t Low(uint32_t value) { return value & kHalfMask; }
// Puts `high` in bits 31..16 and `low` in bits 15..0; bits of `high` above 16 are shifted out,
// which is why FitsRegisters is checked before any value is packed.
uint32_t Halves(uint32_t high, uint32_t low) { return (high << 16) | (low & kHalfMask); }

// One row of the bits-per-pixel table, which GetBitsPerPixel searches from the top.
struct BitsEntry {
    PixelFormat format;
    unsigned bitsPerPixel;
};
// Only the pixel formats listed here have a size, so any other value makes GetBitsPerPixel fail.
constexpr BitsEntry kBitsPerPixel[] = {
    {PixelFormat::Mono8, 8},   {PixelFormat::Yuv411, 12},       {PixelFormat::Yuv422, 16},
    {PixelFormat::Yuv444, 24}, {PixelFormat::Rgb8, 24},         {PixelFormat::Mono16, 16},
    {PixelFormat::Rgb16, 48},  {PixelFormat::SignedMono16, 16}, {PixelFormat::SignedRgb16, 48},
    {PixelFormat::Raw8, 8},    {PixelFormat::Raw16, 16},        {PixelFormat::Mono12, 12},
    {PixelFormat::Raw12, 12},  {PixelFormat::Bgr, 24},          {PixelFormat::Bgru, 32},
};

// A position or size that does not fit its 16-bit register half would reach the camera cut.
bool FitsRegisters(const Format7ImageSettings& s) {
    // The bound is inclusive: 65535 fits, 65536 does not.
    return s.offsetX <= kHalfMask && s.offsetY <= kHalfMask && s.width <= kHalfMask &&
           s.height <= kHalfMask;
}

// Gives the current packet size as a share of the maximum, for example 2048 of 4096 gives 50. When
// the maximum is 0, the answer is NaN for 0 of 0 and infinity otherwise.
float PacketPercentage(uint32_t bytesPerPacket, uint32_t maxBytesPerPacket) {
    if (maxBytesPerPacket == 0) {
        return bytesPerPacket == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : std::numeric_limits<float>::infinity();
    }
    // The conversion to float comes before the division so the fraction is kept: 1000 of 4096
    // gives 24.4140625 rather than 0.
    return static_cast<float>(bytesPerPacket) / static_cast<float>(maxBytesPerPacket) *
           kWholePacket;
}

}  // namespace

// --- Encodings ----------------------------------------------------------------------------

PixelFormat Format7::ColorCodingIdToPixelFormat(uint32_t id) {
    // ID n becomes the single bit 31−n, so ID 3 gives 1u << 28. An out-of-range ID read from the
    // camera shows up as Mono8 instead of an error.
    if (id == 0 || id > kHighestColorCodingId) return PixelFormat::Mono8;
    return static_cast<PixelFormat>(1u << (31 - id));
}

// This is the inverse of ColorCodingIdToPixelFormat for IDs 1 to 12. A format that equals none of
// those single bits gives 0, which is then written to the camera as coding 0.
uint32_t Format7::PixelFormatToColorCodingId(PixelFormat format) {
    // Whole values are compared: the byte-order variants share a high bit with a coding.
    for (uint32_t id = 1; id <= kHighestColorCodingId; ++id) {
        if (static_cast<uint32_t>(format) == (1u << (31 - id))) return id;
    }
    return 0;
}

// The low three bits of the mode go into bits 31..29 and the next two into bits 25..24. For mode
// 10, that is 2 << 29 plus 1 << 24, which gives 0x41000000. Bits above the fifth are dropped.
uint32_t Format7::EncodeMode(uint32_t mode) {
    return ((mode & 7u) << kCodeShift) | (((mode >> 3) & 3u) << 24);
}

// This undoes EncodeMode. Bits 25..24 move down to bits 4..3 and bits 31..29 become bits 2..0, so
// 0x41000000 decodes to 8 | 2 = 10. Modes 0 to 31 round-trip.
uint32_t Format7::DecodeMode(uint32_t value) { return ((value >> 21) & 0x18u) | (value >> 29); }

Error Format7::GetBitsPerPixel(PixelFormat format, unsigned* bitsPerPixel) {
    *bitsPerPixel = 0;
    for (const BitsEntry& entry : kBitsPerPixel) {
        if (entry.format == format) {
            *bitsPerPixel = entry.bitsPerPixel;
            return ErrorOk();
        }
    }
    return KX2_ERROR(ErrorType::InvalidParameter, "Pixel format doesn't exist.");
}

// --- Internal steps -----------------------------------------------------------------------

Error Format7::GetModeCsrOffset(uint32_t mode, uint32_t* offset) {
    // V_CSR_INQ_7_n, found 4 bytes per mode past the base register, gives the mode's block as a
    // count of quadlets. Multiplying by 4 turns it into the byte offset that every mode-block
    // access here adds to its register.
    uint32_t quadlets = 0;
    Error error = ReadRegister(kVCsrInq7_0 + 4 * mode, &quadlets);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Error reading register.");
    }
    *offset = quadlets * 4;
    return ErrorOk();
}

// Writes the format before the mode, the same order DcamFormat uses. No frame rate is written:
// Format 7 uses the packet size, set later, in its place.
Error Format7::SetFormat7Mode(uint32_t mode) {
    Error error = WriteRegister(kCurVFormat, kFormat7Value, false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing video format register.");
    }
    error = WriteRegister(kCurVMode, EncodeMode(mode), false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing video mode register.");
    }
    return ErrorOk();
}

// One register of the mode's block; a failure names it.
Error Format7::ReadModeRegister(uint32_t address, const char* name, uint32_t* value) {
    // Registers in the mode's block go through the CSR accessors, while the format, mode, rate and
    // ISO_EN registers use ReadRegister and WriteRegister.
    Error error = ReadCsrRegister(address, value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Error reading Format 7 %s register.", name);
    }
    return ErrorOk();
}

Error Format7::ReadModeInquiry(uint32_t offset, Format7Info* info) {
    // The results are collected in a fresh object and copied into *info only after all four reads
    // succeed, so a failure leaves *info as it was. The copy replaces every field with the fresh
    // object's, keeping only the mode, so callers fill the packet fields afterwards.
    Format7Info read;
    read.mode = info->mode;
    uint32_t value = 0;
    Error error = ReadModeRegister(offset + kMaxImageSizeInq, "max image size", &value);
    if (error != ErrorType::Ok) return error;
    // MAX_IMAGE_SIZE_INQ holds the width in its high half and the height in its low half. The two
    // step-size registers that follow use the same layout.
    read.maxWidth = High(value);
    read.maxHeight = Low(value);
    error = ReadModeRegister(offset + kUnitSizeInq, "unit size inquiry", &value);
    if (error != ErrorType::Ok) return error;
    read.imageHStepSize = High(value);
    read.imageVStepSize = Low(value);
    error = ReadModeRegister(offset + kUnitPositionInq, "unit position inquiry", &value);
    if (error != ErrorType::Ok) return error;
    read.offsetHStepSize = High(value);
    read.offsetVStepSize = Low(value);
    error = ReadModeRegister(offset + kColorCodingInq, "color coding inquiry", &value);
    if (error != ErrorType::Ok) return error;
    // The whole register is kept as a bit field with one bit per supported coding, laid out as in
    // ColorCodingIdToPixelFormat.
    read.pixelFormatBitField = value;
    *info = read;
    return ErrorOk();
}

Error Format7::GetPacketInfo(uint32_t offset, ModePacketInfo* packetInfo) {
    uint32_t parameters = 0;
    Error error = ReadModeRegister(offset + kPacketParaInq, "packet inquiry", &parameters);
    if (error != ErrorType::Ok) return error;
    uint32_t bytesPerPacket = 0;
    error = ReadModeRegister(offset + kBytePerPacket, "byte per packet", &bytesPerPacket);
    if (error != ErrorType::Ok) return error;
    // Both registers are read before any field is written, so a failed read leaves *packetInfo
    // unchanged. PACKET_PARA_INQ gives the unit in its high half and the maximum in its low half.
    // BYTE_PER_PACKET gives the current size in its high half and the camera's recommendation in
    // its low half.
    packetInfo->unitBytesPerPacket = High(parameters);
    packetInfo->maxBytesPerPacket = Low(parameters);
    packetInfo->bytesPerPacket = High(bytesPerPacket);
    packetInfo->recommendedBytesPerPacket = Low(bytesPerPacket);
    packetInfo->percentage =
        PacketPercentage(packetInfo->bytesPerPacket, packetInfo->maxBytesPerPacket);
    return ErrorOk();
}

Error Format7::ReadImageSettings(uint32_t offset, Format7ImageSettings* settings) {
    uint32_t position = 0;
    Error error = ReadModeRegister(offset + kImagePosition, "image position", &position);
    if (error != ErrorType::Ok) return error;
    uint32_t size = 0;
    error = ReadModeRegister(offset + kImageSize, "image size", &size);
    if (error != ErrorType::Ok) return error;
    uint32_t coding = 0;
    error = ReadModeRegister(offset + kColorCodingId, "color coding ID", &coding);
    if (error != ErrorType::Ok) return error;
    // All three registers are read before *settings is touched. The mode field is not set here;
    // callers fill it in themselves.
    settings->offsetX = High(position);
    settings->offsetY = Low(position);
    settings->width = High(size);
    settings->height = Low(size);
    settings->pixelFormat = ColorCodingIdToPixelFormat(coding >> kColorCodingShift);
    return ErrorOk();
}

Error Format7::WriteSizeThenPosition(uint32_t offset, uint32_t size, uint32_t position) {
    // Size is written first, then position. If the size write fails, the position is not written.
    Error error = WriteCsrRegister(offset + kImageSize, size);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format7 image size register.");
    }
    error = WriteCsrRegister(offset + kImagePosition, position);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format7 image position register.");
    }
    return ErrorOk();
}

Error Format7::WritePositionThenSize(uint32_t offset, uint32_t size, uint32_t position) {
    // Position is written first, then size. ApplyImageSettings picks this order or the one above
    // so that each single write stays inside the sensor.
    Error error = WriteCsrRegister(offset + kImagePosition, position);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format7 image position register.");
    }
    error = WriteCsrRegister(offset + kImageSize, size);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format7 image size register.");
    }
    return ErrorOk();
}

Error Format7::ApplyImageSettings(uint32_t offset, const Format7ImageSettings& s) {
    Format7ImageSettings cur;
    // The current geometry and the sensor limits are read only to choose a write order; neither
    // one is written back.
    Error error = ReadImageSettings(offset, &cur);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    Format7Info lim;
    error = ReadModeInquiry(offset, &lim);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);

    // The camera checks each write against the other register's current value, so the order
    // must keep every intermediate state inside the sensor. Sums in 64 bits cannot wrap.
    const uint32_t position = Halves(s.offsetX, s.offsetY);
    const uint32_t size = Halves(s.width, s.height);
    const bool positionFitsCurrentSize = uint64_t(s.offsetX) + cur.width <= lim.maxWidth &&
                                         uint64_t(s.offsetY) + cur.height <= lim.maxHeight;
    const bool sizeFitsCurrentPosition = uint64_t(s.width) + cur.offsetX <= lim.maxWidth &&
                                         uint64_t(s.height) + cur.offsetY <= lim.maxHeight;
    // Example on a 1280x960 sensor showing 640x480 at (0,0), asked for 400x480 at (800,0). The new
    // position plus the old width is 1440, which is too wide, so position-first is out. The new
    // size at the old position fits, so size-first is used.
    if (positionFitsCurrentSize) {
        error = WritePositionThenSize(offset, size, position);
        if (error != ErrorType::Ok) return error;
    } else if (sizeFitsCurrentPosition) {
        error = WriteSizeThenPosition(offset, size, position);
        if (error != ErrorType::Ok) return error;
    } else {
        // Neither fits: shrink to one size unit, move, let the camera take it, then grow.
        error =
            WriteSizeThenPosition(offset, Halves(lim.imageHStepSize, lim.imageVStepSize), position);
        if (error != ErrorType::Ok) return error;
        error = SetSettingsBit(offset);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                                   "Error settting the Format7 settings bit.");
        }
        bool cleared = false;
        error = WaitForSettingsBit(offset, &cleared);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                                   "Error waiting for Format7 settings bit.");
        }
        error = WriteSizeThenPosition(offset, size, position);
        if (error != ErrorType::Ok) return error;
    }

    // The coding is written after the geometry. A pixel format that has no ID writes coding 0.
    error = WriteCsrRegister(offset + kColorCodingId, PixelFormatToColorCodingId(s.pixelFormat)
                                                          << kColorCodingShift);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format7 pixel format register.");
    }
    // This handshake asks the camera to take the geometry and coding written above. The packet
    // size is left for the caller's own handshake.
    error = SetSettingsBit(offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error settting the Format7 settings bit.");
    }
    bool cleared = false;
    error = WaitForSettingsBit(offset, &cleared);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error waiting for Format7 settings bit.");
    }
    // If reads keep succeeding but the bit never clears, the result is Timeout rather than a read
    // error.
    if (!cleared) return KX2_ERROR(ErrorType::Timeout, "Format 7 settings bit timeout.");
    error = CheckSettingsErrors(offset, kImageErrorMask);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(
            ErrorType::Failed, error, "Invalid Format7 image size (L:%u T:%u W:%u H:%u M:%u PF:%u)",
            s.offsetX, s.offsetY, s.width, s.height, s.mode, static_cast<unsigned>(s.pixelFormat));
    }
    return ErrorOk();
}

Error Format7::SetSettingsBit(uint32_t offset) {
    // Only the request bit is written. The camera clears it once it has taken the settings, which
    // WaitForSettingsBit watches for.
    Error error = WriteCsrRegister(offset + kValueSetting, kSettingsRequest);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format 7 setting bit register.");
    }
    return ErrorOk();
}

Error Format7::WaitForSettingsBit(uint32_t offset, bool* cleared) {
    *cleared = false;
    // The register is polled up to kSettingsBitReads times, with kSettingsBitPause between reads.
    // A failed read ends the wait with that error. Running out of reads returns Ok with *cleared
    // still false, which callers turn into Timeout.
    for (int read = 0; read < kSettingsBitReads; ++read) {
        uint32_t value = 0;
        Error error = ReadModeRegister(offset + kValueSetting, "setting bit", &value);
        if (error != ErrorType::Ok) return error;
        if ((value & kSettingsRequest) == 0) {
            *cleared = true;
            return ErrorOk();
        }
        std::this_thread::sleep_for(kSettingsBitPause);
    }
    return ErrorOk();
}

Error Format7::CheckSettingsErrors(uint32_t offset, uint32_t mask) {
    uint32_t value = 0;
    Error error = ReadModeRegister(offset + kValueSetting, "setting bit", &value);
    if (error != ErrorType::Ok) return error;
    // The mask is applied before any test, so a flag it clears is ignored. The flags are then
    // checked in order: flags present, image error, packet error. When both errors are set, only
    // the image error is reported.
    value &= mask;
    if ((value & kErrorFlagsPresent) == 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Format7 error checking not present.");
    }
    if ((value & kImageSettingsError) != 0) {
        return KX2_ERROR(ErrorType::NotPresent, "Invalid image size setting.");
    }
    if ((value & kPacketSizeError) != 0) {
        return KX2_ERROR(ErrorType::InvalidPacketSize, "Invalid packet size setting.");
    }
    return ErrorOk();
}

Error Format7::SaveImageState(CurrentImageState* state) {
    // SaveImageState records exactly what RestoreImageState needs. For a fixed format that is the
    // format, mode and rate. For Format 7 it is the mode's position, size, coding and current
    // packet size in place of a rate.
    if (state == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid current image state parameter.");
    }
    *state = CurrentImageState{};
    uint32_t value = 0;
    Error error = ReadRegister(kCurVFormat, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Error reading register.");
    }
    state->format = value >> kCodeShift;
    error = ReadRegister(kCurVMode, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Error reading register.");
    }
    state->mode = DecodeMode(value);

    // Only the 3-bit codes are compared: the saved format against Format 7's code.
    if (state->format != kFormat7Value >> kCodeShift) {
        error = ReadRegister(kCurVFrmRate, &value);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Error reading register.");
        }
        state->frameRate = value >> kCodeShift;
        return ErrorOk();
    }
    uint32_t offset = 0;
    error = GetModeCsrOffset(state->mode, &offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    Format7ImageSettings settings;
    error = ReadImageSettings(offset, &settings);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting image information.");
    }
    state->offsetX = settings.offsetX;
    state->offsetY = settings.offsetY;
    state->width = settings.width;
    state->height = settings.height;
    state->pixelFormat = settings.pixelFormat;
    ModePacketInfo packetInfo;
    error = GetPacketInfo(offset, &packetInfo);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting packet information.");
    }
    state->packetSize = packetInfo.bytesPerPacket;
    return ErrorOk();
}

Error Format7::RestoreImageState(const CurrentImageState* state) {
    if (state == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid current image state parameter.");
    }
    // The format and mode are written first. For Format 7 they are written again by
    // SetConfigurationByPacketSize, which then replays the saved geometry and packet size with
    // both settings handshakes.
    Error error = WriteRegister(kCurVFormat, state->format << kCodeShift, false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Error writting register.");
    }
    error = WriteRegister(kCurVMode, EncodeMode(state->mode), false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error, "Error writting register.");
    }
    if (state->format != kFormat7Value >> kCodeShift) {
        error = WriteRegister(kCurVFrmRate, state->frameRate << kCodeShift, false);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                                   "Error writting register.");
        }
        return ErrorOk();
    }
    uint32_t offset = 0;
    error = GetModeCsrOffset(state->mode, &offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    Format7ImageSettings settings;
    settings.mode = state->mode;
    settings.offsetX = state->offsetX;
    settings.offsetY = state->offsetY;
    settings.width = state->width;
    settings.height = state->height;
    settings.pixelFormat = state->pixelFormat;
    // If the saved packet size is 0, SetConfigurationByPacketSize uses the camera's recommended
    // size for the restored geometry.
    error = SetConfigurationByPacketSize(&settings, state->packetSize);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error setting Format 7 configuration.");
    }
    return ErrorOk();
}

void Format7::PutBack(const CurrentImageState& state, uint32_t isoEnable) {
    // This is best effort: both results are ignored, so the caller reports its own earlier
    // failure. ISO_EN is written after the restore, so transmission resumes only once the camera
    // is back in its earlier settings.
    RestoreImageState(&state);
    WriteRegister(kIsoEnable, isoEnable, false);
}

// --- Public operations --------------------------------------------------------------------

Error Format7::GetInfo(Format7Info* info, bool* supported) {
    // info->mode is an input. An absent Format 7 or an unsupported mode returns Ok with *supported
    // false, without reading the mode block. An invalid mode returns before *supported is written.
    if (info == nullptr || supported == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter.");
    }
    if (info->mode > kHighestMode) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Mode.");
    *supported = false;

    uint32_t formats = 0;
    Error error = ReadRegister(kVFormatInq, &formats);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Format inquiry failed.");
    }
    // V_FORMAT_INQ says whether the camera has Format 7 at all; if it does not, that is not an
    // error.
    if ((formats & kFormat7Present) == 0) return ErrorOk();
    uint32_t modes = 0;
    error = ReadRegister(kVModeInq7, &modes);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Mode inquiryfailed.");
    }
    // Mode bits are counted from the top, so mode n is tested at bit 31−n, and mode 0 is bit 31.
    if ((modes & (1u << (31 - info->mode))) == 0) return ErrorOk();

    uint32_t offset = 0;
    error = GetModeCsrOffset(info->mode, &offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    error = ReadModeInquiry(offset, info);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error reading format7 info.");
    }
    ModePacketInfo packetInfo;
    error = GetPacketInfo(offset, &packetInfo);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting packet info.");
    }
    // The reported minimum packet size is the packet unit. SetConfigurationByPercentage rounds
    // packet sizes to whole multiples of it.
    info->packetSize = packetInfo.bytesPerPacket;
    info->minPacketSize = packetInfo.unitBytesPerPacket;
    info->maxPacketSize = packetInfo.maxBytesPerPacket;
    info->percentage = packetInfo.percentage;
    *supported = true;
    return ErrorOk();
}

Error Format7::GetConfiguration(Format7ImageSettings* settings, unsigned* packetSize,
                                float* percentage) {
    // This works only while the camera is in Format 7; otherwise it returns NotInFormat7. The mode
    // comes from CUR_V_MODE, and everything else comes from that mode's block.
    if (settings == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image settings.");
    }
    if (packetSize == nullptr)
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid packet size.");
    if (percentage == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid percentage.");

    uint32_t value = 0;
    Error error = ReadRegister(kCurVFormat, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Error reading Format 7 register.");
    }
    if ((value >> kCodeShift) != (kFormat7Value >> kCodeShift)) {
        return KX2_ERROR(ErrorType::NotInFormat7, "Not in Format7.");
    }
    error = ReadRegister(kCurVMode, &value);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Error reading Format 7 register");
    }
    // The mode is written before the block reads, so a later failure leaves settings->mode updated
    // while the other outputs are unchanged.
    settings->mode = DecodeMode(value);

    uint32_t offset = 0;
    error = GetModeCsrOffset(settings->mode, &offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    error = ReadImageSettings(offset, settings);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting image information.");
    }
    ModePacketInfo packetInfo;
    error = GetPacketInfo(offset, &packetInfo);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting packet information.");
    }
    *packetSize = packetInfo.bytesPerPacket;
    *percentage = packetInfo.percentage;
    return ErrorOk();
}

Error Format7::SetConfigurationByPacketSize(const Format7ImageSettings* settings,
                                            unsigned packetSize) {
    // Every input check comes before the first register write, so bad input never changes the
    // camera. Transmission (ISO_EN) is not touched here.
    if (settings == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image settings.");
    }
    if (settings->height == 0 || settings->width == 0 || !FitsRegisters(*settings)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image size.");
    }
    if (settings->mode > kHighestMode) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Mode.");
    }
    // The register carries the packet size in its high half: a larger one would reach the camera
    // cut to its low 16 bits, and the camera would judge (and take) that size instead.
    if (packetSize > kHalfMask) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid packet size.");
    }
    // The order is: format and mode, then the block offset, then the geometry with its own
    // handshake and image check, and only then the packet size with a second handshake.
    Error error = SetFormat7Mode(settings->mode);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting Format 7 and mode.");
    }
    uint32_t offset = 0;
    error = GetModeCsrOffset(settings->mode, &offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    error = ApplyImageSettings(offset, *settings);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting Format 7 information.");
    }

    // The size goes into the high half: a packet size of 4096 is written as 0x10000000.
    uint32_t bytePerPacket = packetSize << 16;
    if (packetSize == 0) {
        // The camera recommends a packet size for the settings it has just taken; without a
        // recommendation the current packet size stays.
        uint32_t current = 0;
        error = ReadModeRegister(offset + kBytePerPacket, "byte per packet", &current);
        if (error != ErrorType::Ok) return error;
        // Example: the register reads 0x08000C00. The recommendation 0x0C00 (3072) is written as
        // 0x0C000000. If the low half were 0, the current high half 0x0800 would be written back
        // unchanged.
        bytePerPacket = Low(current) != 0 ? Low(current) << 16 : current & 0xFFFF0000u;
    }
    error = WriteCsrRegister(offset + kBytePerPacket, bytePerPacket);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Error writing Format 7 byte per packet register.");
    }
    error = SetSettingsBit(offset);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error setting the Format7 settings bit.");
    }
    bool cleared = false;
    error = WaitForSettingsBit(offset, &cleared);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error waiting for the Format7 settings bit.");
    }
    if (!cleared) {
        return KX2_ERROR(ErrorType::Timeout, "Error waiting for the Format7 settings bit.");
    }
    // Now every flag is checked, including the packet-size flag that the image step left out.
    error = CheckSettingsErrors(offset, kAllErrorsMask);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Error in Format7 settings bit.");
    }
    return ErrorOk();
}

Error Format7::ValidateSettings(const Format7ImageSettings* settings, bool* valid,
                                Format7PacketInfo* packetInfo) {
    // ValidateSettings applies the settings as a trial and then puts the camera back. A rejection
    // comes back as an error, never as Ok with *valid false. *valid becomes true once the camera
    // has taken the settings and stays true even if the put-back fails.
    if (settings == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image settings parameter.");
    }
    if (valid == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid settings flag parameter.");
    }
    if (packetInfo == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid packet info parameter.");
    }
    if (settings->height == 0 || settings->width == 0) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Zero height and/or width.");
    }
    if (!FitsRegisters(*settings)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Image position or size out of range.");
    }
    if (settings->mode > kHighestMode) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid mode.");
    }
    *valid = false;

    CurrentImageState saved;
    Error error = SaveImageState(&saved);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting current image state.");
    }
    uint32_t isoEnable = 0;
    // The streaming state is read before transmission is stopped, so it can be restored exactly.
    // If either step fails, the camera is put back in its saved settings.
    error = ReadRegister(kIsoEnable, &isoEnable);
    if (error != ErrorType::Ok) {
        RestoreImageState(&saved);
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Unable to read the ISO_EN register.");
    }
    // Transmission is stopped before the mode changes, so no frames are sent in the trial
    // settings.
    error = WriteRegister(kIsoEnable, 0, false);
    if (error != ErrorType::Ok) {
        RestoreImageState(&saved);
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to write the ISO_EN register.");
    }

    // The trial: from here every failure puts the camera back first.
    error = SetFormat7Mode(settings->mode);
    if (error != ErrorType::Ok) {
        PutBack(saved, isoEnable);
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting Format 7 and mode.");
    }
    uint32_t offset = 0;
    error = GetModeCsrOffset(settings->mode, &offset);
    if (error != ErrorType::Ok) {
        PutBack(saved, isoEnable);
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting mode offset in bytes.");
    }
    error = ApplyImageSettings(offset, *settings);
    if (error != ErrorType::Ok) {
        PutBack(saved, isoEnable);
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error setting Format 7 information.");
    }
    ModePacketInfo modePacketInfo;
    error = GetPacketInfo(offset, &modePacketInfo);
    if (error != ErrorType::Ok) {
        PutBack(saved, isoEnable);
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error getting packet information.");
    }
    // Only the camera's packet limits and recommendation for the trial geometry are passed out. No
    // packet size is written during the trial.
    packetInfo->recommendedBytesPerPacket = modePacketInfo.recommendedBytesPerPacket;
    packetInfo->maxBytesPerPacket = modePacketInfo.maxBytesPerPacket;
    packetInfo->unitBytesPerPacket = modePacketInfo.unitBytesPerPacket;
    *valid = true;

    error = RestoreImageState(&saved);
    if (error != ErrorType::Ok) {
        // The camera still holds the trial settings: transmission stays off rather than
        // resuming in them, and the caller learns that the camera was not put back.
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Error restoring the current image state.");
    }
    error = WriteRegister(kIsoEnable, isoEnable, false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Unable to restore ISO_EN state.");
    }
    return ErrorOk();
}

Error Format7::SetConfigurationByPercentage(const Format7ImageSettings* settings,
                                            float percentage) {
    // A percentage that is not a number or below zero has no packet size.
    if (std::isnan(percentage) || percentage < 0.0f) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid percentage.");
    }
    bool valid = false;
    Format7PacketInfo p;
    Error error = ValidateSettings(settings, &valid, &p);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Error validating Format 7 settings.");
    }

    uint32_t bytes = p.maxBytesPerPacket;
    if (percentage < kWholePacket) {
        const uint32_t unit = p.unitBytesPerPacket;
        // Without a unit there is nothing to round to, and the modulo below would divide by zero.
        if (unit == 0) {
            return KX2_ERROR(ErrorType::InvalidPacketSize,
                             "The camera reports a packet size unit of 0.");
        }
        // The arithmetic is done in double and the cast truncates. Example: 40% of 4096 is 1638.4,
        // which becomes 1638.
        bytes = static_cast<uint32_t>(static_cast<double>(percentage) / 100.0 *
                                      static_cast<double>(p.maxBytesPerPacket));
        const uint32_t rest = bytes % unit;
        // Rounding goes to the nearest unit, with a remainder of exactly half going down. With a
        // unit of 64, 1638 has a remainder of 38, so it rounds up to 1664. 30% gives 1228, with a
        // remainder of 12, so it rounds down to 1216.
        if (rest != 0 && rest > unit / 2) {
            // Up to the next unit, unless that passes the maximum: then down to the unit below,
            // so the packet size stays a whole number of units.
            bytes = uint64_t(bytes) + (unit - rest) <= p.maxBytesPerPacket ? bytes + (unit - rest)
                                                                           : bytes - rest;
        } else if (rest != 0) {
            bytes -= rest;
        }
        // A very small percentage can round to 0, which SetConfigurationByPacketSize would treat
        // as "use the recommendation". One unit is used instead, so 0% gives the smallest packet.
        if (bytes == 0) bytes = unit;
    }
    return SetConfigurationByPacketSize(settings, bytes);
}

}  // namespace Korvex2
