// The virtual camera's configuration ROM as the hosts' readers walk it: the linear key scans of
// the camera-information block, the GigE layer's directory walk, and the CRCs of each block.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "vcam/ConfigRom.h"
#include "vcam/VirtualCamera.h"

using kx2vcam::CameraModel;
using kx2vcam::ConfigRom;
using kx2vcam::ConfigRomContents;

namespace {

// Reads one quadlet at a byte address through PeekQuadlet, passing 0xFFFF as the space argument
// that every helper here uses.
uint32_t Q(CameraModel& m, uint32_t address) { return m.PeekQuadlet(0xFFFF, address); }

// First quadlet whose top byte is `key` among `count` quadlets from `start` (a linear scan).
bool Scan(CameraModel& m, uint8_t key, uint32_t start, int count, uint32_t* at, uint32_t* value) {
    // The address advances four bytes per step and only the low 24 bits of the first match come
    // back, so an earlier quadlet with the same top byte wins. The "key-like names" case checks
    // that name text starting with such bytes ('8' is 0x38) is not found first.
    for (int i = 0; i < count; ++i) {
        uint32_t q = Q(m, start + 4 * uint32_t(i));
        if (q >> 24 == key) {
            *at = start + 4 * uint32_t(i);
            *value = q & 0xFFFFFF;
            return true;
        }
    }
    return false;
}

// The leaf header's top 16 bits give its length in quadlets. Reading starts `skip` quadlets past
// the header and unpacks each quadlet high byte first, stopping at the first zero byte, so a text
// that fills the leaf ends at the length instead.
std::string LeafText(CameraModel& m, uint32_t leaf, uint32_t skip) {
    uint32_t length = Q(m, leaf) >> 16;
    std::string text;
    for (uint32_t i = skip; i < length; ++i) {
        uint32_t q = Q(m, leaf + 4 + 4 * i);
        for (int b = 3; b >= 0; --b) {
            char c = char(q >> (8 * b));
            if (c == 0) return text;
            text += c;
        }
    }
    return text;
}

// A zero in `unique` means the key for that slot (0x3C plus its index) is expected to be absent
// from the dependent directory.
struct Case {
    const char* name;
    std::string vendor, model;
    uint32_t subSw;
    uint32_t unique[4];
};

class ConfigRomTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigRomTest, LinearScansFindEveryKeyWhereItBelongs) {
    const Case& c = GetParam();
    ConfigRomContents contents;
    contents.serialNumber = 0x00123456;
    contents.vendorName = c.vendor;
    contents.modelName = c.model;
    contents.unitSubSwVersion = c.subSw;
    for (int i = 0; i < 4; ++i) contents.vendorUniqueInfo[i] = c.unique[i];
    auto m = kx2vcam::MakeVirtualCamera(contents);

    EXPECT_EQ(Q(*m, 0xF000040C) >> 8, 0x0A4B58u);
    EXPECT_EQ(Q(*m, 0xF0000410), 0x00123456u);
    // Bits 12 to 15 of this quadlet hold an exponent n giving 2 << n bytes, so 1024 requires n =
    // 9.
    EXPECT_EQ(2u << ((Q(*m, 0xF0000408) >> 12) & 0xF), 1024u);

    uint32_t at = 0, value = 0;
    // Directory entries hold offsets counted in quadlets from the entry itself, so an entry at
    // 0xF0000420 with value 2 would point to 0xF0000428.
    ASSERT_TRUE(Scan(*m, 0xD1, 0xF0000400, 256, &at, &value));
    EXPECT_EQ(at, 0xF0000420u);
    const uint32_t unit = at + 4 * value;
    // The unit directory's keys 0x12 and 0x13 must sit among its first four quadlets, with these
    // fixed values in every case.
    ASSERT_TRUE(Scan(*m, 0x12, unit, 4, &at, &value));
    EXPECT_EQ(value, 0x00A02Du);
    ASSERT_TRUE(Scan(*m, 0x13, unit, 4, &at, &value));
    EXPECT_EQ(value, 0x000102u);
    ASSERT_TRUE(Scan(*m, 0xD4, unit, 8, &at, &value));
    const uint32_t dependent = at + 4 * value;
    // Key 0x38 carries the case's subSw, so the key-like case with 0x10 also checks its value, and
    // the four vendor-unique keys follow from 0x3C.
    ASSERT_TRUE(Scan(*m, 0x38, dependent, 16, &at, &value));
    EXPECT_EQ(value, c.subSw);
    for (uint8_t k = 0; k < 4; ++k) {
        bool found = Scan(*m, uint8_t(0x3C + k), dependent, 16, &at, &value);
        EXPECT_EQ(found, c.unique[k] != 0);
        if (found) {
            EXPECT_EQ(value, c.unique[k]);
        }
    }
    // The keyword leaf entry sits at 0x428.
    const uint32_t keywordEntry = Q(*m, 0xF0000428);
    // 0x99 marks a leaf entry, and its text is read from the first quadlet after the leaf header.
    ASSERT_EQ(keywordEntry >> 24, 0x99u);
    EXPECT_EQ(LeafText(*m, 0xF0000428 + 4 * (keywordEntry & 0xFFFFFF), 0), "IIDC");
}

// Unlike the linear scans, this walk only looks in fixed windows: root entries from 0xF0000418
// through 0xF0000428, then the four entries after each directory header, following each offset
// relative to its entry.
TEST_P(ConfigRomTest, DirectoryWalkFindsCommandBaseAndNames) {
    const Case& c = GetParam();
    ConfigRomContents contents;
    contents.vendorName = c.vendor;
    contents.modelName = c.model;
    auto m = kx2vcam::MakeVirtualCamera(contents);

    uint32_t unit = 0;
    for (uint32_t a = 0xF0000418; a <= 0xF0000428 && unit == 0; a += 4) {
        if (Q(*m, a) >> 24 == 0xD1) unit = a + 4 * (Q(*m, a) & 0xFFFFFF);
    }
    ASSERT_NE(unit, 0u);
    uint32_t dependent = 0;
    for (uint32_t a = unit + 4; a <= unit + 16 && dependent == 0; a += 4) {
        if (Q(*m, a) >> 24 == 0xD4) dependent = a + 4 * (Q(*m, a) & 0xFFFFFF);
    }
    ASSERT_NE(dependent, 0u);
    uint32_t offset = 0, vendorLeaf = 0, modelLeaf = 0;
    for (uint32_t a = dependent + 4; a <= dependent + 16; a += 4) {
        uint32_t e = Q(*m, a);
        // The key 0x40 value counts quadlets, so 0xF00000 bytes means a stored 0x3C0000; a later
        // match in this loop would overwrite an earlier one.
        if (e >> 24 == 0x40) offset = 4 * (e & 0xFFFFFF);
        if (e >> 24 == 0x81) vendorLeaf = a + 4 * (e & 0xFFFFFF);
        if (e >> 24 == 0x82) modelLeaf = a + 4 * (e & 0xFFFFFF);
    }
    EXPECT_EQ(offset, 0xF00000u);
    ASSERT_NE(vendorLeaf, 0u);
    ASSERT_NE(modelLeaf, 0u);
    EXPECT_GE(Q(*m, vendorLeaf) >> 16, 3u);  // two descriptor quadlets and text
    // A leaf holds at most kMaxTextBytes - 1 characters, so the 300-character vendor name comes
    // back cut to that length, while shorter names come back whole.
    EXPECT_EQ(LeafText(*m, vendorLeaf, 2), c.vendor.substr(0, ConfigRom::kMaxTextBytes - 1));
    EXPECT_EQ(LeafText(*m, modelLeaf, 2), c.model.substr(0, ConfigRom::kMaxTextBytes - 1));
}

TEST_P(ConfigRomTest, EveryBlockCarriesItsCrc) {
    const Case& c = GetParam();
    ConfigRomContents contents;
    contents.modelName = c.model;
    auto m = kx2vcam::MakeVirtualCamera(contents);
    // Each block's header has its length in quadlets in the top 16 bits and the CRC of those
    // following quadlets in the low 16 bits; the header itself is not covered.
    auto check = [&](uint32_t block) {
        uint32_t header = Q(*m, block);
        std::vector<uint32_t> body;
        for (uint32_t i = 0; i < (header >> 16); ++i) body.push_back(Q(*m, block + 4 + 4 * i));
        EXPECT_EQ(header & 0xFFFF, ConfigRom::Crc16(body.data(), uint32_t(body.size())))
            << std::hex << block;
    };
    for (uint32_t block : {0xF0000414u, 0xF000042Cu, 0xF000043Cu, 0xF0000480u}) check(block);
    uint32_t info = Q(*m, 0xF0000400);
    uint32_t busInfo[4] = {Q(*m, 0xF0000404), Q(*m, 0xF0000408), Q(*m, 0xF000040C),
                           Q(*m, 0xF0000410)};
    // The bus-information header differs: its top byte is the count, 4, of the quadlets from
    // 0xF0000404 that its CRC covers.
    EXPECT_EQ(info >> 24, 4u);
    EXPECT_EQ(info & 0xFFFF, ConfigRom::Crc16(busInfo, 4));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConfigRomTest,
    ::testing::Values(
        Case{"plain", "Norvalis", "Virtual Camera", 0, {0, 0, 0, 0}},
        // Names whose first characters are scanned key bytes.
        Case{"key-like names", "8<=>?", "8 Model", 0x10, {0, 0, 0, 0}},
        Case{"vendor unique values", "Norvalis", "M", 0, {1, 2, 0, 0x3C}},
        Case{"long names", std::string(300, 'V'), std::string(4, 'M'), 0, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string n = info.param.name;
        // Test names may only hold letters, digits and underscores, so "key-like names" becomes
        // "key_like_names".
        for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

}  // namespace
