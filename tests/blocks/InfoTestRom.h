// Test helper: writes a configuration ROM into a virtual camera, with switches for the
// variations the camera-information tests need (missing keys, keyword leaves, versions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/foundation/CameraConstants.h"
#include "vcam/CameraModel.h"

namespace Korvex2 {
namespace test {

// Each has* switch swaps its entry for a filler value instead of dropping it, so the directory
// lengths in the headers stay true and every later entry keeps its offset; the defaults are the
// values ExpectCameraInfo checks.
struct RomOptions {
    uint32_t serial = 0x00C0FFEE;
    uint32_t chipIdHi = 0x01;
    uint32_t unitSpecId = 0x00A02D;
    uint32_t unitSWVersion = 0x102;
    bool hasSubVersion = true;
    uint32_t subVersion = 0x10;
    bool hasVendorUnique = true;
    uint32_t vendorUnique[4] = {0x11, 0x22, 0x33, 0x44};
    bool hasUnitDirectory = true;
    bool hasUnitSpecId = true;
    bool hasKeywordEntry = true;
    // Keyword leaf quadlets as they stand after the header (text most significant byte first).
    std::vector<uint32_t> keyword = {0x49494443};  // "IIDC"
};

// CSR offsets of the layout (from 0xF0000000).
constexpr uint32_t kRomUnitDirectory = 0x440;
// Offsets are relative to 0xF0000000, which PokeCsr adds; PokeRom also writes text leaves at 0x600
// and 0x700, so these blocks must not grow into them.
constexpr uint32_t kRomDependentDirectory = 0x460;
constexpr uint32_t kRomKeywordLeaf = 0x500;

inline void PokeCsr(kx2vcam::CameraModel& model, uint32_t offset, uint32_t value) {
    model.PokeQuadlet(kx2vcam::CameraModel::kRegisterSpace, 0xF0000000 + offset, value);
}

// Packs exactly four bytes, the first in the top eight bits; each char passes through uint8_t so
// bytes of 0x80 and above are not sign-extended over the higher bytes. "IIDC" gives 0x49494443.
inline uint32_t TextQuadlet(const char* four) {
    return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 |
           uint32_t(uint8_t(four[2])) << 8 | uint32_t(uint8_t(four[3]));
}

// Pads with 4 - size % 4 NULs, so at least one terminator is always present: "ABCDE" becomes 8
// bytes, two quadlets, and a header of (2 + 2) << 16 = 0x00040000, while an 8-byte text gets four
// NULs and three quadlets. The length counts the two zero quadlets written before the text; the
// header's low 16 bits stay 0.
inline void PokeTextLeaf(kx2vcam::CameraModel& model, uint32_t offset, const std::string& text) {
    std::string padded = text + std::string(4 - text.size() % 4, '\0');
    uint32_t quadlets = uint32_t(padded.size() / 4);
    PokeCsr(model, offset, (2 + quadlets) << 16);
    PokeCsr(model, offset + 4, 0);
    PokeCsr(model, offset + 8, 0);
    for (uint32_t i = 0; i < quadlets; ++i) {
        PokeCsr(model, offset + 12 + 4 * i, TextQuadlet(padded.c_str() + 4 * i));
    }
}

// Writes the bus information block, then the root, unit and dependent directories and the leaves
// they point to; each pointer entry holds the distance in quadlets from its own address to its
// target.
inline void PokeRom(kx2vcam::CameraModel& model, const RomOptions& o) {
    // The serial also goes into the ROM at 0x410, which ExpectCameraInfo reads back as chipIdLo.
    model.SetSerialNumber(o.serial);
    PokeCsr(model, 0x400, 0x0404ABCD);
    PokeCsr(model, 0x404, 0x31333934);  // "1394"
    PokeCsr(model, 0x408, 0x20FF9000);
    // chipIdHi fills the low byte beside the vendor id shifted up by eight.
    PokeCsr(model, 0x40C, kx2shared::kMakerVendorId << 8 | o.chipIdHi);
    PokeCsr(model, 0x410, o.serial);
    PokeCsr(model, 0x414, 0x00050000);
    PokeCsr(model, 0x418, 0x0C0083C0);
    PokeCsr(model, 0x41C, 0x03000000 | kx2shared::kMakerVendorId);
    // With the directory, (0x440 - 0x420) / 4 = 8 gives 0xD1000008; without it a filler keeps the
    // five entries announced at 0x414.
    PokeCsr(model, 0x420,
            o.hasUnitDirectory ? 0xD1000000 | (kRomUnitDirectory - 0x420) / 4 : 0x17000002);
    PokeCsr(model, 0x424, 0x17000001);
    // (0x500 - 0x428) / 4 = 0x36, giving 0x99000036.
    PokeCsr(model, 0x428,
            o.hasKeywordEntry ? 0x99000000 | (kRomKeywordLeaf - 0x428) / 4 : 0x17000003);

    const uint32_t u = kRomUnitDirectory;
    // The count of 3 matches the entries at u + 4, u + 8 and u + 12.
    PokeCsr(model, u, 0x00030000);
    PokeCsr(model, u + 4, o.hasUnitSpecId ? 0x12000000 | o.unitSpecId : 0x11000000);
    PokeCsr(model, u + 8, 0x13000000 | o.unitSWVersion);
    // (0x460 - 0x44C) / 4 = 5.
    PokeCsr(model, u + 12, 0xD4000000 | (kRomDependentDirectory - (u + 12)) / 4);

    const uint32_t d = kRomDependentDirectory;
    // Eight entries follow: d + 4 through d + 16 and the four the loop writes.
    PokeCsr(model, d, 0x00080000);
    PokeCsr(model, d + 4, 0x403C0000);  // command registers at 0xF0F00000
    // (0x600 - 0x468) / 4 = 0x66; the next entry gives (0x700 - 0x46C) / 4 = 0xA5.
    PokeCsr(model, d + 8, 0x81000000 | (0x600 - (d + 8)) / 4);
    PokeCsr(model, d + 12, 0x82000000 | (0x700 - (d + 12)) / 4);
    PokeCsr(model, d + 16, o.hasSubVersion ? 0x38000000 | o.subVersion : 0x39000000);
    // Four consecutive entries with top bytes 0x3C to 0x3F; with hasVendorUnique false all four
    // take the same filler.
    for (uint32_t i = 0; i < 4; ++i) {
        PokeCsr(model, d + 20 + 4 * i,
                o.hasVendorUnique ? (0x3C000000 + (i << 24)) | o.vendorUnique[i] : 0x39000000);
    }
    // The names come from the model, so its profile must be applied before this call.
    PokeTextLeaf(model, 0x600, model.VendorName());
    PokeTextLeaf(model, 0x700, model.ModelName());

    // The header holds only the quadlet count; an empty keyword vector writes a zero-length leaf
    // and no data.
    PokeCsr(model, kRomKeywordLeaf, uint32_t(o.keyword.size()) << 16);
    for (size_t i = 0; i < o.keyword.size(); ++i) {
        PokeCsr(model, kRomKeywordLeaf + 4 + 4 * uint32_t(i), o.keyword[i]);
    }
}

}  // namespace test
}  // namespace Korvex2
