// Camera properties against the virtual camera: register choice per type, inquiry decoding,
// absolute values and their scales, white balance, the write paths and the error texts.
#include <cstring>

#include "library/blocks/PropertyManager.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// Fixture running a PropertyManager against the virtual camera; regs, model, hw and the access
// counters it uses are inherited from BlockTest.
class PropertyManagerTest : public kx2test::BlockTest<PropertyManager> {
  protected:
    // Starts from a value-initialised record with only the type set, so any field the block does
    // not fill stays zero.
    PropertyInfo Info(PropertyType type) {
        PropertyInfo info{};
        info.type = type;
        return info;
    }
    // Same as Info but for the value record, so valueA, valueB, absControl and absValue start at
    // zero.
    Property Prop(PropertyType type) {
        Property p{};
        p.type = type;
        return p;
    }
    // A shutter with absolute values at quadlet q (command offset 0x910).
    static constexpr uint32_t kShutterAbsQ = (0xF0F00910u - 0xF0000000u) / 4;
};

// Each entry pins a type to its inquiry offset; the loop also checks that the value register sits
// 0x300 above it and the absolute-offset register 0x200 above, e.g. Shutter 0x51C gives 0x81C and
// 0x71C.
TEST_F(PropertyManagerTest, EachTypeReadsItsOwnInquiryRegister) {
    const struct {
        PropertyType type;
        uint32_t inquiry;
    } cases[] = {
        {PropertyType::Brightness, 0x500},  {PropertyType::WhiteBalance, 0x50C},
        {PropertyType::Shutter, 0x51C},     {PropertyType::Gain, 0x520},
        {PropertyType::Iris, 0x524},        {PropertyType::Temperature, 0x52C},
        {PropertyType::TriggerMode, 0x530}, {PropertyType::TriggerDelay, 0x534},
        {PropertyType::FrameRate, 0x53C},   {PropertyType::Zoom, 0x580},
        {PropertyType::Tilt, 0x588},
    };
    for (const auto& c : cases) {
        // Emptying the log makes front() the first access of this one call, so the check proves
        // the inquiry register is read before anything else.
        ClearLog();
        PropertyInfo info = Info(c.type);
        block.GetPropertyInfo(&info);
        ASSERT_FALSE(model.AccessLog().empty());
        EXPECT_EQ(model.AccessLog().front().address, regs.Address(c.inquiry)) << int(c.type);
        const PropertyEntry* entry = PropertyManager::FindPropertyEntry(c.type);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->valueRegister, c.inquiry + 0x300);
        EXPECT_EQ(entry->absCsrOffsetRegister, c.inquiry + 0x200);
    }
}

TEST_F(PropertyManagerTest, UnknownTypesFailWithoutRegisterAccess) {
    // 18 and -1 are both outside the table; every call must fail before touching a register, and
    // the write path reports "Property" where the reads report "Feature".
    for (int32_t raw : {18, -1}) {
        ClearLog();
        PropertyInfo info = Info(static_cast<PropertyType>(raw));
        ExpectError(block.GetPropertyInfo(&info), ErrorType::Failed, "Feature lookup failed.");
        Property p = Prop(static_cast<PropertyType>(raw));
        ExpectError(block.GetProperty(&p), ErrorType::Failed, "Feature lookup failed.");
        ExpectError(block.SetProperty(&p, false), ErrorType::Failed, "Property lookup failed.");
        EXPECT_EQ(AllAccesses(), 0u);
    }
    // An unknown type gives a null entry rather than a neighbouring one.
    EXPECT_EQ(PropertyManager::FindPropertyEntry(static_cast<PropertyType>(-1)), nullptr);
}

// A null record is refused before the type lookup, with the record's own name in the text.
TEST_F(PropertyManagerTest, NullRecordsAreRefused) {
    ExpectError(block.GetPropertyInfo(nullptr), ErrorType::InvalidParameter,
                "Invalid PropertyInfo parameter.");
    ExpectError(block.GetProperty(nullptr), ErrorType::InvalidParameter,
                "Invalid property parameter.");
    ExpectError(block.SetProperty(nullptr, false), ErrorType::InvalidParameter,
                "Invalid property parameter.");
}

// Only bit 31 (present) is set, so every capability flag is false; min comes from bits 23:12 (16)
// and max from bits 11:0 (4095). The units field is pre-filled with "stale" to show that it is
// cleared when there is no absolute block.
TEST_F(PropertyManagerTest, InquiryWithoutCapabilitiesDecodesRange) {
    regs.SetProperty(0x500, 0x80000000 | (16 << 12) | 4095, 0x80000000);
    PropertyInfo info = Info(PropertyType::Brightness);
    std::strcpy(info.units, "stale");
    ASSERT_EQ(block.GetPropertyInfo(&info), ErrorType::Ok);
    EXPECT_TRUE(info.present);
    EXPECT_FALSE(info.absValSupported || info.onePushSupported || info.readOutSupported ||
                 info.onOffSupported || info.autoSupported || info.manualSupported);
    EXPECT_EQ(info.min, 16u);
    EXPECT_EQ(info.max, 4095u);
    EXPECT_STREQ(info.units, "");
    EXPECT_STREQ(info.unitAbbreviation, "");
}

TEST_F(PropertyManagerTest, AbsoluteRangeIsScaledAndCarriesUnits) {
    // The inquiry's top byte 0xDF sets bits 31, 30 and 28 to 24, which switches on all six
    // capability flags. The camera's block holds seconds (0.001 to 0.066), and they reach the
    // caller as milliseconds: 1 to 66 ms.
    regs.SetProperty(0x51C, 0xDF000000 | (1 << 12) | 1023, 0x80000000);
    regs.SetAbsoluteBlock(0x51C, kShutterAbsQ, 0.001f, 0.066f, 0.005f);
    PropertyInfo info = Info(PropertyType::Shutter);
    ASSERT_EQ(block.GetPropertyInfo(&info), ErrorType::Ok);
    EXPECT_TRUE(info.absValSupported && info.onePushSupported && info.readOutSupported &&
                info.onOffSupported && info.autoSupported && info.manualSupported);
    EXPECT_FLOAT_EQ(info.absMin, 1.0f);
    EXPECT_FLOAT_EQ(info.absMax, 66.0f);
    EXPECT_STREQ(info.units, "Milliseconds");
    EXPECT_STREQ(info.unitAbbreviation, "ms");
}

// The inquiry claims absolute support (bit 30), but the offset register 0x720 holds 0. The info
// call then returns NotPresent, yet still fills present and max, and a plain read succeeds with
// the raw value 12 and an absolute value of 0.
TEST_F(PropertyManagerTest, AbsoluteAvailableWithoutBlock) {
    regs.SetProperty(0x520, 0xC1000000 | 680, 0x80000000 | 12);
    regs.Set(0x720, 0);
    PropertyInfo info = Info(PropertyType::Gain);
    ExpectError(block.GetPropertyInfo(&info), ErrorType::NotPresent,
                "Absolute value CSR offset not supported.");
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.max, 680u);
    Property p = Prop(PropertyType::Gain);
    ASSERT_EQ(block.GetProperty(&p), ErrorType::Ok);
    EXPECT_EQ(p.valueA, 12u);
    EXPECT_EQ(p.absValue, 0.0f);
}

// With Iris gone, the info call and the get/set calls use different texts; the set must not write
// the value register 0x824 (0x524 + 0x300).
TEST_F(PropertyManagerTest, AbsentPropertyTexts) {
    regs.RemoveProperty(0x524);
    PropertyInfo info = Info(PropertyType::Iris);
    ExpectError(block.GetPropertyInfo(&info), ErrorType::NotPresent, "Property is not present.");
    Property p = Prop(PropertyType::Iris);
    ExpectError(block.GetProperty(&p), ErrorType::NotPresent, "Property not present.");
    ExpectError(block.SetProperty(&p, false), ErrorType::NotPresent, "Property not present.");
    EXPECT_EQ(Writes(0x824), 0u);
}

// Bit 30 of the value register turns absControl on. The block's current 0.005 s reads as 5 ms;
// writing 10 ms stores 0.01 s at quadlet 2 of the block and sets bit 30 of 0x81C.
TEST_F(PropertyManagerTest, AbsoluteValuesAreScaledBothWays) {
    // Shutter: seconds in the camera, milliseconds to the caller.
    regs.SetProperty(0x51C, 0xC9000000 | 1023, 0xC0000000 | 77);
    regs.SetAbsoluteBlock(0x51C, kShutterAbsQ, 0.0f, 1.0f, 0.005f);
    Property p = Prop(PropertyType::Shutter);
    ASSERT_EQ(block.GetProperty(&p), ErrorType::Ok);
    EXPECT_TRUE(p.absControl);
    EXPECT_EQ(p.valueA, 77u);
    EXPECT_FLOAT_EQ(p.absValue, 5.0f);
    p.absValue = 10.0f;
    ASSERT_EQ(block.SetProperty(&p, false), ErrorType::Ok);
    EXPECT_FLOAT_EQ(regs.GetAbsolute(kShutterAbsQ, 2), 0.01f);
    EXPECT_EQ(regs.Get(0x81C) & 0x40000000, 0x40000000u);

    // Temperature: hundredths.
    const uint32_t q = (0xF0F009A0u - 0xF0000000u) / 4;
    // Temperature's inquiry has bits 31, 30 and 27; the block's 3000 is divided by 100, giving 30.
    regs.SetProperty(0x52C, 0xC8000000, 0x80000000);
    regs.SetAbsoluteBlock(0x52C, q, 0.0f, 10000.0f, 3000.0f);
    Property t = Prop(PropertyType::Temperature);
    ASSERT_EQ(block.GetProperty(&t), ErrorType::Ok);
    EXPECT_FLOAT_EQ(t.absValue, 30.0f);
}

// The value register packs two twelve-bit values: bits 11:0 give valueA (600) and bits 23:12 give
// valueB (500); bit 25 is onOff. The absolute-offset register 0x70C is given a real block so that
// the zero read count means it was skipped, not empty.
TEST_F(PropertyManagerTest, WhiteBalanceCarriesTwoValuesAndNoAbsolute) {
    regs.SetProperty(0x50C, 0xCF000000 | 1023, 0x82000000 | (500 << 12) | 600);
    regs.Set(0x70C, (0xF0F00990u - 0xF0000000u) / 4);  // an absolute block it must not read
    ClearLog();
    Property p = Prop(PropertyType::WhiteBalance);
    ASSERT_EQ(block.GetProperty(&p), ErrorType::Ok);
    EXPECT_EQ(p.valueA, 600u);
    EXPECT_EQ(p.valueB, 500u);
    EXPECT_TRUE(p.onOff);
    EXPECT_EQ(Reads(0x70C), 0u);

    // 0x1456 masked to twelve bits is 0x456, which lands in bits 23:12; 0x123 goes to bits 11:0
    // and the flag bits are kept.
    p.valueA = 0x123;
    p.valueB = 0x1456;  // only 12 bits are kept
    ASSERT_EQ(block.SetProperty(&p, false), ErrorType::Ok);
    EXPECT_EQ(regs.Get(0x80C), 0x82000000u | (0x456u << 12) | 0x123u);

    // Asking for absolute control on white balance fails before any register is written.
    ClearLog();
    p.absControl = true;
    ExpectError(block.SetProperty(&p, false), ErrorType::NotPresent,
                "Absolute value for white balance is not available.");
    EXPECT_EQ(AllWrites(), 0u);
}

TEST_F(PropertyManagerTest, ManualWriteKeepsReservedBitsAndClearsSecondValue) {
    // 0x800 - 0x300 is Brightness's inquiry offset, named here through its value register. The old
    // value has bits 29:27 set and 0x777 in the second field.
    regs.SetProperty(0x800 - 0x300, 0x8F000000 | 255, 0xB8000000 | (0x777 << 12) | 5);
    Property p = Prop(PropertyType::Brightness);
    p.onOff = true;
    p.autoManualMode = true;
    p.onePush = true;
    p.valueA = 0xFFFF;
    p.valueB = 0x999;
    ASSERT_EQ(block.SetProperty(&p, false), ErrorType::Ok);
    // Bits 29:27 as read, the three flags set, bits 23:12 zero, twelve bits of valueA.
    EXPECT_EQ(regs.Get(0x800), 0xB8000000u | 0x07000000u | 0xFFFu);
}

// The inquiry again claims absolute support while 0x720 holds 0. The test expects two writes to
// 0x820 before the failure, leaving bit 30 set and the old value 33 in place.
TEST_F(PropertyManagerTest, AbsoluteWriteWithoutBlockRewritesControlAndFails) {
    regs.SetProperty(0x520, 0xC1000000 | 680, 0x80000000 | 33);
    regs.Set(0x720, 0);
    ClearLog();
    Property p = Prop(PropertyType::Gain);
    p.absControl = true;
    p.absValue = 3.0f;
    ExpectError(block.SetProperty(&p, false), ErrorType::NotPresent,
                "Property absolute value not supported.");
    EXPECT_EQ(Writes(0x820), 2u);
    EXPECT_EQ(regs.Get(0x820), 0xC0000000u | 33u);
}

// A failed inquiry read wraps the register layer's LowLevelFailure as its cause and names
// "PropertyManager" as the source.
TEST_F(PropertyManagerTest, RegisterFailuresCarryTheirCause) {
    regs.Fail(0x51C);
    PropertyInfo info = Info(PropertyType::Shutter);
    Error e = block.GetPropertyInfo(&info);
    ExpectError(e, ErrorType::RegisterReadFailed, "Failed to read property info register.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);
    EXPECT_STREQ(e.GetFilename(), "PropertyManager");

    // Failing Gain's value register gives a different text for the get and for the read that the
    // set does first.
    regs.Fail(0x820);
    Property p = Prop(PropertyType::Gain);
    ExpectError(block.GetProperty(&p), ErrorType::RegisterReadFailed,
                "Feature register read failed.");
    ExpectError(block.SetProperty(&p, false), ErrorType::RegisterReadFailed,
                "Property read register failed.");

    // An absolute-offset register that cannot be read means "no absolute value" to a read.
    regs.SetProperty(0x500, 0xC9000000 | 255, 0x80000000 | 9);
    // With 0x700 unreadable, the read still succeeds and the absolute value stays 0.
    regs.Fail(0x700);
    Property b = Prop(PropertyType::Brightness);
    ASSERT_EQ(block.GetProperty(&b), ErrorType::Ok);
    EXPECT_EQ(b.absValue, 0.0f);
}

TEST_F(PropertyManagerTest, FailedManualWriteAndDetachedBlock) {
    // 0x818 is the value register the test expects for Gamma; failing writes there makes a manual
    // set fail with the low-level error as its cause.
    hw->FailWritesTo(regs.Address(0x818));
    Property g = Prop(PropertyType::Gamma);
    Error e = block.SetProperty(&g, false);
    ExpectError(e, ErrorType::RegisterWriteFailed, "Failed to write IIDC register.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);

    // After detaching, register reads have no interface, so the read error's cause is NotConnected
    // rather than LowLevelFailure.
    block.DetachInterface();
    Property p = Prop(PropertyType::Shutter);
    e = block.GetProperty(&p);
    ExpectError(e, ErrorType::RegisterReadFailed, "Feature register read failed.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::NotConnected);
}

}  // namespace
