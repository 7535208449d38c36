// The register block of a camera's fixed IIDC video formats 0, 1 and 2: names the fixed modes and
// frame rates, tests and sets the camera's current mode and rate, and answers what image size,
// pixel format and isochronous packet size a fixed mode has, without touching the camera.
#pragma once

#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"
#include "library/foundation/PixelFormat.h"

namespace Korvex2 {

// The 23 fixed modes ordered by resolution, then coding; the last value stands for Format 7.
enum class VideoMode : uint32_t {
    Mode160x120Yuv444 = 0,
    Mode320x240Yuv422 = 1,
    Mode640x480Yuv411 = 2,
    Mode640x480Yuv422 = 3,
    Mode640x480Rgb = 4,
    Mode640x480Y8 = 5,
    Mode640x480Y16 = 6,
    Mode800x600Yuv422 = 7,
    Mode800x600Rgb = 8,
    Mode800x600Y8 = 9,
    Mode800x600Y16 = 10,
    Mode1024x768Yuv422 = 11,
    Mode1024x768Rgb = 12,
    Mode1024x768Y8 = 13,
    Mode1024x768Y16 = 14,
    Mode1280x960Yuv422 = 15,
    Mode1280x960Rgb = 16,
    Mode1280x960Y8 = 17,
    Mode1280x960Y16 = 18,
    Mode1600x1200Yuv422 = 19,
    Mode1600x1200Rgb = 20,
    Mode1600x1200Y8 = 21,
    Mode1600x1200Y16 = 22,
    Format7 = 23,
};

// The IIDC frame-rate codes; the last value is reported while the camera is in Format 7.
enum class FrameRate : uint32_t {
    Fps1_875 = 0,
    Fps3_75 = 1,
    Fps7_5 = 2,
    Fps15 = 3,
    Fps30 = 4,
    Fps60 = 5,
    Fps120 = 6,
    Fps240 = 7,
    Format7 = 8,
};

// Keeps no state: the current mode and rate live in the camera's registers. No lock of its own;
// each register access is one IOBase transaction, and the static tables serve any thread.
class DcamFormat : public IOBase {
  public:
    // IIDC command registers, offsets from the command-register base.
    static constexpr uint32_t kVModeInq0 = 0x180;    // + 4 x format
    static constexpr uint32_t kVRateInq0_0 = 0x200;  // + 32 x format + 4 x mode
    static constexpr uint32_t kCurVFrmRate = 0x600;
    static constexpr uint32_t kCurVMode = 0x604;
    static constexpr uint32_t kCurVFormat = 0x608;
    // The current-value registers carry their code in bits 31..29.
    static constexpr uint32_t kCodeShift = 29;
    static constexpr uint32_t kFormat7Code = 7;
    static constexpr uint32_t kNumFixedModes = 23;
    static constexpr uint32_t kNumFrameRates = 8;

    DcamFormat() = default;
    ~DcamFormat() override = default;

    // Camera operations.
    Error IsVideoModeAndFrameRateSupported(VideoMode videoMode, FrameRate frameRate,
                                           bool* supported);
    // Tests support, then writes CUR_V_FORMAT, CUR_V_MODE and CUR_V_FRM_RATE in that order.
    // Does not touch ISO_EN: stopping the stream first is the caller's concern.
    Error SetVideoModeAndFrameRate(VideoMode videoMode, FrameRate frameRate);
    // In Format 7 reports VideoMode::Format7 with FrameRate::Format7.
    Error GetVideoModeAndFrameRate(VideoMode* videoMode, FrameRate* frameRate);

    // Conversions between the enumeration and the IIDC format and mode codes.
    Error VideoModeToFormatAndMode(VideoMode videoMode, unsigned* format, unsigned* mode);
    Error FormatAndModeToVideoMode(unsigned format, unsigned mode, VideoMode* videoMode);

    // Tables of the fixed modes. Out-parameters must be valid pointers.
    static Error GetPixelFormat(VideoMode videoMode, bool raw, PixelFormat* pixelFormat);
    static Error GetBitsPerPixel(VideoMode videoMode, unsigned* bitsPerPixel);
    static Error GetImageDimensions(VideoMode videoMode, unsigned* width, unsigned* height,
                                    unsigned* bitsPerPixel);
    // -1 is a successful answer: the mode has no packet size at that rate.
    static Error GetQuadletsPerPacket(VideoMode videoMode, FrameRate frameRate, int* quadlets);
};

}  // namespace Korvex2
