// Trigger against the virtual camera: inquiry and mode decoding, the written TRIGGER_MODE, the
// source pin switched to input (and refused when fixed), the software trigger, the error texts.
#include "library/blocks/Trigger.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// Fixture running a Trigger block against the virtual camera.
class TriggerTest : public kx2test::BlockTest<Trigger> {};

TEST_F(TriggerTest, InquiryDecodes) {
    // All six flags and both masks are decoded from this one word. The test expects sourceMask 8
    // and modeMask 3 from the set bits listed.
    regs.Set(Trigger::kTriggerInq, 0x8F810003);  // bits 31, 27-23, 16, 1, 0
    TriggerModeInfo info{};
    ASSERT_EQ(block.GetTriggerModeInfo(&info), ErrorType::Ok);
    EXPECT_TRUE(info.present && info.readOutSupported && info.onOffSupported &&
                info.polaritySupported && info.valueReadable && info.softwareTriggerSupported);
    EXPECT_EQ(info.sourceMask, 8u);
    EXPECT_EQ(info.modeMask, 3u);
}

TEST_F(TriggerTest, ModeDecodes) {
    // Bits 23-21 hold 7 (the source) and bits 19-16 hold 3 (the mode). Bits 15-12 are all set, but
    // the parameter is only bits 11-0, so 0x0AB.
    regs.Set(Trigger::kTriggerModeRegister,
             0x83E3F0AB);  // on, polarity 1, source 7, mode 3, bit 20
    TriggerMode mode{};
    ASSERT_EQ(block.GetTriggerMode(&mode), ErrorType::Ok);
    EXPECT_TRUE(mode.onOff);
    EXPECT_EQ(mode.polarity, 1u);
    EXPECT_EQ(mode.source, 7u);
    EXPECT_EQ(mode.mode, 3u);
    EXPECT_EQ(mode.parameter, 0x0ABu);
}

// In the fourth case, polarity 3 sets only bit 24, source 7 fills bits 23-21 and mode 15 fills
// bits 19-16, giving 0x83EF0FFF.
TEST_F(TriggerTest, SetWritesFieldsAndKeepsTheOthers) {
    const struct {
        uint32_t old;
        TriggerMode mode;
        uint32_t written;
    } cases[] = {
        {0x80000000, {true, 1, 2, 1, 0x10}, 0x83410010},
        // parameter and mode are cut to their widths; bits 30-26, 20, 15-12 stay as read.
        {0xFC10F000, {false, 0, 0, 0x13, 0x1234}, 0xFC13F234},
        {0x83FFFFFF, {false, 0, 0, 0, 0}, 0x8010F000},
        {0x80000000, {true, 3, 7, 15, 0xFFF}, 0x83EF0FFF},  // polarity: bit 0 only
    };
    for (const auto& c : cases) {
        regs.Set(Trigger::kTriggerModeRegister, c.old);
        ASSERT_EQ(block.SetTriggerMode(&c.mode, false), ErrorType::Ok);
        // The virtual camera keeps its presence bit; the rest is what was written.
        EXPECT_EQ(regs.Get(Trigger::kTriggerModeRegister), c.written) << std::hex << c.old;
    }
}

TEST_F(TriggerTest, SourcePinBecomesAnInput) {
    // Source 2 is pin 2, bit 29 of the direction register; clearing it turns 0xF0000000 into
    // 0xD0000000.
    regs.Set(Trigger::kPioDirection, 0xF0000000);  // pins 0-3 outputs
    TriggerMode mode{true, 0, 2, 0, 0};
    ASSERT_EQ(block.SetTriggerMode(&mode, false), ErrorType::Ok);
    EXPECT_EQ(regs.Get(Trigger::kPioDirection), 0xD0000000u);
}

TEST_F(TriggerTest, PinFixedAsOutputRefusesAndLeavesTheMode) {
    // Pin 2 cannot become an input, and the pin is switched before the mode register, so the mode
    // register is never written.
    regs.SetPinsFixedAsOutputs(0x20000000);  // pin 2
    regs.Set(Trigger::kPioDirection, 0x20000000);
    regs.Set(Trigger::kTriggerModeRegister, 0x80000000);
    ClearLog();
    TriggerMode mode{true, 0, 2, 0, 0};
    ExpectError(block.SetTriggerMode(&mode, false), ErrorType::TriggerFailed,
                "Failed to set GPIO pin direction. Pin may be optoisolated.");
    EXPECT_EQ(Writes(Trigger::kTriggerModeRegister), 0u);
    EXPECT_EQ(regs.Get(Trigger::kTriggerModeRegister), 0x80000000u);
}

TEST_F(TriggerTest, AbsentTrigger) {
    // With bit 31 clear, the trigger is absent and info is cleared. The mode read also clears its
    // record, and the set fails with Failed rather than NotPresent.
    regs.Set(Trigger::kTriggerInq, 0x0FFFFFFF);
    TriggerModeInfo info;
    info.present = true;
    info.modeMask = 7;
    ExpectError(block.GetTriggerModeInfo(&info), ErrorType::NotPresent,
                "Trigger functionality is not present.");
    EXPECT_FALSE(info.present);
    EXPECT_EQ(info.modeMask, 0u);

    regs.Set(Trigger::kTriggerModeRegister, 0x03FFFFFF);
    TriggerMode mode{true, 1, 1, 1, 1};
    ExpectError(block.GetTriggerMode(&mode), ErrorType::NotPresent,
                "Trigger functionality is not present.");
    EXPECT_FALSE(mode.onOff);
    EXPECT_EQ(mode.parameter, 0u);
    ClearLog();
    TriggerMode wanted{true, 0, 0, 0, 0};
    ExpectError(block.SetTriggerMode(&wanted, false), ErrorType::Failed,
                "Trigger functionality is not present.");
    EXPECT_EQ(AllWrites(), 0u);
}

// A null record is checked before broadcast, and broadcast before any register access. A source of
// 8 or more does not fit bits 23-21.
TEST_F(TriggerTest, ArgumentChecksComeFirst) {
    ExpectError(block.SetTriggerMode(nullptr, true), ErrorType::InvalidParameter,
                "Invalid trigger mode parameter.");
    TriggerMode mode{};
    ExpectError(block.SetTriggerMode(&mode, true), ErrorType::NotImplemented,
                "Broadcast is not implemented.");
    ExpectError(block.WriteSoftwareTrigger(true), ErrorType::NotImplemented,
                "Broadcast is not implemented.");
    ExpectError(block.GetTriggerModeInfo(nullptr), ErrorType::InvalidParameter,
                "Invalid trigger mode information parameter.");
    ExpectError(block.GetTriggerMode(nullptr), ErrorType::InvalidParameter,
                "Invalid trigger mode parameter.");
    // A source beyond the three-bit field would name another pin: refused, never shifted.
    for (uint32_t source : {8u, 31u, 32u, 0xFFFFFFFFu}) {
        mode.source = source;
        ExpectError(block.SetTriggerMode(&mode, false), ErrorType::InvalidParameter,
                    "Invalid trigger source.");
    }
    EXPECT_EQ(AllAccesses(), 0u);
}

// Each software trigger is a single write counted by the camera; the inquiry register is not
// consulted.
TEST_F(TriggerTest, SoftwareTriggerFires) {
    ASSERT_EQ(block.WriteSoftwareTrigger(false), ErrorType::Ok);
    ASSERT_EQ(block.WriteSoftwareTrigger(false), ErrorType::Ok);
    EXPECT_EQ(regs.SoftwareTriggerCount(), 2u);
    EXPECT_EQ(Reads(Trigger::kTriggerInq), 0u);
}

TEST_F(TriggerTest, RegisterFailures) {
    const struct {
        uint32_t failed;
        ErrorType type;
        const char* text;
    } cases[] = {
        {Trigger::kTriggerModeRegister, ErrorType::RegisterReadFailed,
         "Failed to read trigger mode register."},
        {Trigger::kPioDirection, ErrorType::RegisterReadFailed,
         "Failed to read GPIO pin direction."},
    };
    // Both reads come before any write, so failing either one stops the set with a read error
    // whose cause is the low-level failure.
    for (const auto& c : cases) {
        model.ClearFaults();
        regs.Fail(c.failed);
        TriggerMode mode{true, 0, 0, 0, 0};
        Error e = block.SetTriggerMode(&mode, false);
        ExpectError(e, c.type, c.text);
        EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);
    }
    model.ClearFaults();
    hw->FailWritesTo(regs.Address(Trigger::kPioDirection));
    TriggerMode mode{true, 0, 0, 0, 0};
    ExpectError(block.SetTriggerMode(&mode, false), ErrorType::RegisterWriteFailed,
                "Failed to write GPIO pin direction.");

    model.ClearFaults();
    // A failed inquiry read still clears the caller's present flag.
    regs.Fail(Trigger::kTriggerInq);
    TriggerModeInfo info;
    info.present = true;
    ExpectError(block.GetTriggerModeInfo(&info), ErrorType::RegisterReadFailed,
                "Failed to read trigger inquiry register.");
    EXPECT_FALSE(info.present);
}

TEST_F(TriggerTest, FailedModeWriteLeavesPinAnInput) {
    // Pin 0 starts as an output; it is made an input before the mode write, so a failed mode write
    // leaves the direction register at 0.
    regs.Set(Trigger::kPioDirection, 0x80000000);
    hw->FailWritesTo(regs.Address(Trigger::kTriggerModeRegister));
    TriggerMode mode{true, 0, 0, 0, 0};
    ExpectError(block.SetTriggerMode(&mode, false), ErrorType::RegisterWriteFailed,
                "Failed to write trigger mode register.");
    EXPECT_EQ(regs.Get(Trigger::kPioDirection), 0u);
}

TEST_F(TriggerTest, DetachedSoftwareTriggerCarriesConnectionError) {
    // Without an interface, the software-trigger write carries NotConnected as its cause.
    block.DetachInterface();
    Error e = block.WriteSoftwareTrigger(false);
    ExpectError(e, ErrorType::RegisterWriteFailed, "Failed to write software trigger register.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::NotConnected);
}

}  // namespace
