// Building the configuration ROM of a virtual camera.
#include "vcam/ConfigRom.h"

#include <vector>

namespace kx2vcam {

namespace {
// Fixed quadlets of the bus information block; Write ORs the maxRec field into the options quadlet
// at bits 12 to 15.
constexpr uint32_t kBusName = 0x31333934;          // "1394"
constexpr uint32_t kBusOptionsFixed = 0x20FF0002;  // isc, cyc_clk_acc 0xFF, S400 link
constexpr uint32_t kNodeCapabilities = 0x0083C0;
constexpr uint32_t kModelId = 0x000001;
constexpr uint8_t kKeyVendor = 0x03, kKeyCapabilities = 0x0C, kKeyUnitDirectory = 0xD1,
                  kKeyModel = 0x17, kKeyKeywordLeaf = 0x99, kKeySpecId = 0x12, kKeySwVersion = 0x13,
                  kKeyDependent = 0xD4, kKeyCommandBase = 0x40, kKeyVendorLeaf = 0x81,
                  kKeyModelLeaf = 0x82, kKeySubSwVersion = 0x38, kKeyVendorUnique0 = 0x3C;

// Packs an 8-bit key above a 24-bit value; the value's top byte is masked off, so a vendorId wider
// than 24 bits loses its high bits.
uint32_t Entry(uint8_t key, uint32_t value) { return uint32_t(key) << 24 | (value & 0xFFFFFF); }
// An entry at `at` pointing at `target`: the offset in quadlets from the entry.
uint32_t Pointer(uint8_t key, uint32_t at, uint32_t target) {
    // Counted from the entry itself, so the root's unit-directory entry at root + 12 (0xF0000420)
    // pointing at 0xF000042C stores 3; every caller in this file passes a target after the entry.
    return Entry(key, (target - at) / 4);
}

// Text quadlets, characters most significant byte first, with at least one terminating zero.
std::vector<uint32_t> TextQuadlets(const std::string& text) {
    // Cut to kMaxTextBytes - 1 bytes so the terminating zero still fits within kMaxTextBytes.
    std::string cut = text.substr(0, ConfigRom::kMaxTextBytes - 1);
    // size / 4 + 1 quadlets always leaves at least one zero byte: "IIDC" (4 bytes) gives two
    // quadlets, the second all zero, and 5 bytes give two quadlets with three zero bytes.
    std::vector<uint32_t> q(cut.size() / 4 + 1, 0);
    for (size_t i = 0; i < cut.size(); ++i) {
        // Character i goes into quadlet i / 4 at shift 24, 16, 8 or 0, so the first character of
        // each quadlet is its most significant byte.
        q[i / 4] |= uint32_t(uint8_t(cut[i])) << (24 - 8 * (i % 4));
    }
    return q;
}

// Writes straight into plain storage of the register space through PokeQuadlet, so regions, faults
// and the access log play no part in building the ROM.
class RomWriter {
  public:
    explicit RomWriter(CameraModel& model) : model_(model) {}
    void Put(uint32_t address, uint32_t value) {
        model_.PokeQuadlet(CameraModel::kRegisterSpace, address, value);
    }
    // A directory or leaf: header (length, CRC) then the quadlets.
    void Block(uint32_t address, const std::vector<uint32_t>& body) {
        // The CRC covers only the body; the header quadlet is not part of it.
        uint16_t crc = ConfigRom::Crc16(body.data(), uint32_t(body.size()));
        // Header: body length in quadlets in the upper 16 bits, CRC in the lower 16.
        Put(address, uint32_t(body.size()) << 16 | crc);
        for (size_t i = 0; i < body.size(); ++i) Put(address + 4 + 4 * uint32_t(i), body[i]);
    }

  private:
    CameraModel& model_;
};
}  // namespace

uint16_t ConfigRom::Crc16(const uint32_t* quadlets, uint32_t count) {
    // Starts from zero, so an empty block yields CRC 0.
    uint32_t crc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Each quadlet is fed in eight 4-bit nibbles, most significant nibble first.
        for (int shift = 28; shift >= 0; shift -= 4) {
            uint32_t sum = ((crc >> 12) ^ (quadlets[i] >> shift)) & 0xF;
            crc = ((crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
        }
    }
    return uint16_t(crc);
}

void ConfigRom::Write(CameraModel& model, const ConfigRomContents& c) {
    RomWriter rom(model);
    const std::vector<uint32_t> busInfo = {kBusName, kBusOptionsFixed | (c.maxRec & 0xF) << 12,
                                           (c.vendorId & 0xFFFFFF) << 8 | (c.chipIdHi & 0xFF),
                                           c.serialNumber};
    // Header: 4 in the top byte and 4 in the next, then the CRC over the four quadlets; the fourth
    // one, the serial, lands at kBase + 16, which is kSerialAddress.
    rom.Put(kBase, 4u << 24 | 4u << 16 | Crc16(busInfo.data(), 4));
    for (uint32_t i = 0; i < 4; ++i) rom.Put(kBase + 4 + 4 * i, busInfo[i]);

    const std::vector<uint32_t> vendorText = TextQuadlets(c.vendorName);
    const std::vector<uint32_t> modelText = TextQuadlets(c.modelName);
    const std::vector<uint32_t> keywordText = TextQuadlets(c.keyword);
    const uint32_t vendorLeaf = kFirstLeaf;
    // A text leaf is a header, two descriptor quadlets and the text, so each takes 3 + size
    // quadlets: a 3-quadlet vendor text puts the model leaf at 0x480 + 24 = 0x498.
    const uint32_t modelLeaf = vendorLeaf + 4 * (3 + uint32_t(vendorText.size()));
    const uint32_t keywordLeaf = modelLeaf + 4 * (3 + uint32_t(modelText.size()));

    // Root directory: the keyword-leaf entry sits at 0x428, where hosts look for it.
    const uint32_t root = kRootDirectory;
    rom.Block(root, {Entry(kKeyVendor, c.vendorId), Entry(kKeyCapabilities, kNodeCapabilities),
                     Pointer(kKeyUnitDirectory, root + 12, kUnitDirectory),
                     Entry(kKeyModel, kModelId), Pointer(kKeyKeywordLeaf, root + 20, keywordLeaf)});
    rom.Block(kUnitDirectory,
              {Entry(kKeySpecId, c.unitSpecId), Entry(kKeySwVersion, c.unitSwVersion),
               Pointer(kKeyDependent, kUnitDirectory + 12, kDependentDirectory)});

    const uint32_t dep = kDependentDirectory;
    std::vector<uint32_t> dependent = {
        Entry(kKeyCommandBase, (c.commandRegisterBase - 0xF0000000) / 4),
        Pointer(kKeyVendorLeaf, dep + 8, vendorLeaf), Pointer(kKeyModelLeaf, dep + 12, modelLeaf),
        Entry(kKeySubSwVersion, c.unitSubSwVersion)};
    // Keys 0x3C to 0x3F are added only for nonzero values, so the dependent directory holds 4 to 8
    // entries.
    for (uint8_t i = 0; i < 4; ++i) {
        if (c.vendorUniqueInfo[i] != 0) {
            dependent.push_back(Entry(uint8_t(kKeyVendorUnique0 + i), c.vendorUniqueInfo[i]));
        }
    }
    rom.Block(dep, dependent);
    // Quadlets between the directories and the leaves stay 0, so linear key scans over the
    // dependent directory never reach leaf text.
    for (uint32_t a = dep + 4 * (1 + uint32_t(dependent.size())); a < kFirstLeaf; a += 4) {
        rom.Put(a, 0);
    }

    auto textLeaf = [&](uint32_t at, const std::vector<uint32_t>& text) {
        std::vector<uint32_t> body = {0, 0};  // textual descriptor: type and language
        body.insert(body.end(), text.begin(), text.end());
        rom.Block(at, body);
    };
    textLeaf(vendorLeaf, vendorText);
    textLeaf(modelLeaf, modelText);
    // The keyword leaf holds the text alone, without the two descriptor quadlets of the other
    // leaves.
    rom.Block(keywordLeaf, keywordText);

    // The model's identity is set to match the ROM, so faces that report it agree with what a host
    // reads from the ROM.
    model.SetSerialNumber(c.serialNumber);
    model.SetVendorName(c.vendorName);
    model.SetModelName(c.modelName);
}

}  // namespace kx2vcam
