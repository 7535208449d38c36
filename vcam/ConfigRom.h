// Writes a standard IEEE-1212 configuration ROM into a virtual camera's register space: bus
// information block (with max_rec), root directory, unit directory, unit-dependent directory
// with the command-register base, vendor/model/keyword leaves. The layout keeps every searched
// key out of the windows that hosts scan linearly.
#pragma once

#include <cstdint>
#include <string>

#include "library/foundation/CameraConstants.h"
#include "vcam/CameraModel.h"

namespace kx2vcam {

struct ConfigRomContents {
    uint32_t vendorId = kx2shared::kMakerVendorId;  // 24 bits
    uint32_t chipIdHi = 0;                          // 8 bits
    uint32_t serialNumber = 0;                      // the unique id's low quadlet
    uint32_t maxRec = 9;  // largest block = 2 << maxRec bytes (9: 1024 bytes)
    uint32_t commandRegisterBase = 0xF0F00000;
    uint32_t unitSpecId = 0x00A02D;
    uint32_t unitSwVersion = 0x000102;
    uint32_t unitSubSwVersion = 0;
    uint32_t vendorUniqueInfo[4] = {0, 0, 0, 0};  // keys 0x3C to 0x3F, written when not 0
    std::string vendorName = kx2shared::kMakerName;
    std::string modelName = "Virtual Camera";
    std::string keyword = "IIDC";
};

class ConfigRom {
  public:
    static constexpr uint32_t kBase = 0xF0000400;  // the bus information block
    static constexpr uint32_t kSerialAddress = 0xF0000410;
    static constexpr uint32_t kRootDirectory = 0xF0000414;
    static constexpr uint32_t kUnitDirectory = 0xF000042C;
    static constexpr uint32_t kDependentDirectory = 0xF000043C;
    static constexpr uint32_t kFirstLeaf = 0xF0000480;  // beyond every scanned window
    static constexpr uint32_t kMaxTextBytes = 256;      // longer names are cut

    // Writes the ROM into the model's plain storage of space 0xFFFF and sets the model's
    // serial, vendor and model names to match.
    static void Write(CameraModel& model, const ConfigRomContents& contents);
    // IEEE-1212 CRC-16 over quadlets.
    static uint16_t Crc16(const uint32_t* quadlets, uint32_t count);
};

}  // namespace kx2vcam
