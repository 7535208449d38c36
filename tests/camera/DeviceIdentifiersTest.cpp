// Device identifiers: the hash's worked values, the texts built from device data and words.
#include <gtest/gtest.h>

#include <string>

#include "library/camera/DeviceIdentifiers.h"

namespace Korvex2 {
namespace {

// Builds an identifier from its four 32-bit lanes, in order.
NRVGuid Words(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    NRVGuid guid;
    guid.value[0] = a;
    guid.value[1] = b;
    guid.value[2] = c;
    guid.value[3] = d;
    return guid;
}

NRVGuid Hash(const std::string& text) {
    // Seeded with non-zero lanes so each case shows GenerateGuid overwrites all four, as the empty
    // text giving all zeros proves.
    NRVGuid guid = Words(1, 2, 3, 4);
    EXPECT_EQ(GenerateGuid(text.data(), text.size(), &guid), ErrorType::Ok);
    return guid;
}

TEST(DeviceIdentifiers, HashWorkedValues) {
    struct Case {
        std::string text;
        NRVGuid expected;
    };
    const Case cases[] = {
        {"", Words(0, 0, 0, 0)},
        {"a", Words(0x61, 0x61, 0x61, 0x61)},
        {"abc", Words(0x9E1F1B06, 0xAD2D14A6, 0xC1E786F3, 0xFD074683)},
        {std::string(1, '\xE9'), Words(0xFFFFFFE9, 0xFFFFFFE9, 0xFFFFFFE9, 0xFFFFFFE9)},
        {std::string(1, '\x80'), Words(0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hash(c.text), c.expected) << "text of length " << c.text.size();
    }
}

TEST(DeviceIdentifiers, LanesTwoAndThreeForgetEarlyBytes) {
    // Both texts end in the same 11 bytes, "-ends-in-11", so lanes 2 and 3 agree while lanes 0 and
    // 1, which see the whole text, differ.
    const NRVGuid a = Hash("first prefix-ends-in-11");
    const NRVGuid b = Hash("x-ends-in-11");
    EXPECT_EQ(a.value[2], b.value[2]);  // same last 11 bytes
    EXPECT_EQ(a.value[3], b.value[3]);
    EXPECT_NE(a.value[0], b.value[0]);
    EXPECT_NE(a.value[1], b.value[1]);
    // These share only their last 8 bytes, "ABCDEFGH": lane 3 agrees, lane 2 reaches back further
    // and differs.
    const NRVGuid c = Hash("12345678ABCDEFGH");
    const NRVGuid d = Hash("zzABCDEFGH");
    EXPECT_EQ(c.value[3], d.value[3]);  // same last 8 bytes
    EXPECT_NE(c.value[2], d.value[2]);
}

TEST(DeviceIdentifiers, DeviceInfoText) {
    struct Case {
        const char* vendor;
        const char* model;
        uint32_t serial;
        std::string text;
    };
    const Case cases[] = {
        {"Norvalis", "K2-100", 0x1234ABCD, "Norvalis&K2-100&1234abcd"},
        {"V", "M", 0, "V&M&0"},
        {"V", "M", 0xFFFFFFFF, "V&M&ffffffff"},
        {"", "", 16, "&&10"},
        {"\xC3\xA9t\xC3\xA9", "M", 1, "\xC3\xA9t\xC3\xA9&M&1"},
    };
    for (const auto& c : cases) {
        NRVGuid guid;
        EXPECT_EQ(GenerateGuidFromDeviceInfo(c.vendor, c.model, c.serial, &guid), ErrorType::Ok);
        EXPECT_EQ(guid, Hash(c.text)) << c.text;
    }
}

TEST(DeviceIdentifiers, WordsTextHasNoSeparator) {
    NRVGuid a;
    NRVGuid b;
    // Each word is written in hex with nothing between them, so 0, 1, 23, 4 and 0, 12, 3, 4 both
    // make "01234" and collide.
    EXPECT_EQ(GenerateGuidFromWords(0, 0x1, 0x23, 0x4, &a), ErrorType::Ok);
    EXPECT_EQ(GenerateGuidFromWords(0, 0x12, 0x3, 0x4, &b), ErrorType::Ok);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Hash("01234"));
    NRVGuid event;
    // 0xABC gives "abc", 0 gives "0", and 0xFFFFFFFF all eight digits.
    EXPECT_EQ(GenerateGuidFromWords(1, 0xABC, 0, 0xFFFFFFFF, &event), ErrorType::Ok);
    EXPECT_EQ(event, Hash("1abc0ffffffff"));
}

TEST(DeviceIdentifiers, SameCameraSameIdentifier) {
    NRVGuid first;
    NRVGuid second;
    // The results are not checked here; only the identifiers are compared, and one serial step
    // changes them.
    GenerateGuidFromDeviceInfo("Norvalis", "K2", 77, &first);
    GenerateGuidFromDeviceInfo("Norvalis", "K2", 77, &second);
    EXPECT_EQ(first, second);
    GenerateGuidFromDeviceInfo("Norvalis", "K2", 78, &second);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace Korvex2
