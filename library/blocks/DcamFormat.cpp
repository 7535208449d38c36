// Fixed video modes: the mode table, the IIDC packet-size table, the support test through the
// mode and rate inquiry registers, and the current format, mode and rate registers.
#include "library/blocks/DcamFormat.h"

namespace Korvex2 {

static const char* const kErrorModule = "DcamFormat";

namespace {

// One fixed video mode: its IIDC format and mode codes, frame size, pixel formats with the raw
// flag off and on, and the bits per pixel.
struct ModeEntry {
    unsigned format;
    unsigned mode;
    unsigned width;
    unsigned height;
    PixelFormat pixelFormat;  // raw flag off
    PixelFormat rawFormat;    // raw flag on: the grey modes become Bayer images
    // These match the pixel format: 24 for Yuv444 and Rgb8, 16 for Yuv422 and Mono16, 12 for
    // Yuv411, and 8 for Mono8.
    unsigned bitsPerPixel;
};

// Indexed by VideoMode. Within Formats 1 and 2 the Y 16 modes follow the Y 8 mode of their size,
// so the IIDC mode codes are not in table order there.
constexpr ModeEntry kModes[DcamFormat::kNumFixedModes] = {
    {0, 0, 160, 120, PixelFormat::Yuv444, PixelFormat::Yuv444, 24},
    {0, 1, 320, 240, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {0, 2, 640, 480, PixelFormat::Yuv411, PixelFormat::Yuv411, 12},
    {0, 3, 640, 480, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {0, 4, 640, 480, PixelFormat::Rgb8, PixelFormat::Rgb8, 24},
    {0, 5, 640, 480, PixelFormat::Mono8, PixelFormat::Raw8, 8},
    {0, 6, 640, 480, PixelFormat::Mono16, PixelFormat::Raw16, 16},
    {1, 0, 800, 600, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {1, 1, 800, 600, PixelFormat::Rgb8, PixelFormat::Rgb8, 24},
    {1, 2, 800, 600, PixelFormat::Mono8, PixelFormat::Raw8, 8},
    {1, 6, 800, 600, PixelFormat::Mono16, PixelFormat::Raw16, 16},
    {1, 3, 1024, 768, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {1, 4, 1024, 768, PixelFormat::Rgb8, PixelFormat::Rgb8, 24},
    {1, 5, 1024, 768, PixelFormat::Mono8, PixelFormat::Raw8, 8},
    {1, 7, 1024, 768, PixelFormat::Mono16, PixelFormat::Raw16, 16},
    {2, 0, 1280, 960, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {2, 1, 1280, 960, PixelFormat::Rgb8, PixelFormat::Rgb8, 24},
    {2, 2, 1280, 960, PixelFormat::Mono8, PixelFormat::Raw8, 8},
    {2, 6, 1280, 960, PixelFormat::Mono16, PixelFormat::Raw16, 16},
    {2, 3, 1600, 1200, PixelFormat::Yuv422, PixelFormat::Yuv422, 16},
    {2, 4, 1600, 1200, PixelFormat::Rgb8, PixelFormat::Rgb8, 24},
    {2, 5, 1600, 1200, PixelFormat::Mono8, PixelFormat::Raw8, 8},
    {2, 7, 1600, 1200, PixelFormat::Mono16, PixelFormat::Raw16, 16},
};

// Quadlets per isochronous packet by VideoMode and rate code; -1 where the mode has no packet
// size at that rate. The IIDC standard's table: frame bytes / (7200 / fps packets, 7680 / fps
// for 1024 x 768) / 4, -1 for a fraction or more than 8000.
constexpr int kQuadletsPerPacket[DcamFormat::kNumFixedModes][DcamFormat::kNumFrameRates] = {
    {-1, -1, 15, 30, 60, 120, 240, 480},         {10, 20, 40, 80, 160, 320, 640, 1280},
    {30, 60, 120, 240, 480, 960, 1920, 3840},    {40, 80, 160, 320, 640, 1280, 2560, 5120},
    {60, 120, 240, 480, 960, 1920, 3840, 7680},  {20, 40, 80, 160, 320, 640, 1280, 2560},
    {40, 80, 160, 320, 640, 1280, 2560, 5120},   {-1, 125, 250, 500, 1000, 2000, 4000, 8000},
    {-1, -1, 375, 750, 1500, 3000, 6000, -1},    {-1, -1, 125, 250, 500, 1000, 2000, 4000},
    {-1, 125, 250, 500, 1000, 2000, 4000, 8000}, {96, 192, 384, 768, 1536, 3072, 6144, -1},
    {144, 288, 576, 1152, 2304, 4608, -1, -1},   {48, 96, 192, 384, 768, 1536, 3072, 6144},
    {96, 192, 384, 768, 1536, 3072, 6144, -1},   {160, 320, 640, 1280, 2560, 5120, -1, -1},
    {240, 480, 960, 1920, 3840, 7680, -1, -1},   {80, 160, 320, 640, 1280, 2560, 5120, -1},
    {160, 320, 640, 1280, 2560, 5120, -1, -1},   {250, 500, 1000, 2000, 4000, 8000, -1, -1},
    {375, 750, 1500, 3000, 6000, -1, -1, -1},    {125, 250, 500, 1000, 2000, 4000, 8000, -1},
    {250, 500, 1000, 2000, 4000, 8000, -1, -1},
};

// The enumerator value of Format 7. Every fixed mode lies below it, and any value above it is
// refused.
constexpr uint32_t kFormat7Value = static_cast<uint32_t>(VideoMode::Format7);
constexpr uint32_t kFormat7Rate = static_cast<uint32_t>(FrameRate::Format7);
// Format 0 has modes 0 to 6; Formats 1 and 2 have modes 0 to 7, as the rows of kModes show.
constexpr unsigned kHighestFormat0Mode = 6;
constexpr unsigned kHighestMode = 7;

// The current-format, mode and rate registers hold their code shifted up by kCodeShift, so reads
// shift it down and writes shift it up.
uint32_t Code(uint32_t value) { return value >> DcamFormat::kCodeShift; }
uint32_t Encode(uint32_t code) { return code << DcamFormat::kCodeShift; }
// IIDC inquiry registers number their bits from the most significant end, so index 0 gives
// 0x80000000 and index 6 gives 0x02000000.
uint32_t Bit(uint32_t index) { return 1u << (31 - index); }

// The refusals the three mode tables share: Format 7 first, then values past the enumeration.
Error CheckFixedMode(VideoMode videoMode, const char* absentText) {
    // Any value below Format 7 passes, and the callers then index kModes with it.
    const uint32_t value = static_cast<uint32_t>(videoMode);
    if (value == kFormat7Value) {
        return KX2_ERROR(ErrorType::InvalidVideoMode, "The video mode is ambiguous.");
    }
    // The text goes in as an argument to "%s", so it is never read as a format string.
    if (value > kFormat7Value) return KX2_ERROR(ErrorType::InvalidVideoMode, "%s", absentText);
    return ErrorOk();
}

}  // namespace

// --- Conversions --------------------------------------------------------------------------

Error DcamFormat::VideoModeToFormatAndMode(VideoMode videoMode, unsigned* format, unsigned* mode) {
    // The fixed modes are looked up in kModes by index. For example, value 10 is the row {1, 6,
    // 800, 600, Mono16}, so it gives format 1 and mode 6. Format 7 gives kFormat7Code and mode 0.
    const uint32_t value = static_cast<uint32_t>(videoMode);
    // A value above Format 7 gives InvalidParameter here, whereas CheckFixedMode gives
    // InvalidVideoMode for the same input.
    if (value > kFormat7Value) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Video Mode.");
    }
    if (value == kFormat7Value) {
        *format = kFormat7Code;
        *mode = 0;
    } else {
        *format = kModes[value].format;
        *mode = kModes[value].mode;
    }
    return ErrorOk();
}

Error DcamFormat::FormatAndModeToVideoMode(unsigned format, unsigned mode, VideoMode* videoMode) {
    // The Format 7 code is tested before the range checks, so its mode is ignored.
    if (format == kFormat7Code) {
        *videoMode = VideoMode::Format7;
        return ErrorOk();
    }
    if (format > 2) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Format.");
    // A pair that passes these checks always has a row in kModes, since Format 0 lists modes 0 to
    // 6 and Formats 1 and 2 list modes 0 to 7. The loop below therefore always assigns.
    if (mode > (format == 0 ? kHighestFormat0Mode : kHighestMode)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid Mode.");
    }
    // This is a linear search because the mode codes are not in table order. Format 1, mode 6
    // stops at index 10.
    for (uint32_t i = 0; i < kNumFixedModes; ++i) {
        if (kModes[i].format == format && kModes[i].mode == mode) {
            *videoMode = static_cast<VideoMode>(i);
            break;
        }
    }
    return ErrorOk();
}

// --- Camera operations --------------------------------------------------------------------

Error DcamFormat::IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                                   bool* supported) {
    if (supported == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid supported flag.");
    }
    const uint32_t mode = static_cast<uint32_t>(videoMode);
    const uint32_t rate = static_cast<uint32_t>(frameRate);
    // Format 7 is refused on either argument before any range check.
    if (mode == kFormat7Value || rate == kFormat7Rate) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Format7 not a valid query.");
    }
    if (mode >= kNumFixedModes)
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid video mode.");
    if (rate >= kNumFrameRates) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid frame rate.");
    }
    *supported = false;
    const unsigned f = kModes[mode].format;
    const unsigned m = kModes[mode].mode;

    uint32_t modeInquiry = 0;
    // Each format has one mode-inquiry quadlet, and bit m of it says whether mode m exists.
    // VideoMode 10 (format 1, mode 6) reads kVModeInq0 + 4 and tests 0x02000000.
    Error error = ReadRegister(kVModeInq0 + 4 * f, &modeInquiry);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed ReadRegister for supported modes.");
    }
    // If the mode is absent, the answer is false with Ok, and the rate register is not read.
    if ((modeInquiry & Bit(m)) == 0) return ErrorOk();

    uint32_t rateInquiry = 0;
    // Each format has eight rate quadlets, one per mode, taking 32 bytes. For format 1, mode 6
    // this reads kVRateInq0_0 + 56 and tests the bit whose index is the rate's enumerator value.
    error = ReadRegister(kVRateInq0_0 + 32 * f + 4 * m, &rateInquiry);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed ReadRegister for supported modes.");
    }
    if ((rateInquiry & Bit(rate)) != 0) *supported = true;
    return ErrorOk();
}

Error DcamFormat::SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate) {
    bool supported = false;
    // The support check runs before any write, so an unsupported or invalid pair leaves the
    // camera's registers untouched.
    Error error = IsVideoModeAndFrameRateSupported(videoMode, frameRate, &supported);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Unable to determine if this mode and framerate is supported.");
    }
    if (!supported) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The given video mode and frame rate is not supported by this camera.");
    }
    unsigned format = 0;
    unsigned mode = 0;
    // The result is ignored because the support check has already refused Format 7 and every value
    // outside the table.
    VideoModeToFormatAndMode(videoMode, &format, &mode);

    // Three separate writes; a failure stops the sequence and what was written stays.
    error = WriteRegister(kCurVFormat, Encode(format), false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed writing register for current format.");
    }
    error = WriteRegister(kCurVMode, Encode(mode), false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed writing register for current mode.");
    }
    // The rate's enumerator value is written as the rate code, the same index the support check
    // tested.
    error = WriteRegister(kCurVFrmRate, Encode(static_cast<uint32_t>(frameRate)), false);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterWriteFailed, error,
                               "Failed writing register for current frame rate.");
    }
    return ErrorOk();
}

Error DcamFormat::GetVideoModeAndFrameRate(VideoMode* videoMode, FrameRate* frameRate) {
    if (videoMode == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid videoMode.");
    if (frameRate == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid framerate.");

    uint32_t formatValue = 0;
    Error error = ReadRegister(kCurVFormat, &formatValue);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read current format.");
    }
    uint32_t modeValue = 0;
    error = ReadRegister(kCurVMode, &modeValue);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to read current mode.");
    }
    // This is only a starting value, since FormatAndModeToVideoMode assigns whenever it returns
    // Ok.
    VideoMode mode = VideoMode::Mode160x120Yuv444;
    error = FormatAndModeToVideoMode(Code(formatValue), Code(modeValue), &mode);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Failed to get video mode.");
    }
    // The rate register is read even for Format 7, and a failed read is still an error there.
    uint32_t rateValue = 0;
    error = ReadRegister(kCurVFrmRate, &rateValue);
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to get current frame rate.");
    }
    *frameRate =
        mode == VideoMode::Format7 ? FrameRate::Format7 : static_cast<FrameRate>(Code(rateValue));
    *videoMode = mode;
    // Both outputs are written only here, so any failure leaves the caller's values unchanged.
    return ErrorOk();
}

// --- Tables -------------------------------------------------------------------------------

Error DcamFormat::GetPixelFormat(VideoMode videoMode, bool raw, PixelFormat* pixelFormat) {
    // Unlike the two getters below, this one leaves the output unchanged when the mode is refused.
    Error error = CheckFixedMode(videoMode, "The video mode does not exist.");
    if (error != ErrorType::Ok) return error;
    const ModeEntry& entry = kModes[static_cast<uint32_t>(videoMode)];
    *pixelFormat = raw ? entry.rawFormat : entry.pixelFormat;
    return ErrorOk();
}

Error DcamFormat::GetBitsPerPixel(VideoMode videoMode, unsigned* bitsPerPixel) {
    *bitsPerPixel = 0;
    Error error = CheckFixedMode(videoMode, "The video mode Does not exist.");
    if (error != ErrorType::Ok) return error;
    *bitsPerPixel = kModes[static_cast<uint32_t>(videoMode)].bitsPerPixel;
    return ErrorOk();
}

Error DcamFormat::GetImageDimensions(VideoMode videoMode, unsigned* width, unsigned* height,
                                     unsigned* bitsPerPixel) {
    // GetBitsPerPixel does the mode check and supplies the bits. For example, VideoMode 11 gives
    // 1024 x 768 at 16 bits.
    Error error = GetBitsPerPixel(videoMode, bitsPerPixel);
    if (error != ErrorType::Ok) {
        *width = 0;
        *height = 0;
        *bitsPerPixel = 0;
        return KX2_ERROR_PASS(error);
    }
    const ModeEntry& entry = kModes[static_cast<uint32_t>(videoMode)];
    *width = entry.width;
    *height = entry.height;
    return ErrorOk();
}

Error DcamFormat::GetQuadletsPerPacket(VideoMode videoMode, FrameRate frameRate, int* quadlets) {
    *quadlets = 0;
    Error error = CheckFixedMode(videoMode, "The video mode does not exist.");
    if (error != ErrorType::Ok) return error;
    const uint32_t rate = static_cast<uint32_t>(frameRate);
    if (rate >= kNumFrameRates) {
        return KX2_ERROR(ErrorType::InvalidVideoMode, "The frame rate does not exist.");
    }
    *quadlets = kQuadletsPerPacket[static_cast<uint32_t>(videoMode)][rate];
    return ErrorOk();
}

}  // namespace Korvex2
