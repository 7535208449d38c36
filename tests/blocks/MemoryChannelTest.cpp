// Memory channels against the virtual camera: channel bounds, loading, the save handshake with
// a save bit that clears late or never, the error texts, and the camera's own side: saved
// settings come back on a load and the reset word restores the default channels.
#include "library/blocks/MemoryChannel.h"
#include "library/foundation/CameraConstants.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// kGain is the register used as a sample camera setting when checking that saved channels restore
// values.
class MemoryChannelTest : public kx2test::BlockTest<MemoryChannel> {
  protected:
    static constexpr uint32_t kGain = 0x820;
    // Writes of the given command registers, in order.
    std::vector<uint32_t> WriteOrder() {
        // Addresses are made relative to regs.Address(0), so entries compare directly with the
        // MemoryChannel register offsets.
        std::vector<uint32_t> order;
        for (const auto& record : model.AccessLog()) {
            if (record.write) order.push_back(record.address - regs.Address(0));
        }
        return order;
    }
};

// The channel count is read from the low four bits of kBasicFuncInq, and the upper bits are set to
// 1 to prove they are ignored. Channels 0 up to the count are accepted: a count of 2 takes channel
// 2 but not 3, and a count of 0 still takes channel 0.
TEST_F(MemoryChannelTest, ChannelBounds) {
    const struct {
        uint32_t count;
        unsigned int channel;
        bool accepted;
    } cases[] = {{2, 0, true}, {2, 1, true},  {2, 2, true},  {2, 3, false},
                 {0, 0, true}, {0, 1, false}, {15, 15, true}};
    for (const auto& c : cases) {
        regs.Set(MemoryChannel::kBasicFuncInq, 0xFFFFFFF0 | c.count);
        unsigned int count = 99;
        ASSERT_EQ(block.GetNumChannels(&count), ErrorType::Ok);
        EXPECT_EQ(count, c.count);
        Error e = block.SetCurrentChannel(c.channel);
        if (c.accepted) {
            EXPECT_EQ(e, ErrorType::Ok) << c.count << "/" << c.channel;
        } else {
            ExpectError(e, ErrorType::InvalidParameter,
                        "The specified channel is not supported by this camera.");
            // Saving applies the same bound with the same text.
            ExpectError(block.SaveToChannel(c.channel), ErrorType::InvalidParameter,
                        "The specified channel is not supported by this camera.");
        }
    }
}

// A load is a single write of kCurMemCh with the channel in the top four bits: 2 becomes
// 0x20000000. The camera then performs one load. GetCurrentChannel reads only those top bits, so
// 0x3000ABCD gives 3.
TEST_F(MemoryChannelTest, LoadWritesTheChannelAndTheCameraLoadsIt) {
    ClearLog();
    ASSERT_EQ(block.SetCurrentChannel(2), ErrorType::Ok);
    EXPECT_EQ(WriteOrder(), std::vector<uint32_t>{MemoryChannel::kCurMemCh});
    EXPECT_EQ(regs.Get(MemoryChannel::kCurMemCh), 0x20000000u);
    EXPECT_EQ(regs.LoadsDone(), 1u);
    unsigned int current = 9;
    ASSERT_EQ(block.GetCurrentChannel(&current), ErrorType::Ok);
    EXPECT_EQ(current, 2u);
    regs.Set(MemoryChannel::kCurMemCh, 0x3000ABCD);
    ASSERT_EQ(block.GetCurrentChannel(&current), ErrorType::Ok);
    EXPECT_EQ(current, 3u);
}

// A save writes the channel to kMemSaveCh first, shifted the same way (1 gives 0x10000000), then
// writes kMemorySave. It then polls kMemorySave until the bit reads clear.
TEST_F(MemoryChannelTest, SaveWaitsForTheBitToClear) {
    regs.SetSaveClearsAfterReads(3);
    ClearLog();
    ASSERT_EQ(block.SaveToChannel(1), ErrorType::Ok);
    EXPECT_EQ(WriteOrder(),
              (std::vector<uint32_t>{MemoryChannel::kMemSaveCh, MemoryChannel::kMemorySave}));
    EXPECT_EQ(regs.Get(MemoryChannel::kMemSaveCh), 0x10000000u);
    EXPECT_EQ(Reads(MemoryChannel::kMemorySave), 4u);  // three set, then the first 0
    EXPECT_EQ(regs.SavesDone(), 1u);
}

// The poll gives up after 500 reads with Failed, and the camera records no completed save.
TEST_F(MemoryChannelTest, SaveBitThatNeverClears) {
    regs.SetSaveClearsAfterReads(-1);
    ClearLog();
    ExpectError(block.SaveToChannel(1), ErrorType::Failed,
                "The memory save bit never self-cleared.");
    EXPECT_EQ(Reads(MemoryChannel::kMemorySave), 500u);
    EXPECT_EQ(regs.SavesDone(), 0u);
}

// Both operations fail while reading the channel count, with the read error passed on as the cause
// and the file name set. Nothing is written, so the bounds check runs before any write.
TEST_F(MemoryChannelTest, CountFailureIsPassedOnAndNothingWritten) {
    regs.Fail(MemoryChannel::kBasicFuncInq);
    for (Error e : {block.SaveToChannel(1), block.SetCurrentChannel(1)}) {
        ExpectError(e, ErrorType::RegisterReadFailed, "Register read failed.");
        ExpectError(e.GetCause(), ErrorType::RegisterReadFailed, "Register read failed.");
        EXPECT_STREQ(e.GetFilename(), "MemoryChannel");
    }
    EXPECT_EQ(AllWrites(), 0u);
}

TEST_F(MemoryChannelTest, ErrorTexts) {
    ExpectError(block.GetNumChannels(nullptr), ErrorType::InvalidParameter,
                "The pNumChannels parameter was NULL.");
    ExpectError(block.GetCurrentChannel(nullptr), ErrorType::InvalidParameter,
                "The pCurrentChannel parameter was NULL.");
    // Fail refuses both reads and writes of kCurMemCh. The read side has its own text, while a
    // load reports a write failure.
    regs.Fail(MemoryChannel::kCurMemCh);
    unsigned int value;
    ExpectError(block.GetCurrentChannel(&value), ErrorType::RegisterReadFailed,
                "Read Register Failure.");
    ExpectError(block.SetCurrentChannel(1), ErrorType::RegisterWriteFailed,
                "Register write failed.");
    regs.Fail(MemoryChannel::kMemorySave);
    ExpectError(block.SaveToChannel(1), ErrorType::RegisterWriteFailed, "Register write failed.");
    model.ClearFaults();
    // Only writes of kMemSaveCh are refused here, so the save fails on its first write.
    hw->FailWritesTo(regs.Address(MemoryChannel::kMemSaveCh));
    ExpectError(block.SaveToChannel(1), ErrorType::RegisterWriteFailed, "Register write failed.");
}

// The write of kMemorySave goes through once, then the first poll read is refused by the
// interface. The failure is reported with a low-level cause.
TEST_F(MemoryChannelTest, SaveReadFailure) {
    hw->FailReadsOf(regs.Address(MemoryChannel::kMemorySave));
    Error e = block.SaveToChannel(1);
    ExpectError(e, ErrorType::RegisterReadFailed, "Register read failed.");
    EXPECT_EQ(e.GetCause().GetType(), ErrorType::LowLevelFailure);
    EXPECT_EQ(Writes(MemoryChannel::kMemorySave), 1u);

    // After the interface is detached the same text comes back, now with a cause chain two deep
    // ending in NotConnected.
    block.DetachInterface();
    e = block.SaveToChannel(1);
    ExpectError(e, ErrorType::RegisterReadFailed, "Register read failed.");
    EXPECT_EQ(e.GetCause().GetCause().GetType(), ErrorType::NotConnected);
}

// Saving copies the live gain into channel 1. Loading channel 1 brings it back, and loading
// channel 0 restores the factory value.
TEST_F(MemoryChannelTest, SavedSettingsComeBackOnLoad) {
    const uint32_t factory = regs.Get(kGain);
    regs.Set(kGain, 0x80000123);
    ASSERT_EQ(block.SaveToChannel(1), ErrorType::Ok);
    EXPECT_EQ(regs.SavedChannel(1, kGain), 0x80000123u);
    regs.Set(kGain, 0x80000001);
    ASSERT_EQ(block.SetCurrentChannel(1), ErrorType::Ok);
    EXPECT_EQ(regs.Get(kGain), 0x80000123u);
    ASSERT_EQ(block.SetCurrentChannel(0), ErrorType::Ok);
    EXPECT_EQ(regs.Get(kGain), factory);
}

// The updater's reset after an update: a plain register write of the reset word.
class ResetWordTest : public ::testing::Test {
  protected:
    // Writes straight to the model, not through the block, and requires the model to accept the
    // write.
    void WriteResetWord(kx2vcam::CameraModel& model, kx2vcam::BlockRegisters& regs,
                        uint32_t offset) {
        ASSERT_EQ(model.WriteQuadlet(0xFFFF, regs.Address(offset), kx2shared::kMonitorArmedWord),
                  kx2vcam::Access::Ok);
    }
};

// The reset word, written to kMemorySave, is recorded, returns channel 2 to the factory value and
// makes channel 0 current.
TEST_F(ResetWordTest, RestoresDefaultChannelsAndIsRecorded) {
    kx2vcam::CameraModel model;
    kx2vcam::BlockRegisters regs(model);
    MemoryChannel block;
    auto hw = kx2test::Attach(block, model);
    const uint32_t factory = regs.Get(0x820);
    regs.Set(0x820, 0x80000222);
    ASSERT_EQ(block.SaveToChannel(2), ErrorType::Ok);
    ASSERT_EQ(block.SetCurrentChannel(2), ErrorType::Ok);

    WriteResetWord(model, regs, MemoryChannel::kMemorySave);
    EXPECT_EQ(regs.ResetWordsReceived(), std::vector<uint32_t>{MemoryChannel::kMemorySave});
    EXPECT_EQ(regs.SavedChannel(2, 0x820), factory);
    unsigned int current = 9;
    ASSERT_EQ(block.GetCurrentChannel(&current), ErrorType::Ok);
    EXPECT_EQ(current, 0u);
    // The reset word is no save: the register reads 0 at once.
    EXPECT_EQ(regs.SavesDone(), 1u);
    EXPECT_EQ(model.PeekQuadlet(0xFFFF, regs.Address(MemoryChannel::kMemorySave)), 0u);

    // Only a GigE camera takes it at 0x1F3C as well.
    WriteResetWord(model, regs, 0x1F3C);
    // The non-GigE camera ignores the word at 0x1F3C, so the record still has one entry.
    EXPECT_EQ(regs.ResetWordsReceived().size(), 1u);
    // A second camera built with gige set records both offsets, in the order written.
    kx2vcam::CameraModel gigeModel;
    kx2vcam::BlockRegistersConfig config;
    config.gige = true;
    kx2vcam::BlockRegisters gigeRegs(gigeModel, config);
    WriteResetWord(gigeModel, gigeRegs, MemoryChannel::kMemorySave);
    WriteResetWord(gigeModel, gigeRegs, 0x1F3C);
    EXPECT_EQ(gigeRegs.ResetWordsReceived(),
              (std::vector<uint32_t>{MemoryChannel::kMemorySave, 0x1F3C}));
}

TEST_F(ResetWordTest, FaultInjectionRefusesTheResetWord) {
    kx2vcam::CameraModel model;
    kx2vcam::BlockRegisters regs(model);
    // With the register failed, the model refuses the reset word and records nothing.
    regs.Fail(0x618);
    EXPECT_EQ(model.WriteQuadlet(0xFFFF, regs.Address(0x618), kx2shared::kMonitorArmedWord),
              kx2vcam::Access::Refused);
    EXPECT_TRUE(regs.ResetWordsReceived().empty());
}

}  // namespace
