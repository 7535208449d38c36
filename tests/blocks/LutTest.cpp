// Look-up tables against the virtual camera: the LUTData query of both kinds, the maker table
// layout read and written bit for bit, IIDC channel tables, banks, on/off, the order of the
// checks and the error texts.
#include <vector>

#include "library/blocks/LUT.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// Each test fills in maker or iidc, then installs it into the virtual camera through regs. The
// helpers reach the table memory directly with Peek and Poke, so the block's own reads and writes
// can be checked against raw quadlets.
class LutTest : public kx2test::BlockTest<Lut> {
  protected:
    kx2vcam::MakerLutConfig maker;
    kx2vcam::IidcLutConfig iidc;

    // Reads table quadlet number quadlet, counted from the start of the maker table, so quadlet 3
    // is 12 bytes past the table base.
    uint32_t MakerTable(uint32_t quadlet) {
        return model.PeekQuadlet(
            0xFFFF,
            kx2vcam::BlockRegisters::QuadletAddress(maker.tableQuadletOffset) + 4 * quadlet);
    }
    // Seeds table memory without going through the block, so a later block write can be checked
    // for what it changed.
    void PokeMakerTable(uint32_t quadlet, uint32_t value) {
        model.PokeQuadlet(
            0xFFFF, kx2vcam::BlockRegisters::QuadletAddress(maker.tableQuadletOffset) + 4 * quadlet,
            value);
    }
    // Byte address of a channel's first entry. The bank base is firstBankQuadletOffset plus bank
    // times bankStride, in quadlets, and each channel then takes entries quadlets. With 16
    // entries, channel 2 starts 2 × 16 × 4 = 128 bytes into its bank.
    uint32_t IidcChannelAddress(uint32_t bank, uint32_t channel, uint32_t entries) {
        return kx2vcam::BlockRegisters::QuadletAddress(iidc.firstBankQuadletOffset +
                                                       bank * iidc.bankStride) +
               4 * entries * channel;
    }
    // Starts from a value-initialised LUTData and flags any non-Ok result, so a test reads only
    // the returned fields.
    LUTData Query() {
        LUTData data{};
        EXPECT_EQ(block.GetLutData(&data), ErrorType::Ok);
        return data;
    }
};

// A maker table with a channel field of 3 reports three channels in one bank. The input depth
// stays 0, so the entry count comes from the table's own numEntries.
TEST_F(LutTest, MakerQuery) {
    maker.channelField = 3;
    maker.outputBitDepth = 10;
    maker.numEntries = 1024;
    maker.enabled = true;
    regs.InstallMakerLut(maker);
    LUTData data = Query();
    EXPECT_TRUE(data.supported);
    EXPECT_TRUE(data.enabled);
    EXPECT_EQ(data.numBanks, 1u);
    EXPECT_EQ(data.numChannels, 3u);
    EXPECT_EQ(data.inputBitDepth, 0u);
    EXPECT_EQ(data.outputBitDepth, 10u);
    EXPECT_EQ(data.numEntries, 1024u);
}

// For an IIDC table the entry count follows from the input depth, 2 to the power inputBitDepth: 10
// bits gives 1024 entries. Channels and banks are reported as configured.
TEST_F(LutTest, IidcQuery) {
    iidc.inputBitDepth = 10;
    iidc.outputBitDepth = 12;
    iidc.numChannels = 3;
    iidc.numBanks = 4;
    iidc.enabled = true;
    regs.InstallIidcLut(iidc);
    LUTData data = Query();
    EXPECT_TRUE(data.supported && data.enabled);
    EXPECT_EQ(data.numEntries, 1024u);
    EXPECT_EQ(data.numChannels, 3u);
    EXPECT_EQ(data.numBanks, 4u);
    EXPECT_EQ(data.inputBitDepth, 10u);
    EXPECT_EQ(data.outputBitDepth, 12u);
}

// Failing the location register read still lets GetLutData return Ok, but it clears supported,
// which was preset true. The check after ClearFaults covers the other route, a camera with no
// table at all. Either way EnableLut and ReadChannel answer NotSupported, while a null LUTData
// pointer is a parameter error instead.
TEST_F(LutTest, NoLut) {
    regs.Fail(Lut::kLutLocation);
    LUTData data{};
    data.supported = data.enabled = true;
    ASSERT_EQ(block.GetLutData(&data), ErrorType::Ok);
    EXPECT_FALSE(data.supported);
    ExpectError(block.EnableLut(true), ErrorType::NotSupported,
                "LUT is not supported by this camera.");
    model.ClearFaults();
    regs.RemoveLut();
    EXPECT_FALSE(Query().supported);
    unsigned int entries[256];
    ExpectError(block.ReadChannel(0, 0, 256, entries), ErrorType::NotSupported,
                "LUT is not supported by this camera.");
    ExpectError(block.GetLutData(nullptr), ErrorType::InvalidParameter,
                "The LUTData pointer was NULL.");
}

// The three layouts of the maker table, written through the block and checked quadlet by
// quadlet, then read back.
TEST_F(LutTest, MakerLayouts) {
    const struct {
        uint32_t channels, depth;
        uint32_t channel;
        uint32_t entry;
        uint32_t value;
        // In the 3x10 layout channel 0 sits in bits 31-22 and channel 1 in bits 15-6, so 0x155
        // shifted left by 6 gives 0x00005540.
        uint32_t quadlet, expected;  // the table quadlet holding the value, then its contents
    } cases[] = {
        // Three 8-bit channels, back to back: entry 1's channel 0 is bits 7-0 of quadlet 0,
        // its channel 1 bits 31-24 of quadlet 1.
        {3, 8, 0, 1, 0xAB, 0, 0x000000AB},
        {3, 8, 1, 1, 0xCD, 1, 0xCD000000},
        // One 12-bit channel: two entries per quadlet, in bits 31-20 and 15-4.
        {1, 12, 0, 0, 0xABC, 0, 0xABC00000},
        {1, 12, 0, 1, 0x123, 0, 0x00001230},
        // Three 10-bit channels: two quadlets per entry, channel 2 in the second.
        {3, 10, 0, 1, 0x3FF, 2, 0xFFC00000},
        {3, 10, 1, 1, 0x155, 2, 0x00005540},
        {3, 10, 2, 1, 0x2AA, 3, 0xAA800000},
    };
    // Each case reinstalls the table and zeroes 32 quadlets. That covers 16 entries of the widest
    // layout, 3x10, which uses two quadlets per entry.
    for (const auto& c : cases) {
        maker.channelField = c.channels;
        maker.outputBitDepth = c.depth;
        maker.numEntries = 16;
        regs.InstallMakerLut(maker);
        for (uint32_t q = 0; q < 32; ++q) PokeMakerTable(q, 0);
        std::vector<unsigned int> values(16, 0);
        values[c.entry] = c.value;
        // Only one channel of one entry is nonzero, so the expected quadlet holds exactly the
        // shifted value. The read-back must return the whole vector, zeros included.
        ASSERT_EQ(block.WriteChannel(0, c.channel, 16, values.data()), ErrorType::Ok);
        EXPECT_EQ(MakerTable(c.quadlet), c.expected)
            << c.channels << "x" << c.depth << " channel " << c.channel;
        std::vector<unsigned int> back(16, 0xFFFFFFFF);
        ASSERT_EQ(block.ReadChannel(0, c.channel, 16, back.data()), ErrorType::Ok);
        EXPECT_EQ(back, values);
    }
}

// Writing channel 1 of a 3x8 table must change only channel 1's bytes. The table is treated as a
// byte stream in which byte b belongs to channel b % 3.
TEST_F(LutTest, MakerChannelWriteKeepsTheOtherChannels) {
    maker.channelField = 3;
    maker.outputBitDepth = 8;
    maker.numEntries = 8;  // 24 bytes, six quadlets
    regs.InstallMakerLut(maker);
    // Each quadlet gets a distinct seed, so every untouched byte has a known value to compare
    // against.
    for (uint32_t q = 0; q < 6; ++q) PokeMakerTable(q, 0x11223344 + q);
    std::vector<uint32_t> before;
    for (uint32_t q = 0; q < 6; ++q) before.push_back(MakerTable(q));
    std::vector<unsigned int> values(8, 0xEE);
    ASSERT_EQ(block.WriteChannel(0, 1, 8, values.data()), ErrorType::Ok);
    for (uint32_t byte = 0; byte < 24; ++byte) {
        // Bytes go most significant first within a quadlet. Byte index 5 is quadlet 1, byte % 4 ==
        // 1, so the shift is 16.
        const uint32_t shift = 24 - 8 * (byte % 4);
        const uint32_t now = (MakerTable(byte / 4) >> shift) & 0xFF;
        const uint32_t was = (before[byte / 4] >> shift) & 0xFF;
        EXPECT_EQ(now, byte % 3 == 1 ? 0xEEu : was) << byte;
    }
}

// A channel field of 0 is reported as one channel and as enabled, even with the config's enabled
// flag false. Disabling fails, and asking to enable succeeds without any register write.
TEST_F(LutTest, SingleChannelMakerLutIsAlwaysOn) {
    maker.channelField = 0;
    maker.enabled = false;
    regs.InstallMakerLut(maker);
    LUTData data = Query();
    EXPECT_EQ(data.numChannels, 1u);
    EXPECT_TRUE(data.enabled);
    ClearLog();
    ExpectError(block.EnableLut(false), ErrorType::Failed,
                "LUT cannot be disabled on this camera.");
    ASSERT_EQ(block.EnableLut(true), ErrorType::Ok);
    EXPECT_EQ(AllWrites(), 0u);
}

// The installed maker table starts disabled, so EnableLut(false) writes nothing. Enabling sets bit
// 0x02000000 of kLutLoInq. The IIDC half then checks that enable and disable show up in the
// queried state.
TEST_F(LutTest, EnableWritesOnlyAChange) {
    regs.InstallMakerLut(maker);
    ClearLog();
    ASSERT_EQ(block.EnableLut(false), ErrorType::Ok);
    EXPECT_EQ(AllWrites(), 0u);
    ASSERT_EQ(block.EnableLut(true), ErrorType::Ok);
    EXPECT_EQ(regs.Get(Lut::kLutLoInq) & 0x02000000u, 0x02000000u);
    EXPECT_TRUE(Query().enabled);

    regs.InstallIidcLut(iidc);
    ASSERT_EQ(block.EnableLut(true), ErrorType::Ok);
    EXPECT_TRUE(Query().enabled);
    ASSERT_EQ(block.EnableLut(false), ErrorType::Ok);
    EXPECT_FALSE(Query().enabled);
}

// A maker table has only bank 0. It is reported active, readable and writable, while bank 1 is
// neither readable nor writable and cannot be read from.
TEST_F(LutTest, MakerBanks) {
    regs.InstallMakerLut(maker);
    unsigned int bank = 7;
    ASSERT_EQ(block.GetActiveBank(&bank), ErrorType::Ok);
    EXPECT_EQ(bank, 0u);
    bool readable = true, writable = true;
    ASSERT_EQ(block.GetBankStatus(1, &readable, &writable), ErrorType::Ok);
    EXPECT_FALSE(readable || writable);
    ASSERT_EQ(block.GetBankStatus(0, &readable, &writable), ErrorType::Ok);
    EXPECT_TRUE(readable && writable);
    ClearLog();
    // The one bank is always active; any other is refused rather than reported as set.
    ASSERT_EQ(block.SetActiveBank(0), ErrorType::Ok);
    ExpectError(block.SetActiveBank(3), ErrorType::InvalidParameter,
                "The given bank is not valid for the LUT.");
    EXPECT_EQ(AllWrites(), 0u);
    std::vector<unsigned int> entries(256);
    ExpectError(block.ReadChannel(1, 0, 256, entries.data()), ErrorType::InvalidParameter,
                "The requested bank cannot be read from.");
}

// The active IIDC bank lives in the low four bits of the register 8 bytes into the LUT block. The
// refused values include 16 and 17, whose low four bits are 0 and 1, so a write masked into the
// field would have looked valid. No write happens and the field keeps 1.
TEST_F(LutTest, IidcBanks) {
    iidc.numBanks = 2;
    regs.InstallIidcLut(iidc);
    const uint32_t control = kx2vcam::BlockRegisters::QuadletAddress(iidc.blockQuadletOffset) + 8;
    ASSERT_EQ(block.SetActiveBank(1), ErrorType::Ok);
    EXPECT_EQ(model.PeekQuadlet(0xFFFF, control) & 0xF, 1u);
    unsigned int bank = 9;
    ASSERT_EQ(block.GetActiveBank(&bank), ErrorType::Ok);
    EXPECT_EQ(bank, 1u);
    ClearLog();
    for (unsigned int wrong : {2u, 15u, 16u, 17u, 40u}) {
        ExpectError(block.SetActiveBank(wrong), ErrorType::InvalidParameter,
                    "The given bank is not valid for the LUT.");
    }
    EXPECT_EQ(AllWrites(), 0u);
    EXPECT_EQ(model.PeekQuadlet(0xFFFF, control) & 0xF, 1u);

    bool readable = false, writable = false;
    ASSERT_EQ(block.GetBankStatus(1, &readable, &writable), ErrorType::Ok);
    EXPECT_TRUE(readable && writable);
    // Banks from 16 on have no status bits: refused, never shifted.
    for (unsigned int wrong : {16u, 31u, 32u, 100u}) {
        ExpectError(block.GetBankStatus(wrong, &readable, &writable), ErrorType::InvalidParameter,
                    "The given bank is not valid for the LUT.");
        // A refused query clears both outputs, which were left true by the bank 1 query above.
        EXPECT_FALSE(readable || writable);
    }
    ExpectError(block.GetActiveBank(nullptr), ErrorType::InvalidParameter,
                "The bank pointer was NULL.");
    ExpectError(block.GetBankStatus(0, nullptr, &writable), ErrorType::InvalidParameter,
                "The readable or writable pointer was NULL.");
}

// Each IIDC entry is a whole quadlet: values with the top bits set come back unmasked. The
// neighbouring channel 1 stays zero.
TEST_F(LutTest, IidcChannelsTransferWholeQuadlets) {
    iidc.inputBitDepth = 4;  // 16 entries
    iidc.numChannels = 3;
    regs.InstallIidcLut(iidc);
    std::vector<unsigned int> values(16);
    for (uint32_t k = 0; k < 16; ++k) values[k] = 0xA0000000 + k;
    ASSERT_EQ(block.WriteChannel(1, 2, 16, values.data()), ErrorType::Ok);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(model.PeekQuadlet(0xFFFF, IidcChannelAddress(1, 2, 16) + 4 * k), values[k]);
    }
    EXPECT_EQ(model.PeekQuadlet(0xFFFF, IidcChannelAddress(1, 1, 16)), 0u);
    // The array offered holds 17 entries but only the table's 16 are filled. The guard value 7 in
    // the last slot must survive.
    std::vector<unsigned int> back(17, 7);
    ASSERT_EQ(block.ReadChannel(1, 2, 17, back.data()), ErrorType::Ok);
    EXPECT_EQ(std::vector<unsigned int>(back.begin(), back.begin() + 16), values);
    EXPECT_EQ(back[16], 7u);
}

// Null arrays are refused first. Next comes the channel (2 of 2 is out of range), then the bank.
// Bank 3 is not marked by its status bits and fails on read or write permission. Bank 2 is marked
// usable and fails only because the table has two banks, so the status check comes before the
// count check.
TEST_F(LutTest, ChannelChecksInOrder) {
    iidc.inputBitDepth = 10;
    iidc.numChannels = 2;
    iidc.numBanks = 2;
    iidc.bankStatus = 0xE000E000;  // bank 2 marked usable, though the table has two banks
    regs.InstallIidcLut(iidc);
    std::vector<unsigned int> entries(1024);
    ExpectError(block.ReadChannel(0, 0, 1024, nullptr), ErrorType::InvalidParameter,
                "The given array pointer was NULL.");
    ExpectError(block.WriteChannel(0, 0, 1024, nullptr), ErrorType::InvalidParameter,
                "The given array was NULL.");
    ExpectError(block.ReadChannel(0, 2, 1024, entries.data()), ErrorType::InvalidParameter,
                "The requested channel is not available on this camera.");
    ExpectError(block.ReadChannel(2, 0, 1024, entries.data()), ErrorType::InvalidParameter,
                "The given bank is not valid for the LUT.");
    ExpectError(block.WriteChannel(2, 0, 1024, entries.data()), ErrorType::InvalidParameter,
                "The given bank is not valid for the LUT.");
    ExpectError(block.ReadChannel(3, 0, 1024, entries.data()), ErrorType::InvalidParameter,
                "The requested bank cannot be read from.");
    ExpectError(block.WriteChannel(3, 0, 1024, entries.data()), ErrorType::InvalidParameter,
                "The requested bank cannot be written to.");
    // An array one entry short is refused before any transfer.
    ClearLog();
    entries.assign(1024, 5);
    ExpectError(block.ReadChannel(0, 0, 1023, entries.data()), ErrorType::InvalidParameter,
                "The given array is not large enough for the LUT entries.");
    ExpectError(block.WriteChannel(0, 0, 1023, entries.data()), ErrorType::InvalidParameter,
                "The given array is not large enough to fill the LUT entries.");
    EXPECT_EQ(AllWrites(), 0u);
    // Every logged access is a single quadlet, so no block read or write was started. entries[0]
    // keeps its 5.
    for (const auto& record : model.AccessLog()) EXPECT_EQ(record.length, 4u);
    EXPECT_EQ(entries[0], 5u);
}

TEST_F(LutTest, TransferFailures) {
    iidc.inputBitDepth = 4;
    regs.InstallIidcLut(iidc);
    std::vector<unsigned int> values(16, 1);
    // The write is refused at the third quadlet of channel 0. The refusal is reported as a write
    // failure whose cause is the interface's low-level failure.
    hw->FailWritesTo(IidcChannelAddress(0, 0, 16) + 8);
    Error e = block.WriteChannel(0, 0, 16, values.data());
    ExpectError(e, ErrorType::RegisterWriteFailed, "Unable to write the LUT to the camera.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);
    // The hw write refusal stays set after ClearFaults, and the maker half still succeeds in
    // showing a read failure. A model fault at the table start makes the maker write fail on
    // reading. The maker write therefore reads the table before writing it, which is what keeps
    // the other channels intact.
    model.FailAddress(0xFFFF, IidcChannelAddress(0, 0, 16) + 8);
    ExpectError(block.ReadChannel(0, 0, 16, values.data()), ErrorType::RegisterReadFailed,
                "Unable to read the LUT from the camera.");

    model.ClearFaults();
    maker.numEntries = 16;
    regs.InstallMakerLut(maker);
    hw->FailWritesTo(kx2vcam::BlockRegisters::QuadletAddress(maker.tableQuadletOffset));
    ExpectError(block.WriteChannel(0, 0, 16, values.data()), ErrorType::RegisterWriteFailed,
                "Unable to write the LUT entries.");
    model.FailAddress(0xFFFF, kx2vcam::BlockRegisters::QuadletAddress(maker.tableQuadletOffset));
    ExpectError(block.WriteChannel(0, 0, 16, values.data()), ErrorType::RegisterReadFailed,
                "Unable to read in the LUT values.");
    ExpectError(block.ReadChannel(0, 0, 16, values.data()), ErrorType::RegisterReadFailed,
                "Unable to read the LUT from the camera.");
    // The location register is read at the start of ReadChannel, before the table, so failing it
    // gives its own text.
    regs.Fail(Lut::kLutHiInq);
    ExpectError(block.ReadChannel(0, 0, 16, values.data()), ErrorType::RegisterReadFailed,
                "Unable to read the LUT location register.");
}

// An output depth of 0 or 33 is refused as unsupported for both read and write, and nothing is
// written.
TEST_F(LutTest, MakerDepthsOutsideOneTo32AreRefused) {
    maker.outputBitDepth = 0;
    maker.numEntries = 16;
    regs.InstallMakerLut(maker);
    std::vector<unsigned int> values(16);
    ClearLog();
    ExpectError(block.ReadChannel(0, 0, 16, values.data()), ErrorType::NotSupported,
                "The LUT output bit depth is not supported.");
    maker.outputBitDepth = 33;
    regs.InstallMakerLut(maker);
    ExpectError(block.WriteChannel(0, 0, 16, values.data()), ErrorType::NotSupported,
                "The LUT output bit depth is not supported.");
    EXPECT_EQ(AllWrites(), 0u);
}

// Failing the first quadlet of the IIDC LUT block makes GetLutData fail with supported false.
// EnableLut wraps the same error as its cause under a Failed error, and SetActiveBank fails with
// its own text.
TEST_F(LutTest, RegisterReadFailures) {
    regs.InstallIidcLut(iidc);
    model.FailAddress(0xFFFF, kx2vcam::BlockRegisters::QuadletAddress(iidc.blockQuadletOffset));
    LUTData data{};
    Error e = block.GetLutData(&data);
    ExpectError(e, ErrorType::RegisterReadFailed, "Unable to read the LUT register.");
    EXPECT_FALSE(data.supported);
    e = block.EnableLut(true);
    ExpectError(e, ErrorType::Failed, "Unable to verify that LUT is supported.");
    ExpectError(e.GetCause(), ErrorType::RegisterReadFailed, "Unable to read the LUT register.");
    ExpectError(block.SetActiveBank(0), ErrorType::Failed, "Unable to query LUT support.");

    model.ClearFaults();
    // The quadlet 8 bytes in is the LUT_Ctrl register, as the error text names it; the one 4 bytes
    // in is the bank status register, which ReadChannel reads before any transfer.
    model.FailAddress(0xFFFF, kx2vcam::BlockRegisters::QuadletAddress(iidc.blockQuadletOffset) + 8);
    ExpectError(block.GetLutData(&data), ErrorType::RegisterReadFailed,
                "Unable to read the IIDC LUT_Ctrl register.");
    model.ClearFaults();
    model.FailAddress(0xFFFF, kx2vcam::BlockRegisters::QuadletAddress(iidc.blockQuadletOffset) + 4);
    std::vector<unsigned int> values(256);
    e = block.ReadChannel(0, 0, 256, values.data());
    ExpectError(e, ErrorType::RegisterReadFailed, "Unable to read the LUT bank status register.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::RegisterReadFailed);
}

}  // namespace
