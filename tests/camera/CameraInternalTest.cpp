// Tests of the camera implementation base against an in-process virtual camera: the connection
// and generation check, the forwarding shapes, register addressing, the Bayer tile, GPIO pin
// directions, embedded image information, and a camera removed under a reading thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "library/camera/BusMaster.h"
#include "library/camera/CameraInternal.h"
#include "tests/camera/FakeCameraInterface.h"
#include "vcam/CameraModel.h"

namespace Korvex2 {
namespace {

// First serial number NextSerial hands out; each fixture takes the next one, so this value goes to
// whichever test is built first.
constexpr uint32_t kSerial = 0x00C0FFEE;
// Default command register base for Join; Poke and Peek address the model at this base plus an
// offset, so quadlet offsets in these tests are relative to it.
constexpr uint32_t kCommandBase = 0xF0F00000;
constexpr uint32_t kRegisterSpaceBase = 0xF0000000;

// Stands in for Connect and Disconnect, which a derived class supplies: it attaches an
// interface, takes the bus master's current count and sets the connection fields.
class TestCamera : public CameraInternal {
  public:
    Error Connect(const NRVGuid*) override { return ErrorOk(); }
    // Clearing the serial leaves the stored generation in place, so a later check compares it
    // against serial 0's count; CheckAnswersByGenerationFirstThenConnection relies on that to
    // reach both of the check's answers.
    Error Disconnect() override {
        connected_.store(false);
        serialNumber_.store(0);
        return DetachInterface();
    }
    Error StartCapture(ImageEventCallback, void*) override { return ErrorOk(); }

    // Sets up what Connect would leave: the bases, the interface on every block, and a generation
    // taken from the bus master's current count for the serial. A later increment of that serial's
    // count makes the stored generation stale, which is how the tests simulate a camera that left
    // and came back.
    void Join(std::shared_ptr<HardwareInterface> interface, uint32_t serial,
              uint32_t commandBase = kCommandBase) {
        commandRegisterBase_ = commandBase;
        registerSpaceBase_ = kRegisterSpaceBase;
        AttachInterface(std::move(interface), commandBase, kRegisterSpaceBase);
        // Each AcquireInstance here has a matching ReleaseInstance once the count has been read.
        BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
        SetGeneration(busMaster->GetGeneration(serial));
        Singleton<BusMaster>::ReleaseInstance();
        serialNumber_.store(serial);
        connected_.store(true);
    }

    // The blocks in one fixed list, so a test can check that attaching or detaching reached each
    // one.
    std::vector<IOBase*> Blocks() {
        return {ioBase_.get(), propertyManager_.get(), format7_.get(), trigger_.get(),
                strobe_.get(), dcamFormat_.get(),      iso_.get(),     info_.get(),
                lut_.get(),    memoryChannel_.get()};
    }
};

// The bus master's count for a serial number moves as it would when the camera leaves and
// comes back.
void CameraLeavesAndReturns(uint32_t serial) {
    // Two increments per departure and return: a count of n becomes n + 2, so any generation
    // stored before the call no longer matches.
    BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
    busMaster->IncrementGeneration(serial);
    busMaster->IncrementGeneration(serial);
    Singleton<BusMaster>::ReleaseInstance();
}

// Checks that a member wrapped the check's error exactly one level: the outer error is filed under
// CameraInternal, and its cause has the same type and text.
void ExpectWrappedOnce(const Error& error, ErrorType type, const char* description) {
    EXPECT_EQ(error.GetType(), type);
    EXPECT_STREQ(error.GetDescription(), description);
    EXPECT_STREQ(error.GetFilename(), "CameraInternal");
    Error cause = error.GetCause();
    EXPECT_EQ(cause.GetType(), type);
    EXPECT_STREQ(cause.GetDescription(), description);
}

class CameraInternalTest : public ::testing::Test {
  protected:
    // The model gets this test's serial before the interface is built over it.
    void SetUp() override {
        model_.SetSerialNumber(serial_);
        interface_ = std::make_shared<FakeCameraInterface>(model_, InterfaceType::Ieee1394);
    }
    void Join(uint32_t commandBase = kCommandBase) {
        camera_.Join(interface_, serial_, commandBase);
    }
    // Writes straight into the model at kCommandBase plus the offset, without going through the
    // camera object; Peek reads the same way.
    void Poke(uint32_t offset, uint32_t value) {
        model_.PokeQuadlet(0xFFFF, kCommandBase + offset, value);
    }
    uint32_t Peek(uint32_t offset) { return model_.PeekQuadlet(0xFFFF, kCommandBase + offset); }

    // Each test uses its own serial number, so the bus master's counts of other tests do not
    // matter.
    static uint32_t NextSerial() {
        // Static and atomic, so all fixtures share one counter; the post-increment hands out
        // kSerial first, then kSerial + 1, and so on.
        static std::atomic<uint32_t> next{kSerial};
        return next++;
    }

    uint32_t serial_ = NextSerial();
    kx2vcam::CameraModel model_;
    std::shared_ptr<FakeCameraInterface> interface_;
    // Members are destroyed in reverse order, so camera_ and interface_ go before model_, which
    // the interface is built over.
    TestCamera camera_;
};

TEST_F(CameraInternalTest, CheckAnswersByGenerationFirstThenConnection) {
    uint32_t value = 0;
    // Never connected: generation -1 matches no count.
    Error error = camera_.CheckConnection();
    EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
    EXPECT_STREQ(error.GetDescription(), "Generation count is incorrect.");
    // On a never-connected object, ReadRegister fails at the check and wraps its error once,
    // before any register access.
    ExpectWrappedOnce(camera_.ReadRegister(0, &value), ErrorType::InvalidGeneration,
                      "Generation count is incorrect.");

    // Join takes the current count, so the check now passes.
    Join();
    EXPECT_EQ(camera_.CheckConnection().GetType(), ErrorType::Ok);

    // The count moves on by two while connected_ stays true; the read now fails at the generation
    // check, not at the flag.
    CameraLeavesAndReturns(serial_);
    ExpectWrappedOnce(camera_.ReadRegister(0, &value), ErrorType::InvalidGeneration,
                      "Generation count is incorrect.");
    EXPECT_TRUE(camera_.IsConnected()) << "the flag alone, without the check";

    // Connected again at the new count, then disconnected: serial 0 has count 0 here, so a
    // generation of 0 is answered with "not connected", any other with a generation error.
    Join();
    EXPECT_EQ(camera_.CheckConnection().GetType(), ErrorType::Ok);
    camera_.Disconnect();
    EXPECT_EQ(camera_.CheckConnection().GetType(), ErrorType::InvalidGeneration);
    // A generation of 0 now matches serial 0's count, so the check gets past the generation and
    // answers from the cleared connected flag. This shows the generation is tested before the
    // connection.
    camera_.SetGeneration(0);
    ExpectWrappedOnce(camera_.ReadRegister(0, &value), ErrorType::NotConnected,
                      "Camera object is not connected to a camera.");
}

TEST_F(CameraInternalTest, AttachAndDetachReachAllTenBlocks) {
    // The interface is attached without a join, so this only tests how the interface reaches the
    // blocks, not the connection check.
    camera_.AttachInterface(interface_, kCommandBase, kRegisterSpaceBase);
    for (IOBase* block : camera_.Blocks()) EXPECT_EQ(block->GetInterface(), interface_);
    EXPECT_EQ(camera_.DetachInterface().GetType(), ErrorType::Ok);
    for (IOBase* block : camera_.Blocks()) EXPECT_EQ(block->GetInterface(), nullptr);
}

// An interface is attached, so each failure comes from the generation check and not from a missing
// interface. The empty access log at the end shows the check runs before any register traffic.
TEST_F(CameraInternalTest, EveryMemberOfANeverConnectedObjectFailsTheCheckWithoutTraffic) {
    camera_.AttachInterface(interface_, kCommandBase, kRegisterSpaceBase);
    PropertyInfo propertyInfo{};
    Property property{};
    TriggerModeInfo triggerModeInfo{};
    TriggerMode triggerMode{};
    StrobeInfo strobeInfo{};
    StrobeControl strobeControl{};
    LUTData lutData{};
    EmbeddedImageInfo embedded;
    CameraInfo info;
    bool readable = false, writable = false;
    unsigned number = 0;
    unsigned entries[4] = {};
    uint32_t buffer[4] = {};
    // Every pointer argument is non-null, so a parameter check cannot answer before the generation
    // check. GetBayerTilePattern is left out because it answers Ok with None when not connected.
    const std::vector<std::pair<const char*, std::function<Error()>>> members = {
        {"GetPropertyInfo", [&] { return camera_.GetPropertyInfo(&propertyInfo); }},
        {"GetProperty", [&] { return camera_.GetProperty(&property); }},
        {"SetProperty", [&] { return camera_.SetProperty(&property, false); }},
        {"GetTriggerModeInfo", [&] { return camera_.GetTriggerModeInfo(&triggerModeInfo); }},
        {"GetTriggerMode", [&] { return camera_.GetTriggerMode(&triggerMode); }},
        {"SetTriggerMode", [&] { return camera_.SetTriggerMode(&triggerMode, false); }},
        {"FireSoftwareTrigger", [&] { return camera_.FireSoftwareTrigger(false); }},
        {"GetTriggerDelayInfo", [&] { return camera_.GetTriggerDelayInfo(&propertyInfo); }},
        {"GetTriggerDelay", [&] { return camera_.GetTriggerDelay(&property); }},
        {"SetTriggerDelay", [&] { return camera_.SetTriggerDelay(&property, false); }},
        {"GetStrobeInfo", [&] { return camera_.GetStrobeInfo(&strobeInfo); }},
        {"GetStrobeControl", [&] { return camera_.GetStrobeControl(&strobeControl); }},
        {"SetStrobeControl", [&] { return camera_.SetStrobeControl(&strobeControl, false); }},
        {"ReadRegister", [&] { return camera_.ReadRegister(0x100, buffer); }},
        {"WriteRegister", [&] { return camera_.WriteRegister(0x100, 1, false); }},
        {"ReadRegisterBlock", [&] { return camera_.ReadRegisterBlock(0xD001, 0, buffer, 4); }},
        {"WriteRegisterBlock", [&] { return camera_.WriteRegisterBlock(0xD001, 0, buffer, 4); }},
        {"GetLutInfo", [&] { return camera_.GetLutInfo(&lutData); }},
        {"GetLutBankInfo", [&] { return camera_.GetLutBankInfo(0, &readable, &writable); }},
        {"GetActiveLutBank", [&] { return camera_.GetActiveLutBank(&number); }},
        {"SetActiveLutBank", [&] { return camera_.SetActiveLutBank(0); }},
        {"EnableLut", [&] { return camera_.EnableLut(true); }},
        {"GetLutChannel", [&] { return camera_.GetLutChannel(0, 0, 4, entries); }},
        {"SetLutChannel", [&] { return camera_.SetLutChannel(0, 0, 4, entries); }},
        {"GetMemoryChannel", [&] { return camera_.GetMemoryChannel(&number); }},
        {"SaveToMemoryChannel", [&] { return camera_.SaveToMemoryChannel(1); }},
        {"RestoreFromMemoryChannel", [&] { return camera_.RestoreFromMemoryChannel(1); }},
        {"GetMemoryChannelInfo", [&] { return camera_.GetMemoryChannelInfo(&number); }},
        {"StopCapture", [&] { return camera_.StopCapture(); }},
        {"GetCameraInfo", [&] { return camera_.GetCameraInfo(&info); }},
        {"GetGpioPinDirection", [&] { return camera_.GetGpioPinDirection(0, &number); }},
        {"SetGpioPinDirection", [&] { return camera_.SetGpioPinDirection(0, 1, false); }},
        {"GetEmbeddedImageInfo", [&] { return camera_.GetEmbeddedImageInfo(&embedded); }},
        {"SetEmbeddedImageInfo", [&] { return camera_.SetEmbeddedImageInfo(&embedded); }},
    };
    for (const auto& member : members) {
        // Adds the member's name to any failure reported inside this iteration.
        SCOPED_TRACE(member.first);
        Error error = member.second();
        EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
        EXPECT_STREQ(error.GetDescription(), "Generation count is incorrect.");
        // A cause of the same type shows that the check's error was wrapped one level.
        EXPECT_EQ(error.GetCause().GetType(), ErrorType::InvalidGeneration);
    }
    EXPECT_TRUE(model_.AccessLog().empty());
}

// Quadlet reads and writes add their offset to the command base given at join: with kOtherBase,
// offset 0x100 reaches 0xF1230100. Block reads and writes take a full address instead.
TEST_F(CameraInternalTest, QuadletRegistersFollowTheCommandBaseAndBlocksAreAbsolute) {
    constexpr uint32_t kOtherBase = 0xF1230000;
    Join(kOtherBase);
    model_.PokeQuadlet(0xFFFF, kOtherBase + 0x100, 0x12345678);
    uint32_t value = 0;
    ASSERT_EQ(camera_.ReadRegister(0x100, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_EQ(camera_.WriteRegister(0x104, 0xCAFE, false).GetType(), ErrorType::Ok);
    EXPECT_EQ(model_.PeekQuadlet(0xFFFF, kOtherBase + 0x104), 0xCAFEu);

    const uint32_t written[3] = {0x11111111, 0x22222222, 0x33333333};
    // Three quadlets starting at 0x00010000 occupy 0x00010000, 0x00010004 and 0x00010008, so the
    // third value lands at the last of these.
    ASSERT_EQ(camera_.WriteRegisterBlock(0xD001, 0x00010000, written, 3).GetType(), ErrorType::Ok);
    EXPECT_EQ(model_.PeekQuadlet(0xD001, 0x00010008), 0x33333333u);
    uint32_t read[3] = {};
    ASSERT_EQ(camera_.ReadRegisterBlock(0xD001, 0x00010000, read, 3).GetType(), ErrorType::Ok);
    EXPECT_EQ(0, std::memcmp(read, written, sizeof read));
    // A block read at kOtherBase + 0x100 reaches the same register that ReadRegister(0x100) read,
    // which confirms that the quadlet path adds the base.
    ASSERT_EQ(camera_.ReadRegisterBlock(0xFFFF, kOtherBase + 0x100, read, 1).GetType(),
              ErrorType::Ok);
    EXPECT_EQ(read[0], 0x12345678u);
}

TEST_F(CameraInternalTest, BlockFailuresAreWrappedWithTheBlocksText) {
    Join();
    const uint32_t data[2] = {1, 2};
    // Makes the next access fail, so the block write fails at the bus.
    model_.FailNext(1);
    Error error = camera_.WriteRegisterBlock(0xD001, 0, data, 2);
    ExpectWrappedOnce(error, ErrorType::LowLevelFailure,
                      "Block register write failed. Error: 0x1f.");
    // The cause is the block's own error, from IOBase; CameraInternal only adds one level with the
    // same type and text.
    EXPECT_STREQ(error.GetCause().GetFilename(), "IOBase");
}

TEST_F(CameraInternalTest, TriggerDelayMembersUseTheTriggerDelayProperty) {
    Join();
    Property property{};
    property.type = PropertyType::Brightness;
    // GetTriggerDelay overwrites the caller's type with TriggerDelay, whatever was there before.
    camera_.GetTriggerDelay(&property);
    EXPECT_EQ(property.type, PropertyType::TriggerDelay);

    PropertyInfo info{};
    info.type = PropertyType::Brightness;
    camera_.GetTriggerDelayInfo(&info);
    EXPECT_EQ(info.type, PropertyType::TriggerDelay);

    Property setting{};
    setting.type = PropertyType::Gain;
    // Cleared so the loop below sees only the accesses made by SetTriggerDelay.
    model_.ClearAccessLog();
    // The record says Gain, but the write must still go to the trigger delay register at +0x834
    // and never to gain's at +0x820.
    camera_.SetTriggerDelay(&setting, false);
    EXPECT_EQ(setting.type, PropertyType::Gain) << "the caller's record is left as it was";
    // The trigger delay's value register, not the gain's.
    bool touchedDelay = false;
    for (const kx2vcam::AccessRecord& access : model_.AccessLog()) {
        EXPECT_NE(access.address, kCommandBase + 0x820) << "gain";
        if (access.address == kCommandBase + 0x834) touchedDelay = true;
    }
    EXPECT_TRUE(touchedDelay);
}

TEST_F(CameraInternalTest, BayerTileDecodesFourLettersAndNeverFails) {
    struct Case {
        uint32_t letters;
        BayerTilePattern pattern;
    };
    const Case cases[] = {
        {0x52474742, BayerTilePattern::RGGB}, {0x47524247, BayerTilePattern::GRBG},
        {0x47425247, BayerTilePattern::GBRG}, {0x42474752, BayerTilePattern::BGGR},
        {0x59383030, BayerTilePattern::None},  // "Y800", a monochrome camera
        {0x59595959, BayerTilePattern::None},  // "YYYY"
        {0x42474747, BayerTilePattern::None},
    };
    BayerTilePattern pattern = BayerTilePattern::RGGB;
    // Not connected: the call answers Ok with None rather than a check error, while a null output
    // is still refused.
    EXPECT_EQ(camera_.GetBayerTilePattern(&pattern).GetType(), ErrorType::Ok);
    EXPECT_EQ(pattern, BayerTilePattern::None) << "not connected";
    EXPECT_EQ(camera_.GetBayerTilePattern(nullptr).GetType(), ErrorType::InvalidParameter);

    Join();
    for (const Case& c : cases) {
        // Each letter code is put straight into the tile register, then read through the object;
        // any value other than the four tiles maps to None.
        Poke(CameraRegister::kBayerTileMapping, c.letters);
        // Preset to a different pattern, so a call that left the output untouched would fail the
        // None cases.
        pattern = BayerTilePattern::BGGR;
        EXPECT_EQ(camera_.GetBayerTilePattern(&pattern).GetType(), ErrorType::Ok);
        EXPECT_EQ(pattern, c.pattern) << std::hex << c.letters;
    }
    Poke(CameraRegister::kBayerTileMapping, 0x52474742);
    // Once the register read fails, the call still answers Ok, with None.
    model_.FailAddress(0xFFFF, kCommandBase + CameraRegister::kBayerTileMapping);
    EXPECT_EQ(camera_.GetBayerTilePattern(&pattern).GetType(), ErrorType::Ok);
    EXPECT_EQ(pattern, BayerTilePattern::None);
}

TEST_F(CameraInternalTest, CameraInfoRefusesANullRecordBeforeTheCheck) {
    // Refused as an invalid parameter even on a never-connected object, so the null test comes
    // before the generation check.
    Error error = camera_.GetCameraInfo(nullptr);
    EXPECT_EQ(error.GetType(), ErrorType::InvalidParameter);
    EXPECT_STREQ(error.GetDescription(), "Invalid camera info parameter.");
}

TEST_F(CameraInternalTest, GpioPinDirectionsMapPinZeroToTheTopBit) {
    Join();
    // Pin 0 maps to bit 31 and pin 31 to bit 0. With 0x80000001, pins 0 and 31 read 1, and pins 1
    // and 30 read 0.
    Poke(CameraRegister::kPioDirection, 0x80000001);
    unsigned direction = 7;
    struct Read {
        unsigned pin;
        unsigned direction;
    };
    for (Read r : {Read{0, 1}, Read{1, 0}, Read{30, 0}, Read{31, 1}}) {
        ASSERT_EQ(camera_.GetGpioPinDirection(r.pin, &direction).GetType(), ErrorType::Ok);
        EXPECT_EQ(direction, r.direction) << "pin " << r.pin;
    }

    // Setting pin 3 sets bit 28 and keeps the rest: 0x80000001 | 0x10000000 gives 0x90000001.
    // Clearing pin 31 then clears bit 0, giving 0x90000000.
    ASSERT_EQ(camera_.SetGpioPinDirection(3, 1, false).GetType(), ErrorType::Ok);
    EXPECT_EQ(Peek(CameraRegister::kPioDirection), 0x90000001u);
    ASSERT_EQ(camera_.SetGpioPinDirection(31, 0, false).GetType(), ErrorType::Ok);
    EXPECT_EQ(Peek(CameraRegister::kPioDirection), 0x90000000u);

    struct Refusal {
        unsigned pin;
        unsigned direction;
        const char* text;
    };
    model_.ClearAccessLog();
    // A pin of 32 or more is refused with the pin text even when the direction is also bad, so the
    // pin is tested first. Only directions 0 and 1 are accepted.
    for (Refusal r :
         {Refusal{32, 1, "Invalid GPIO pin value."}, Refusal{32, 2, "Invalid GPIO pin value."},
          Refusal{5, 2, "Invalid direction value for GPIO pin."}}) {
        Error error = camera_.SetGpioPinDirection(r.pin, r.direction, false);
        EXPECT_EQ(error.GetType(), ErrorType::InvalidParameter);
        EXPECT_STREQ(error.GetDescription(), r.text);
    }
    EXPECT_EQ(camera_.GetGpioPinDirection(32, &direction).GetType(), ErrorType::InvalidParameter);
    EXPECT_EQ(camera_.GetGpioPinDirection(0, nullptr).GetType(), ErrorType::InvalidParameter);
    EXPECT_TRUE(model_.AccessLog().empty()) << "refusals come before any register access";

    // The setter reads the register before writing it back, so failing the next access makes it
    // report the read text.
    model_.FailNext(1);
    Error error = camera_.SetGpioPinDirection(0, 0, false);
    EXPECT_EQ(error.GetType(), ErrorType::RegisterReadFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to read PIO direction register.");
    // With the register's address failing, the getter reports the same read failure type.
    model_.FailAddress(0xFFFF, kCommandBase + CameraRegister::kPioDirection);
    EXPECT_EQ(camera_.GetGpioPinDirection(0, &direction).GetType(), ErrorType::RegisterReadFailed);
}

TEST_F(CameraInternalTest, GpioWriteFailureHasItsOwnText) {
    Join();
    // The read succeeds, the write back is refused.
    class RefuseWrites : public kx2vcam::Region {
      public:
        kx2vcam::Access Read(uint32_t, uint8_t* bytes, uint32_t length) override {
            std::memset(bytes, 0, length);
            return kx2vcam::Access::Ok;
        }
        kx2vcam::Access Write(uint32_t, const uint8_t*, uint32_t) override {
            return kx2vcam::Access::Refused;
        }
    };
    // The region covers the 4 bytes of the PIO register: the read returns zeros and succeeds, then
    // the write back is refused.
    model_.AddRegion(0xFFFF, kCommandBase + CameraRegister::kPioDirection, 4,
                     std::make_shared<RefuseWrites>());
    Error error = camera_.SetGpioPinDirection(0, 1, false);
    EXPECT_EQ(error.GetType(), ErrorType::RegisterWriteFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to write PIO direction register.");
}

// FRAME_INFO with a mask of implemented bits; accesses can be refused by their number.
class FrameInfoRegion : public kx2vcam::Region {
  public:
    // value_ is the register. Reads serve it most significant byte first. A write keeps its upper
    // bits as written, but of the low ten bits it keeps only those in implemented_, so writing
    // 0x800003FF with implemented 0x15F stores 0x8000015F.
    FrameInfoRegion(uint32_t value, uint32_t implemented)
        : value_(value), implemented_(implemented) {}
    kx2vcam::Access Read(uint32_t, uint8_t* bytes, uint32_t) override {
        // accesses_ counts reads and writes together, starting at 1, so refuseAccess_ = n refuses
        // the n-th access and 0 refuses none.
        if (++accesses_ == refuseAccess_) return kx2vcam::Access::Refused;
        for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value_ >> (24 - 8 * i));
        return kx2vcam::Access::Ok;
    }
    kx2vcam::Access Write(uint32_t, const uint8_t* bytes, uint32_t) override {
        if (++accesses_ == refuseAccess_) return kx2vcam::Access::Refused;
        uint32_t v = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
                     bytes[3];
        value_ = (v & ~0x3FFu) | (v & implemented_ & 0x3FFu);
        return kx2vcam::Access::Ok;
    }
    uint32_t value_;
    uint32_t implemented_;
    int accesses_ = 0;
    int refuseAccess_ = 0;
};

TEST_F(CameraInternalTest, EmbeddedInfoProbeRestoresTheRegister) {
    Join();
    // 0x41 switches on entries 0 and 6; the mask 0x15F marks entries 0 to 4, 6 and 8 as available.
    // The test expects exactly these from the probe.
    auto region = std::make_shared<FrameInfoRegion>(0x80000041, 0x0000015F);
    model_.AddRegion(0xFFFF, kCommandBase + CameraRegister::kFrameInfo, 4, region);
    EmbeddedImageInfo info;
    ASSERT_EQ(camera_.GetEmbeddedImageInfo(&info).GetType(), ErrorType::Ok);
    for (unsigned i = 0; i < EmbeddedImageInfo::kNumEntries; ++i) {
        EXPECT_EQ(info.entries[i].onOff, ((0x41u >> i) & 1) != 0) << i;
        EXPECT_EQ(info.entries[i].available, ((0x15Fu >> i) & 1) != 0) << i;
    }
    // After the probe, the register holds its first value again.
    EXPECT_EQ(region->value_, 0x80000041u);

    // Switching all entries off clears bits 0..9 and keeps bit 31.
    EmbeddedImageInfo off;
    ASSERT_EQ(camera_.SetEmbeddedImageInfo(&off).GetType(), ErrorType::Ok);
    EXPECT_EQ(region->value_, 0x80000000u);
    // A null record is refused by both the setter and the getter.
    EXPECT_EQ(camera_.SetEmbeddedImageInfo(nullptr).GetType(), ErrorType::InvalidParameter);
    EXPECT_EQ(camera_.GetEmbeddedImageInfo(nullptr).GetType(), ErrorType::InvalidParameter);
}

TEST_F(CameraInternalTest, EmbeddedInfoProbeRestoresEvenWhenTheProbeReadFails) {
    Join();
    auto region = std::make_shared<FrameInfoRegion>(0x80000003, 0x3FF);
    region->refuseAccess_ = 3;  // read current, write probe, read probe (refused), restore
    model_.AddRegion(0xFFFF, kCommandBase + CameraRegister::kFrameInfo, 4, region);
    EmbeddedImageInfo info;
    info.entries[5].available = true;
    // The probe read fails, so the call fails, but the first value must still be written back.
    Error error = camera_.GetEmbeddedImageInfo(&info);
    EXPECT_EQ(error.GetType(), ErrorType::LowLevelFailure);
    EXPECT_EQ(region->value_, 0x80000003u) << "the probe value must not stay in the camera";
    // The on/off bits from the first read are already filled in, while the available bits keep
    // what the caller had set.
    EXPECT_TRUE(info.entries[0].onOff);
    EXPECT_TRUE(info.entries[5].available) << "not filled after the failure";
}

TEST_F(CameraInternalTest, StopCaptureWithoutAStreamIsRefused) {
    Join();
    // Joined but with no stream started: the call is refused with its own error, not a check
    // error.
    Error error = camera_.StopCapture();
    EXPECT_EQ(error.GetType(), ErrorType::IsochNotStarted);
    EXPECT_STREQ(error.GetDescription(), "Isoch has not been started.");
}

// A camera that leaves the bus while another thread reads through the object: the reads fail
// cleanly (generation or detached interface) and nothing is used after it was released.
TEST_F(CameraInternalTest, CameraRemovedWhileAnotherThreadReads) {
    Join();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Reads keep running, with their results ignored, until stop is set; the test only needs them
    // to end without hanging.
    auto reader = std::async(std::launch::async, [&] {
        uint32_t value = 0;
        uint32_t block[8];
        while (!stop.load()) {
            camera_.ReadRegister(0x100, &value);
            camera_.ReadRegisterBlock(0xFFFF, kCommandBase, block, 8);
            ++reads;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for one full pass of the reader, up to 5 s, so the removals overlap reading.
    while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 200; ++round) {
        // Each round bumps the count, detaches, drops the test's reference to the old interface
        // and joins again at the new count over a new interface.
        CameraLeavesAndReturns(serial_);
        camera_.Disconnect();
        interface_.reset();  // the bus master lets go of the removed camera's interface
        interface_ = std::make_shared<FakeCameraInterface>(model_, InterfaceType::Ieee1394);
        Join();
    }
    stop.store(true);
    // Once stopped, the reader must finish within 10 s.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace Korvex2
