// Strobe against the virtual camera: the millisecond conversions in single precision, locating a
// source, the written STROBE_n_CNT, the pin made an output (and refused when fixed as input),
// and the checks that keep the pin untouched when the setting is refused.
#include <cmath>
#include <limits>

#include "library/blocks/Strobe.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// kCnt0 is source 0's control register; source n's is 4n bytes above it (source 1 at 0x1504). kPio
// is the pin-direction register, which has one bit per pin starting at bit 31.
class StrobeTest : public kx2test::BlockTest<Strobe> {
  protected:
    static constexpr uint32_t kCnt0 = 0x1500;
    static constexpr uint32_t kPio = Strobe::kPioDirection;
};

// The expected values are fixed pairs. In the millisecond-to-raw direction, 0.078 ms gives 0x50,
// and a negative time such as -2 ms becomes 0 instead of failing.
TEST(StrobeConversion, TableCasesBothWays) {
    const struct {
        uint32_t raw;
        float ms;
    } toMs[] = {{0, 0.0f}, {40, 0.039f}, {0x500, 1.5f}, {0x800, 4.0f}, {0xFFF, 63.93f}};
    for (const auto& c : toMs) {
        float ms = -1.0f;
        ASSERT_EQ(Strobe::RawToMilliseconds(c.raw, &ms), ErrorType::Ok);
        EXPECT_FLOAT_EQ(ms, c.ms) << c.raw;
    }
    const struct {
        float ms;
        uint32_t raw;
    } toRaw[] = {{1.5f, 0x500}, {4.0f, 0x800}, {0.078f, 0x50}, {63.93f, 0xFFF}, {-2.0f, 0}};
    for (const auto& c : toRaw) {
        uint32_t raw = 0xDEAD;
        ASSERT_EQ(Strobe::MillisecondsToRaw(c.ms, &raw), ErrorType::Ok);
        EXPECT_EQ(raw, c.raw) << c.ms;
    }
    float ms;
    uint32_t raw;
    // 0x1000 is one past the twelve-bit field, and 63.94 ms is just above the 63.93 ms that 0xFFF
    // gives. NaN fails with a different type and text from the out-of-range cases.
    ExpectError(Strobe::RawToMilliseconds(0x1000, &ms), ErrorType::InvalidParameter,
                "Invalid value parameter.");
    ExpectError(Strobe::MillisecondsToRaw(63.94f, &raw), ErrorType::InvalidParameter,
                "Invalid value parameter.");
    ExpectError(Strobe::MillisecondsToRaw(std::numeric_limits<float>::quiet_NaN(), &raw),
                ErrorType::Failed, "Could not find value.");
}

// All 4096 raw values must come back as themselves or one less, because the reverse conversion
// truncates; exactly 225 of them land one below.
TEST(StrobeConversion, RoundTripTruncatesAtMostOneStep) {
    int below = 0;
    for (uint32_t r = 0; r <= 0xFFF; ++r) {
        float ms;
        uint32_t back;
        ASSERT_EQ(Strobe::RawToMilliseconds(r, &ms), ErrorType::Ok);
        ASSERT_EQ(Strobe::MillisecondsToRaw(ms, &back), ErrorType::Ok);
        ASSERT_TRUE(back == r || back + 1 == r) << r << " -> " << back;
        below += back + 1 == r ? 1 : 0;
    }
    // Single-precision arithmetic truncated toward zero gives exactly these.
    EXPECT_EQ(below, 225);
}

TEST_F(StrobeTest, InfoOfAPresentSource) {
    // The inquiry's top byte 0x8E sets bits 31, 27, 26 and 25: present, readout, on/off and
    // polarity. The range fields hold 0x400 (1.0 ms) in bits 23:12 and 0x800 (4.0 ms) in bits
    // 11:0.
    regs.SetStrobe(1, 0x8E000000 | (0x400 << 12) | 0x800, 0x80000000);
    StrobeInfo info{};
    info.source = 1;
    ASSERT_EQ(block.GetStrobeInfo(&info), ErrorType::Ok);
    EXPECT_TRUE(info.present && info.readOutSupported && info.onOffSupported &&
                info.polaritySupported);
    EXPECT_FLOAT_EQ(info.minValue, 1.0f);
    EXPECT_FLOAT_EQ(info.maxValue, 4.0f);
    EXPECT_EQ(info.source, 1u);
}

TEST_F(StrobeTest, CameraWithoutStrobes) {
    // Without the strobe option, the info is fully cleared. GetStrobeControl also clears onOff and
    // delay even though it returns NotSupported.
    regs.SetStrobeOption(false);
    StrobeInfo info{0, true, true, true, true, 5.0f, 6.0f};
    ASSERT_EQ(block.GetStrobeInfo(&info), ErrorType::Ok);
    EXPECT_FALSE(info.present || info.readOutSupported || info.onOffSupported ||
                 info.polaritySupported);
    EXPECT_EQ(info.minValue, 0.0f);
    EXPECT_EQ(info.maxValue, 0.0f);
    StrobeControl control{0, true, 1, 2.0f, 3.0f};
    ExpectError(block.GetStrobeControl(&control), ErrorType::NotSupported, "Strobe not supported.");
    EXPECT_FALSE(control.onOff);
    EXPECT_EQ(control.delay, 0.0f);
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::NotSupported,
                "Strobe not supported.");
}

TEST_F(StrobeTest, SourceWithoutStrobeKeepsTheCallersFields) {
    // Source n is bit 31 - n, so 0xD0000000 has sources 0, 1 and 3. For an absent source only
    // present is cleared, and the caller's other fields are kept.
    regs.SetStrobeSources(0xD0000000);  // source 2 (bit 29) absent
    StrobeInfo info{2, true, true, false, true, 7.0f, 8.0f};
    ASSERT_EQ(block.GetStrobeInfo(&info), ErrorType::Ok);
    EXPECT_FALSE(info.present);
    EXPECT_TRUE(info.readOutSupported);
    EXPECT_EQ(info.minValue, 7.0f);
    EXPECT_EQ(info.maxValue, 8.0f);
    StrobeControl control{2, false, 0, 0.0f, 0.0f};
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::NotSupported,
                "Strobe not supported.");
}

TEST_F(StrobeTest, ArgumentChecks) {
    // Source 4 lies past 0 to 3; present is cleared but the source number is left as given.
    StrobeInfo info{4, true, true, true, true, 1.0f, 1.0f};
    ExpectError(block.GetStrobeInfo(&info), ErrorType::InvalidParameter, "Invalid source.");
    EXPECT_FALSE(info.present);
    EXPECT_EQ(info.source, 4u);
    StrobeControl control{4, true, 1, 1.0f, 1.0f};
    ExpectError(block.GetStrobeControl(&control), ErrorType::InvalidParameter, "Invalid source.");
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::InvalidParameter,
                "Invalid source.");
    control.source = 0;
    // A valid source with the broadcast flag set fails as not implemented.
    ExpectError(block.SetStrobeControl(&control, true), ErrorType::NotImplemented,
                "Invalid broadcast flag.");
    // All three null cases report "strobeInfo", even the two control calls, and no register is
    // touched by any argument check.
    for (Error e : {block.GetStrobeInfo(nullptr), block.GetStrobeControl(nullptr),
                    block.SetStrobeControl(nullptr, false)}) {
        ExpectError(e, ErrorType::InvalidParameter, "Invalid strobeInfo parameter.");
    }
    EXPECT_EQ(AllAccesses(), 0u);
}

TEST_F(StrobeTest, SetComposesTheControlRegister) {
    // Source 0's inquiry allows up to 0xFFF. The written control word is the presence bit, bit 25
    // (on) and bit 24 (polarity 1), with the delay 0x400 (1.0 ms) in bits 23:12 and the duration
    // 0x600 (2.0 ms) in bits 11:0. Bit 31 of kPio makes pin 0 an output.
    regs.SetStrobe(0, 0x8E000FFF, 0x80000000);
    StrobeControl control{0, true, 1, 1.0f, 2.0f};
    ASSERT_EQ(block.SetStrobeControl(&control, false), ErrorType::Ok);
    EXPECT_EQ(regs.Get(kCnt0), 0x80000000u | 0x03000000u | (0x400u << 12) | 0x600u);
    EXPECT_EQ(regs.Get(kPio) & 0x80000000u, 0x80000000u);

    StrobeControl back{0, false, 0, 0.0f, 0.0f};
    ASSERT_EQ(block.GetStrobeControl(&back), ErrorType::Ok);
    EXPECT_TRUE(back.onOff);
    EXPECT_EQ(back.polarity, 1u);
    EXPECT_FLOAT_EQ(back.delay, 1.0f);
    EXPECT_FLOAT_EQ(back.duration, 2.0f);
}

TEST_F(StrobeTest, AbsentControlRegisterIsNotSupported) {
    // Source 3 is reported, but its control register lacks bit 31, so the set fails before the pin
    // direction is touched.
    regs.SetStrobe(3, 0x8E000FFF, 0x00000000);
    StrobeControl control{3, true, 0, 1.0f, 1.0f};
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::NotSupported,
                "Strobe not supported.");
    EXPECT_EQ(Writes(kPio), 0u);
}

TEST_F(StrobeTest, OptoIsolatedPinIsRefused) {
    // Pin 1 (bit 30) cannot become an output; the refusal comes before STROBE_1_CNT at 0x1504 is
    // written, which keeps its presence bit only.
    regs.SetPinsFixedAsInputs(0x40000000);  // pin 1
    ClearLog();
    StrobeControl control{1, true, 0, 1.0f, 1.0f};
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::StrobeFailed,
                "Failed to set GPIO pin direction. Pin may be optoisolated.");
    EXPECT_EQ(Writes(0x1504), 0u);
    EXPECT_EQ(regs.Get(0x1504), 0x80000000u);
}

TEST_F(StrobeTest, RefusedTimesLeaveThePinAndRegisterAlone) {
    // A 100 ms delay is past the range and NaN cannot be converted; each must fail with a real
    // cause and write nothing.
    for (float delay : {100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ClearLog();
        StrobeControl control{0, true, 0, delay, 1.0f};
        Error e = block.SetStrobeControl(&control, false);
        EXPECT_NE(e, ErrorType::Ok);
        EXPECT_NE(e.GetCause().GetType(), ErrorType::Uninitialized);
        EXPECT_EQ(AllWrites(), 0u);
    }
    // A 64 ms duration is just past 63.93 ms; the conversion error is both the outer type and the
    // cause, and neither kPio nor kCnt0 changes.
    StrobeControl control{0, true, 0, 1.0f, 64.0f};
    Error e = block.SetStrobeControl(&control, false);
    ExpectError(e, ErrorType::InvalidParameter, "Invalid value parameter.");
    ExpectError(e.GetCause(), ErrorType::InvalidParameter, "Invalid value parameter.");
    EXPECT_EQ(regs.Get(kPio), 0u);
    EXPECT_EQ(regs.Get(kCnt0), 0x80000000u);
}

TEST_F(StrobeTest, RegisterFailures) {
    // A failed read of any of these four registers gives the same text, and the info is cleared to
    // not-present with a zero max, although it started filled.
    const uint32_t registers[] = {Strobe::kOptFunctionInq, Strobe::kStrobeOutputCsrInq, 0x1300,
                                  0x1400};
    for (uint32_t failed : registers) {
        model.ClearFaults();
        regs.Fail(failed);
        StrobeInfo info{0, true, true, true, true, 1.0f, 1.0f};
        Error e = block.GetStrobeInfo(&info);
        ExpectError(e, ErrorType::RegisterReadFailed, "Failed to read GPIO register.");
        EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);
        EXPECT_FALSE(info.present);
        EXPECT_EQ(info.maxValue, 0.0f);
    }
    model.ClearFaults();
    // The pin-direction register is read before it is written, so a failing read and a failing
    // write give separate texts.
    regs.Fail(kPio);
    StrobeControl control{0, true, 0, 1.0f, 1.0f};
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::RegisterReadFailed,
                "Failed to read GPIO pin direction.");
    model.ClearFaults();
    hw->FailWritesTo(regs.Address(kPio));
    ExpectError(block.SetStrobeControl(&control, false), ErrorType::RegisterWriteFailed,
                "Failed to write GPIO pin direction.");
}

TEST_F(StrobeTest, FailedControlWrite) {
    // Failing only the control register shows its write comes after the pin-direction write and
    // names "Strobe" as the source.
    hw->FailWritesTo(regs.Address(kCnt0));
    StrobeControl control{0, true, 0, 1.0f, 1.0f};
    Error e = block.SetStrobeControl(&control, false);
    ExpectError(e, ErrorType::RegisterWriteFailed, "Failed to write GPIO register.");
    EXPECT_STREQ(e.GetFilename(), "Strobe");
}

}  // namespace
