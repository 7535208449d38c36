// The register block of a camera's custom (Format 7) image modes 0 to 31: describes a mode's
// limits, reads the current custom configuration, tries settings and puts the camera back, and
// sets a configuration with a packet size in bytes or as a percentage of the maximum.
#pragma once

#include <chrono>
#include <cstdint>

#include "library/foundation/Error.h"
#include "library/foundation/IOBase.h"
#include "library/foundation/PixelFormat.h"

namespace Korvex2 {

// One custom mode as the camera describes it; `mode` is the input of Format7::GetInfo.
struct Format7Info {
    uint32_t mode = 0;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t offsetHStepSize = 0;  // position units
    uint32_t offsetVStepSize = 0;
    uint32_t imageHStepSize = 0;  // size units
    uint32_t imageVStepSize = 0;
    uint32_t pixelFormatBitField = 0;  // COLOR_CODING_INQ as read: a set of PixelFormat flags
    uint32_t packetSize = 0;           // current bytes per packet
    uint32_t minPacketSize = 0;        // the packet-size unit
    uint32_t maxPacketSize = 0;
    float percentage = 0.0f;  // packetSize / maxPacketSize x 100
    uint32_t reserved[16] = {};
};

struct Format7ImageSettings {
    uint32_t mode = 0;  // 0..31
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat pixelFormat = PixelFormat::Mono8;
};

struct Format7PacketInfo {
    uint32_t recommendedBytesPerPacket = 0;
    uint32_t maxBytesPerPacket = 0;
    uint32_t unitBytesPerPacket = 0;
};

// Keeps no state and takes no lock of its own: an operation of many register accesses is not
// atomic against another thread driving the same camera. The settings handshake blocks the
// calling thread for up to kSettingsBitReads reads.
class Format7 : public IOBase {
  public:
    // IIDC command registers, offsets from the command-register base.
    static constexpr uint32_t kVFormatInq = 0x100;
    static constexpr uint32_t kVModeInq7 = 0x19C;
    static constexpr uint32_t kVCsrInq7_0 = 0x2E0;  // + 4 x mode
    static constexpr uint32_t kCurVFrmRate = 0x600;
    static constexpr uint32_t kCurVMode = 0x604;
    static constexpr uint32_t kCurVFormat = 0x608;
    static constexpr uint32_t kIsoEnable = 0x614;
    static constexpr uint32_t kFormat7Present = 0x01000000;  // in V_FORMAT_INQ
    static constexpr uint32_t kFormat7Value = 0xE0000000;    // CUR_V_FORMAT in Format 7

    // Registers of a mode's block, offsets from the mode's CSR offset.
    static constexpr uint32_t kMaxImageSizeInq = 0x000;
    static constexpr uint32_t kUnitSizeInq = 0x004;
    static constexpr uint32_t kImagePosition = 0x008;
    static constexpr uint32_t kImageSize = 0x00C;
    static constexpr uint32_t kColorCodingId = 0x010;
    static constexpr uint32_t kColorCodingInq = 0x014;
    static constexpr uint32_t kPacketParaInq = 0x040;
    static constexpr uint32_t kBytePerPacket = 0x044;
    static constexpr uint32_t kUnitPositionInq = 0x04C;
    static constexpr uint32_t kValueSetting = 0x07C;
    // VALUE_SETTING bits.
    static constexpr uint32_t kErrorFlagsPresent = 0x80000000;
    static constexpr uint32_t kSettingsRequest = 0x40000000;
    static constexpr uint32_t kImageSettingsError = 0x00800000;
    static constexpr uint32_t kPacketSizeError = 0x00400000;

    static constexpr uint32_t kHighestMode = 31;
    // The settings handshake: at most this many reads, with a pause after each that still finds
    // the request pending.
    static constexpr int kSettingsBitReads = 500;
    static constexpr std::chrono::milliseconds kSettingsBitPause{1};

    // Bytes per packet taken from the camera's PACKET_PARA_INQ.
    struct ModePacketInfo {
        uint32_t bytesPerPacket = 0;
        uint32_t recommendedBytesPerPacket = 0;
        uint32_t unitBytesPerPacket = 0;
        uint32_t maxBytesPerPacket = 0;
        float percentage = 0.0f;
    };

    // What validation saves and puts back.
    struct CurrentImageState {
        uint32_t format = 0;
        uint32_t mode = 0;
        uint32_t frameRate = 0;  // only outside Format 7
        uint32_t offsetX = 0;    // these five only in Format 7
        uint32_t offsetY = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t packetSize = 0;
        PixelFormat pixelFormat = PixelFormat::Mono8;
    };

    Format7() = default;
    ~Format7() override = default;

    // Supported false, record untouched, when the camera lacks Format 7 or the mode.
    Error GetInfo(Format7Info* info, bool* supported);
    // Fails with type 16 outside Format 7.
    Error GetConfiguration(Format7ImageSettings* settings, unsigned* packetSize, float* percentage);
    // Stops the stream (ISO_EN 0), tries the settings, reads the packet limits the camera then
    // reports and puts the previous mode, settings and ISO_EN back.
    Error ValidateSettings(const Format7ImageSettings* settings, bool* valid,
                           Format7PacketInfo* packetInfo);
    // A packet size of 0 takes the packet size the camera recommends for the new settings.
    Error SetConfigurationByPacketSize(const Format7ImageSettings* settings, unsigned packetSize);
    // Validates, derives the bytes per packet from the percentage of the maximum (rounded to
    // the packet unit) and sets as by packet size.
    Error SetConfigurationByPercentage(const Format7ImageSettings* settings, float percentage);

    static Error GetBitsPerPixel(PixelFormat format, unsigned* bitsPerPixel);

    // The colour-coding maps: id n is the PixelFormat flag of bit 31 - n.
    static PixelFormat ColorCodingIdToPixelFormat(uint32_t id);
    static uint32_t PixelFormatToColorCodingId(PixelFormat format);
    // CUR_V_MODE encoding of modes 0..31: bits 31..29 the low three bits, bits 25..24 the next two.
    static uint32_t EncodeMode(uint32_t mode);
    static uint32_t DecodeMode(uint32_t value);

  private:
    Error GetModeCsrOffset(uint32_t mode, uint32_t* offset);
    Error SetFormat7Mode(uint32_t mode);
    Error ReadModeRegister(uint32_t address, const char* name, uint32_t* value);
    Error ReadModeInquiry(uint32_t offset, Format7Info* info);
    Error GetPacketInfo(uint32_t offset, ModePacketInfo* packetInfo);
    Error ReadImageSettings(uint32_t offset, Format7ImageSettings* settings);
    Error ApplyImageSettings(uint32_t offset, const Format7ImageSettings& settings);
    Error WriteSizeThenPosition(uint32_t offset, uint32_t size, uint32_t position);
    Error WritePositionThenSize(uint32_t offset, uint32_t size, uint32_t position);
    Error SetSettingsBit(uint32_t offset);
    Error WaitForSettingsBit(uint32_t offset, bool* cleared);
    Error CheckSettingsErrors(uint32_t offset, uint32_t mask);
    Error SaveImageState(CurrentImageState* state);
    Error RestoreImageState(const CurrentImageState* state);
    // Puts the saved state and ISO_EN back after a failed trial; both results are ignored.
    void PutBack(const CurrentImageState& state, uint32_t isoEnable);
};

}  // namespace Korvex2
