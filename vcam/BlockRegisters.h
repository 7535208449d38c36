// The camera's feature registers as the camera answers them: properties with their absolute
// values, trigger, GPIO pin directions, strobe outputs, the two look-up-table layouts, memory
// channels with the save handshake, and the reset word that restores the default channels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

struct BlockRegistersConfig {
    // Absolute low address of the IIDC command registers in space 0xFFFF.
    uint32_t commandBase = 0xF0F00000;
    // A GigE camera also takes the reset word at 0x1F3C.
    bool gige = false;
    // Number of memory channels besides the factory channel 0 (0 to 15).
    uint32_t memoryChannels = 2;
};

// The maker's LUT: one bank, all channels interleaved in one table.
struct MakerLutConfig {
    uint32_t channelField = 3;  // 0: one channel that is always on
    uint32_t outputBitDepth = 8;
    uint32_t numEntries = 256;
    bool enabled = false;
    uint32_t tableQuadletOffset = 0x3C4000;  // from 0xF0000000
};

// The IIDC LUT block: located through 0x490, several banks, one table per channel.
struct IidcLutConfig {
    uint32_t blockQuadletOffset = 0x3C8000;  // from 0xF0000000
    uint32_t inputBitDepth = 8;
    uint32_t outputBitDepth = 10;
    uint32_t numChannels = 1;
    uint32_t numBanks = 2;
    uint32_t bankStatus = 0xC000C000;  // banks 0 and 1 readable and writable
    bool enabled = false;
    uint32_t activeBank = 0;
    // Bank n's tables start at 0xF0000000 + 4 x (firstBankQuadletOffset + n x bankStride).
    uint32_t firstBankQuadletOffset = 0x3CC000;
    uint32_t bankStride = 0x1000;
};

class BlockRegisters {
  public:
    // Command-register offsets the camera answers here.
    static constexpr uint32_t kBasicFuncInq = 0x400;
    static constexpr uint32_t kOptFunctionInq = 0x40C;
    static constexpr uint32_t kStrobeOutputCsrInq = 0x48C;
    static constexpr uint32_t kLutLocation = 0x490;
    static constexpr uint32_t kIsoChannelIsoSpeed = 0x60C;
    static constexpr uint32_t kMemorySave = 0x618;
    static constexpr uint32_t kMemSaveCh = 0x620;
    static constexpr uint32_t kCurMemCh = 0x624;
    static constexpr uint32_t kSoftwareTrigger = 0x62C;
    static constexpr uint32_t kTriggerInq = 0x530;
    static constexpr uint32_t kTriggerMode = 0x830;
    static constexpr uint32_t kPioDirection = 0x11F8;
    static constexpr uint32_t kStrobeBlock = 0x1300;  // STROBE_CTRL_INQ
    static constexpr uint32_t kStrobeInq = 0x1400;    // + 4 x source
    static constexpr uint32_t kStrobeCnt = 0x1500;    // + 4 x source
    static constexpr uint32_t kLutLoInq = 0x1A40;
    static constexpr uint32_t kLutHiInq = 0x1A44;
    static constexpr uint32_t kGigEResetRegister = 0x1F3C;
    static constexpr uint32_t kSaveCommand = 0x80000000;
    // The start of the register space, from which cameras count quadlet offsets.
    static constexpr uint32_t kSpaceStart = 0xF0000000;

    // Installs the registers on the model with a factory profile: the usual properties
    // present (shutter, gain, brightness, gamma, frame rate, trigger delay with absolute
    // values), the trigger, four strobe outputs, pins 0-3 free, a three-channel 8-bit maker LUT
    // and the configured memory channels.
    BlockRegisters(CameraModel& model, BlockRegistersConfig config = {});
    BlockRegisters(const BlockRegisters&) = delete;
    BlockRegisters& operator=(const BlockRegisters&) = delete;

    // Plain access to one command register (bypassing faults and the log).
    uint32_t Get(uint32_t offset);
    void Set(uint32_t offset, uint32_t value);
    // Every access touching this command register is refused.
    void Fail(uint32_t offset);
    // Absolute address of a command register / of quadlet offset q from 0xF0000000.
    uint32_t Address(uint32_t offset) const { return config_.commandBase + offset; }
    static uint32_t QuadletAddress(uint32_t q) { return kSpaceStart + 4u * q; }

    // Properties. inquiryOffset is 0x500-0x588; the value register is +0x300, the absolute
    // offset register +0x200. The presence bit of the value register cannot be written.
    void SetProperty(uint32_t inquiryOffset, uint32_t inquiry, uint32_t value);
    void RemoveProperty(uint32_t inquiryOffset);
    // Places the property's absolute-value block (minimum, maximum, value) at quadlet q.
    void SetAbsoluteBlock(uint32_t inquiryOffset, uint32_t q, float minimum, float maximum,
                          float value);
    float GetAbsolute(uint32_t q, uint32_t index);  // index 0 min, 1 max, 2 value

    // Trigger and GPIO.
    uint32_t SoftwareTriggerCount();
    // Pins (bit 31 - p for pin p) whose direction is fixed: writes cannot change those bits.
    void SetPinsFixedAsInputs(uint32_t pinBits);
    void SetPinsFixedAsOutputs(uint32_t pinBits);

    // Strobe: sources present in STROBE_CTRL_INQ (bit 31 - n) and one source's registers.
    void SetStrobeSources(uint32_t sourceBits);
    void SetStrobeOption(bool present);
    void SetStrobe(uint32_t source, uint32_t inquiry, uint32_t control);

    // Look-up tables.
    void InstallMakerLut(const MakerLutConfig& lut);
    void InstallIidcLut(const IidcLutConfig& lut);
    void RemoveLut();  // 0x490 reads 0 and the maker LUT reports absent

    // Memory channels. The save bit reads back set for this many reads after a save is started
    // and then clears (the save is done then); a negative count never clears.
    void SetSaveClearsAfterReads(int reads);
    uint32_t SavesDone();
    uint32_t SavedChannel(uint32_t channel, uint32_t offset);  // register value in a channel
    uint32_t LoadsDone();
    // Reset words received, as the command offsets they were written to (0x618, 0x1F3C).
    std::vector<uint32_t> ResetWordsReceived();

    // The registers a memory channel holds.
    static const std::vector<uint32_t>& ChannelRegisters();

    struct State;

  private:
    void InstallRegions();
    void InstallFactoryProfile();
    void AddRegion(uint32_t offset, std::shared_ptr<Region> region);
    void UpdateBits(uint32_t offset, uint32_t mask, uint32_t bits);

    CameraModel& model_;
    BlockRegistersConfig config_;
    std::shared_ptr<State> state_;  // guarded by the model's mutex (regions run under it)
};

}  // namespace kx2vcam
