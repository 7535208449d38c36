// Registers the camera-information block reads: configuration-ROM offsets in the initial
// register space, the maker's command registers and the GigE Vision bootstrap registers.
#pragma once

#include <cstdint>

namespace Korvex2 {
namespace InfoRegisters {

// Initial register space (IOBase::ReadCsrRegister).
constexpr uint32_t kConfigRomStart = 0x400;
constexpr uint32_t kBusInfoIds = 0x40C;        // node vendor id (31:8), chip id high (7:0)
constexpr uint32_t kBusInfoChipIdLo = 0x410;   // chip id low: the serial number
constexpr uint32_t kKeywordLeafEntry = 0x428;  // root entry that points at the keyword leaf

// Configuration-ROM keys, as found in bits 31:24 of an entry.
constexpr uint8_t kKeyUnitDirectory = 0xD1;
constexpr uint8_t kKeyUnitSpecId = 0x12;
constexpr uint8_t kKeyUnitSwVersion = 0x13;
constexpr uint8_t kKeyUnitDependentDirectory = 0xD4;
constexpr uint8_t kKeyUnitSubSwVersion = 0x38;
constexpr uint8_t kKeyVendorUniqueInfo0 = 0x3C;
constexpr uint8_t kKeyKeywordLeaf = 0x99;

// How far the scans for each key reach, in quadlets.
constexpr int32_t kUnitDirectorySearch = 256;
constexpr int32_t kUnitEntrySearch = 4;
constexpr int32_t kDependentDirectorySearch = 8;
constexpr int32_t kDependentEntrySearch = 16;

// Command registers (IOBase::ReadRegister, offsets from the command-register base).
constexpr uint32_t kVModeInq0 = 0x180;
constexpr uint32_t kVModeInq1 = 0x184;
constexpr uint32_t kVModeInq2 = 0x188;
constexpr uint32_t kVCsrInq70 = 0x2E0;  // quadlet offset of the Format 7 mode-0 block
constexpr uint32_t kBayerTileMapping = 0x1040;
constexpr uint32_t kMainBoardInfo = 0x1F24;
constexpr uint32_t kSensorBoardInfo = 0x1F28;
constexpr uint32_t kNonGevIpAddress = 0x1F30;
constexpr uint32_t kNonGevDefaultGateway = 0x1F34;
constexpr uint32_t kNonGevSubnetMask = 0x1F38;
constexpr uint32_t kFirmwareVersion = 0x1F60;
constexpr uint32_t kFirmwareBuildDate = 0x1F64;
// The tile register again, as a command-register offset whose 32-bit sum with the usual base
// 0xF0F00000 wraps to offset 0x484 of the initial register space.
constexpr uint32_t kBayerTileAlias = 0xFF100484;

// GigE Vision bootstrap registers (IOBase::ReadGVCPRegister / ReadGVCPRegisterBlock).
constexpr uint32_t kGevVersion = 0x0000;
constexpr uint32_t kGevMacHigh = 0x0008;
constexpr uint32_t kGevMacLow = 0x000C;
constexpr uint32_t kGevCurrentIp = 0x0024;
constexpr uint32_t kGevCurrentSubnetMask = 0x0034;
constexpr uint32_t kGevCurrentGateway = 0x0044;
constexpr uint32_t kGevUserDefinedName = 0x00E8;
constexpr uint32_t kGevUserDefinedNameQuadlets = 4;
constexpr uint32_t kGevFirstUrl = 0x0200;
constexpr uint32_t kGevSecondUrl = 0x0400;
constexpr uint32_t kGevUrlQuadlets = 128;

// Colour-filter tile codes: four ASCII letters, the first in bits 31:24.
constexpr uint32_t kTileRGGB = 0x52474742;
constexpr uint32_t kTileGRBG = 0x47524247;
constexpr uint32_t kTileGBRG = 0x47425247;
constexpr uint32_t kTileBGGR = 0x42474752;
constexpr uint32_t kTileY800 = 0x59383030;
constexpr uint32_t kTileYYYY = 0x59595959;

// Video-mode inquiry bits that only a colour camera offers.
constexpr uint32_t kColorModesFormat0 = 0xF8000000;
constexpr uint32_t kColorModesFormat12 = 0xD8000000;

}  // namespace InfoRegisters
}  // namespace Korvex2
