// The boot monitor's register map and the loader's operations on it: the arming handshake,
// the jump to an entry point, and the EEPROM channel (-E) and tweak record (-T) updates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/loader/LoaderReporting.h"

namespace kx2loader {

constexpr uint32_t kMonitorBase = 0xF3000000;
constexpr uint32_t kAlternateMonitorBase = 0xFFFF0000;  // the -O window
// Register offsets from the monitor base.
constexpr uint32_t kMonState = 0;
constexpr uint32_t kMonVendor = 4;
constexpr uint32_t kMonVersion = 8;
constexpr uint32_t kMonHardwareInfo = 32;  // words 0 to 7
constexpr uint32_t kMonJumpRegister = 96;
constexpr uint32_t kMonEraseRegister = 100;
constexpr uint32_t kMonFlashChipId = 104;
constexpr uint32_t kMonFlashBase = 108;
constexpr uint32_t kMonFlags = 112;
constexpr uint32_t kMonChannelCount = 0xFF00;
constexpr uint32_t kMonChannelStatus = 0xFF10;  // + 16 per channel
// Offsets from the EEPROM base (the monitor base, or 0xF3000000 in the -O window).
constexpr uint32_t kEepromChannelStride = 0x10000;  // record n at (n + 1) strides
constexpr uint32_t kEepromTweakWord = 0x10020;
constexpr uint32_t kEepromTweakBytes = 0x10024;
// Bus information block words.
constexpr uint32_t kBusInfoLiveness = 0xF0000404;
constexpr uint32_t kBusInfoVendor = 0xF000040C;

constexpr uint32_t kEepromMagic = 0x01FECA;
constexpr uint32_t kEepromHeader = 0x2001FECA;
constexpr uint8_t kTweakTag = 0x41;

// The base of the EEPROM registers for a monitor base: they exist only in the main window.
uint32_t eepromBase(uint32_t monitorBase);

// Returns when the monitor is armed; fatal otherwise.
void monitorHandshake(kx2link::LinkContext* link, uint32_t monitorBase, ProgressTask* task);
// Restarts the monitor at the entry point of the block at `address`; null, or the block's
// reason.
const char* monitorJump(kx2link::LinkContext* link, uint32_t address, uint32_t monitorBase,
                        ProgressTask* task);
void eepromWriteWord(kx2link::LinkContext* link, uint32_t address, uint32_t value);
void eepromWriteByte(kx2link::LinkContext* link, uint32_t address, uint8_t value);

struct EepromChannelRequest {
    std::string program;
    std::string spec;          // the -E argument
    bool serialGiven = false;  // -S gave hardware word 0
    uint32_t serial = 0;
    bool force = false;  // -F
    bool patch = false;  // -p
    uint32_t patchOldSerial = 0;
    uint32_t patchNewSerial = 0;
};
void updateEepromChannels(kx2link::LinkContext* link, uint32_t monitorBase,
                          const EepromChannelRequest& request);

struct TweakRecord {
    uint32_t version = 0xFFFFFFFF;  // above 0xFF: none
    std::vector<uint8_t> bytes;
    bool present() const { return version <= 0xFF; }
    uint32_t word() const;
};
// Parses "version:HEXBYTES"; fatal on a malformed record.
TweakRecord parseTweakRecord(const char* program, const char* spec);
void writeTweakRecord(kx2link::LinkContext* link, uint32_t monitorBase, const char* program,
                      const TweakRecord& tweak);

}  // namespace kx2loader
