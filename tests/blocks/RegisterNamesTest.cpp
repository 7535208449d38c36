// The register-name table: every entry filled, the named count, and samples of both kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library/blocks/RegisterNames.h"

using namespace Korvex2;

namespace {

// One name per quadlet, so a byte offset divided by 4 is the table index, e.g. 0x830 gives index
// 0x20C.
std::string NameAt(uint32_t offset) { return RegisterNames[offset / 4]; }

// No entry may be null or empty; unnamed quadlets hold "Unknown", and exactly 254 entries carry a
// real name.
TEST(RegisterNames, EveryEntryHoldsAText) {
    size_t named = 0;
    for (size_t i = 0; i < kRegisterNameCount; ++i) {
        ASSERT_NE(RegisterNames[i], nullptr) << i;
        ASSERT_GT(std::strlen(RegisterNames[i]), 0u) << i;
        named += std::strcmp(RegisterNames[i], "Unknown") != 0 ? 1 : 0;
    }
    EXPECT_EQ(named, 254u);
}

TEST(RegisterNames, Samples) {
    const struct {
        uint32_t offset;
        const char* name;
    } cases[] = {
        {0x000, "INITIALIZE"},
        {0x004, "Unknown"},
        {0x35C, "V_CSR_INQ_7_31"},
        {0x490, "Unknown"},
        {0x48C, "STROBE_OUTPUT_CSR_INQ"},
        {0x60C, "ISO_CHANNEL_ISO_SPEED"},
        {0x618, "MEMORY_SAVE"},
        {0x7C4, "ABS_CSR_LO_INQ_17"},
        {0x830, "TRIGGER_MODE"},
        {0x988, "ABS_SATURATION_VAL"},
        {0x11F8, "PIO_DIRECTION"},
        {0x1300, "STROBE_CTRL_INQ"},
        {0x150C, "STROBE_3_CNT"},
        {0x1A40, "LUT_LO_INQ"},
        {0x1F3C, "Unknown"},
        {0x1F7C, "FIRMWARE_STRING_6"},
        {0x2000, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameAt(c.offset), c.name) << std::hex << c.offset;
}

// Each pin owns a 16-byte group starting at 0x1110. Pin 2, for example, has 0x1130 control, 0x1134
// extra and 0x1138 mask, and 0x113C is left unnamed.
TEST(RegisterNames, GpioPinGroups) {
    for (uint32_t pin = 0; pin < 4; ++pin) {
        const uint32_t group = 0x1110 + 0x10 * pin;
        const std::string n = std::to_string(pin);
        EXPECT_EQ(NameAt(group), "GPIO_CTRL_PIN_" + n);
        EXPECT_EQ(NameAt(group + 4), "GPIO_XTRA_PIN_" + n);
        EXPECT_EQ(NameAt(group + 8), "GPIO_STRPAT_MASK_PIN_" + n);
        EXPECT_EQ(NameAt(group + 12), "Unknown");
    }
}

// Calling the initialiser again must leave the same pointer in place, not a new copy of the text.
TEST(RegisterNames, InitialisingAgainChangesNothing) {
    const char* before = RegisterNames[0x830 / 4];
    InitRegisterNames();
    EXPECT_EQ(RegisterNames[0x830 / 4], before);
}

}  // namespace
