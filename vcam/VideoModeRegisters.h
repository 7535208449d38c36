// The camera's video-mode registers as the camera answers them: format, mode and rate inquiries,
// the current format, mode and rate, ISO_EN, and one register block per custom (Format 7) mode
// that takes new image settings and a packet size through the VALUE_SETTING handshake.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

// One custom mode of the camera.
struct Format7ModeConfig {
    uint32_t mode = 0;                     // 0..31
    uint32_t blockCommandOffset = 0x8000;  // where its block lies, from the command registers
    uint16_t maxWidth = 1280;
    uint16_t maxHeight = 960;
    uint16_t widthUnit = 8;  // size units
    uint16_t heightUnit = 2;
    uint16_t leftUnit = 4;  // position units
    uint16_t topUnit = 2;
    // COLOR_CODING_INQ: bit 31 - id for every colour coding the mode takes.
    uint32_t colorCodings = 0x80000000 | 0x04000000 | 0x00400000 | 0x00200000 | 0x00080000;
    uint16_t packetUnit = 8;  // bytes
    uint16_t maxPacket = 4096;
};

struct VideoModeConfig {
    uint32_t commandBase = 0xF0F00000;
    // V_MODE_INQ of Formats 0, 1 and 2 (bit 31 - mode per mode offered).
    uint32_t modeInquiry[3] = {0x04000000, 0, 0};  // 640x480 Y 8
    // V_RATE_INQ of every offered fixed mode (bit 31 - rate code): 7.5, 15 and 30 fps.
    uint32_t rateInquiry = 0x38000000;
    std::vector<Format7ModeConfig> format7Modes = {Format7ModeConfig{}};
};

class VideoModeRegisters {
  public:
    // Command-register offsets.
    static constexpr uint32_t kVFormatInq = 0x100;
    static constexpr uint32_t kVModeInq0 = 0x180;
    static constexpr uint32_t kVModeInq7 = 0x19C;
    static constexpr uint32_t kVRateInq0_0 = 0x200;
    static constexpr uint32_t kVCsrInq7_0 = 0x2E0;
    static constexpr uint32_t kCurVFrmRate = 0x600;
    static constexpr uint32_t kCurVMode = 0x604;
    static constexpr uint32_t kCurVFormat = 0x608;
    static constexpr uint32_t kIsoEnable = 0x614;
    // Registers of a custom mode's block.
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
    static constexpr uint32_t kBlockSize = 0x80;
    static constexpr uint32_t kSpaceStart = 0xF0000000;

    // Installs the registers; the camera starts in 640x480 Y 8 at 15 fps with every custom mode
    // at its full size, Mono8 and the largest packet.
    VideoModeRegisters(CameraModel& model, VideoModeConfig config = {});
    VideoModeRegisters(const VideoModeRegisters&) = delete;
    VideoModeRegisters& operator=(const VideoModeRegisters&) = delete;

    // The configuration a family profile left in the camera's storage: its mode inquiries and
    // its custom mode 0 (block and largest image).
    static VideoModeConfig ConfigFromStorage(CameraModel& model, uint32_t commandBase = 0xF0F00000);

    // Plain access to one command register (bypassing faults and the log).
    uint32_t Get(uint32_t offset);
    void Set(uint32_t offset, uint32_t value);
    uint32_t Address(uint32_t offset) const { return config_.commandBase + offset; }
    // Plain access to a register of a custom mode's block.
    uint32_t GetModeRegister(uint32_t mode, uint32_t offset);
    void SetModeRegister(uint32_t mode, uint32_t offset, uint32_t value);
    // Absolute address of a register of a custom mode's block.
    uint32_t ModeAddress(uint32_t mode, uint32_t offset) const;

    // VALUE_SETTING behaviour: bit 30 stays set for this many reads after a request (negative:
    // it never clears); without error flags bit 31 reads clear and no error bit is ever set.
    void SetSettingsClearsAfterReads(int reads);
    void SetErrorFlagsPresent(bool present);
    // Settings requests the camera has taken (and judged) so far.
    uint32_t SettingsRequests();

    struct State;

  private:
    void Install();
    const Format7ModeConfig* FindMode(uint32_t mode) const;

    CameraModel& model_;
    VideoModeConfig config_;
    std::shared_ptr<State> state_;  // guarded by the model's mutex (regions run under it)
};

}  // namespace kx2vcam
