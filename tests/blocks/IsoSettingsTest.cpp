// Image stream settings against the virtual camera: defaults, the setters' limits, bus speed and
// the ISO_CHANNEL_ISO_SPEED layouts, image notifications by interface and host, bandwidth
// allocation, caller buffers, refusals while streaming, and a detached block failing cleanly.
#include <cstdlib>
#include <cstring>

#include "library/blocks/Iso.h"
#include "tests/blocks/BlockFixture.h"

using namespace Korvex2;
using kx2test::ExpectError;

namespace {

// Exposes the stream fields that the settings write.
class TestIso : public Iso {
  public:
    using Iso::callbackData;
    using Iso::imageCallback;
    using Iso::Iso;
    using Iso::libraryAllocatedBuffers;
    using Iso::streamParams;
    using Iso::userBufferBase;
    // Poses as a running stream (the start belongs to the streaming code).
    void MarkRunning() {
        // Takes stateMutex as the block's own code would; a non-null streamStatus is what makes
        // IsStreaming report true in these tests.
        std::lock_guard<std::mutex> lock(stateMutex);
        streamStatus = std::make_shared<StreamStatus>();
    }
};

// A host reporting the OS kind 11, whose type (2) the stream engine takes for Linux.
HALResult LinuxLikeOs(int32_t* kind, char* text, size_t* length) {
    *kind = 11;
    // The kind is always set; the text is cleared only when a buffer with room is given, and 0
    // reports success.
    if (text != nullptr && *length > 0) text[0] = '\0';
    return 0;
}

class IsoTest : public kx2test::BlockTest<TestIso> {
  protected:
    // The register SetIsoSpeed reads and writes through the fixture's regs.
    static constexpr uint32_t kSpeedRegister = Iso::kIsoChannelIsoSpeed;
};

TEST_F(IsoTest, Defaults) {
    uint32_t count = 0;
    ASSERT_EQ(block.GetNumBuffers(&count), ErrorType::Ok);
    EXPECT_EQ(count, 10u);
    ASSERT_EQ(block.GetNumImageNotifications(&count), ErrorType::Ok);
    EXPECT_EQ(count, 1u);
    int32_t timeout = 0;
    ASSERT_EQ(block.GetGrabTimeout(&timeout), ErrorType::Ok);
    EXPECT_EQ(timeout, -1);
    // Outputs are seeded with values unlike the defaults, so each check shows the getter wrote its
    // output.
    GrabMode mode = GrabMode::QueuedImages;
    ASSERT_EQ(block.GetGrabMode(&mode), ErrorType::Ok);
    EXPECT_EQ(mode, GrabMode::LatestImage);
    BusSpeed speed = BusSpeed::S400;
    ASSERT_EQ(block.GetIsoSpeed(&speed), ErrorType::Ok);
    EXPECT_EQ(speed, BusSpeed::Unknown);
    // Each starts at 1; the default for all three is 0.
    uint32_t rows = 1, cols = 1, bpp = 1;
    PixelFormat format = PixelFormat::Raw8;
    BayerTilePattern tile = BayerTilePattern::RGGB;
    ASSERT_EQ(block.GetImageParameters(&rows, &cols, &bpp, &format, &tile), ErrorType::Ok);
    EXPECT_EQ(rows + cols + bpp, 0u);
    EXPECT_EQ(format, PixelFormat::Mono8);
    EXPECT_EQ(tile, BayerTilePattern::None);
    EXPECT_TRUE(block.libraryAllocatedBuffers);
    EXPECT_FALSE(block.IsStreaming());
}

TEST_F(IsoTest, SetterLimits) {
    // 32768 is the largest accepted size; a refused size leaves the stored one in place, and 0 is
    // accepted.
    ASSERT_EQ(block.SetPacketSize(32768), ErrorType::Ok);
    EXPECT_EQ(block.streamParams.packetSize, 32768u);
    ExpectError(block.SetPacketSize(32769), ErrorType::InvalidParameter, "Invalid packet size.");
    EXPECT_EQ(block.streamParams.packetSize, 32768u);
    ASSERT_EQ(block.SetPacketSize(0), ErrorType::Ok);

    ASSERT_EQ(block.SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    // After a valid mode is set, each refused value must leave it unchanged.
    for (int32_t wrong : {2, 3, -1}) {
        ExpectError(block.SetGrabMode(static_cast<GrabMode>(wrong)), ErrorType::InvalidParameter,
                    "Invalid grabmode parameter.");
    }
    GrabMode mode;
    ASSERT_EQ(block.GetGrabMode(&mode), ErrorType::Ok);
    EXPECT_EQ(mode, GrabMode::QueuedImages);

    // No buffers or no notifications per buffer cannot make a stream.
    ExpectError(block.SetNumBuffers(0), ErrorType::InvalidParameter, "Invalid number of buffers.");
    ExpectError(block.SetNumImageNotifications(0), ErrorType::InvalidParameter,
                "Invalid number of image notifications.");
    // The refused calls leave the count at its default of 10.
    uint32_t count;
    block.GetNumBuffers(&count);
    EXPECT_EQ(count, 10u);
    ASSERT_EQ(block.SetNumBuffers(3), ErrorType::Ok);
    block.GetNumBuffers(&count);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(block.SetBufferSize(640 * 480), ErrorType::Ok);
    EXPECT_EQ(block.streamParams.bufferSize, 640u * 480u);
    ASSERT_EQ(block.SetGrabTimeout(250), ErrorType::Ok);
    int32_t timeout;
    block.GetGrabTimeout(&timeout);
    EXPECT_EQ(timeout, 250);
}

TEST_F(IsoTest, NullOutputs) {
    // Each getter refuses a null output with InvalidParameter.
    ExpectError(block.GetNumBuffers(nullptr), ErrorType::InvalidParameter,
                "Invalid NULL parameter.");
    ExpectError(block.GetNumImageNotifications(nullptr), ErrorType::InvalidParameter,
                "Invalid NULL parameter.");
    ExpectError(block.GetGrabTimeout(nullptr), ErrorType::InvalidParameter,
                "Invalid NULL parameter.");
    ExpectError(block.GetIsoSpeed(nullptr), ErrorType::InvalidParameter, "Invalid NULL parameter.");
    // GetGrabMode reports a null output with its grabmode message rather than the shared one.
    ExpectError(block.GetGrabMode(nullptr), ErrorType::InvalidParameter,
                "Invalid grabmode parameter.");
    uint32_t v;
    PixelFormat f;
    BayerTilePattern t;
    // Only bpp is null, which is enough for the whole call to be refused.
    ExpectError(block.GetImageParameters(&v, &v, nullptr, &f, &t), ErrorType::InvalidParameter,
                "An image parameter is NULL.");
}

TEST_F(IsoTest, SpeedLayouts) {
    // fastest is the interface's top speed, which picks the layout; old is the register before the
    // call, stored the code kept in halSpeed, written the register afterwards.
    const struct {
        BusSpeed speed;
        HALSpeed fastest;
        uint32_t old;
        int32_t stored;
        uint32_t written;
    } cases[] = {
        // A legacy interface: bits 25..24 only, and S800 or faster leaves them 0.
        {BusSpeed::S800, HALSpeed::S400, 0xFFFFFFFF, 3, 0xFCFF7FFF},
        {BusSpeed::S200, HALSpeed::S400, 0x00008000, 1, 0x01000000},
        {BusSpeed::S400, HALSpeed::S400, 0x0000000F, 2, 0x0200000F},
        {BusSpeed::S480, HALSpeed::Usb, 0x00000000, 6, 0x02000000},
        // A 1394b interface: bit 15 and the code in bits 2..0, the other bits as read.
        {BusSpeed::S400, HALSpeed::S800, 0xABCD0007, 2, 0xABCD8002},
        {BusSpeed::S100, HALSpeed::S800, 0x00000005, 0, 0x00008000},
        {BusSpeed::S3200, HALSpeed::S3200, 0x03000000, 5, 0x03008005},
        {BusSpeed::Fastest, HALSpeed::S1600, 0x00000000, 4, 0x00008004},
        {BusSpeed::Fastest, HALSpeed::S200, 0x02000000, 1, 0x01000000},
    };
    // S800 with old 0xFFFFFFFF clears bits 25..24 and bit 15, giving 0xFCFF7FFF; S200 with old
    // 0x00008000 clears bit 15 and puts 1 in bits 25..24, giving 0x01000000. In the 1394b layout,
    // S400 keeps the upper bits of 0xABCD0007, sets bit 15 and replaces 7 with 2, giving
    // 0xABCD8002, and S3200 keeps bits 25..24 of 0x03000000. Fastest uses the interface's top
    // speed: S1600 stores 4, and S200 falls back to the legacy layout and stores 1.
    for (const auto& c : cases) {
        // Both the fastest speed and the old register value are set for each case, so no case
        // depends on the one before.
        hw->fastest = c.fastest;
        regs.Set(kSpeedRegister, c.old);
        ASSERT_EQ(block.SetIsoSpeed(c.speed), ErrorType::Ok) << int(c.speed);
        EXPECT_EQ(block.streamParams.halSpeed, c.stored) << int(c.speed);
        EXPECT_EQ(regs.Get(kSpeedRegister), c.written) << int(c.speed);
    }
}

TEST_F(IsoTest, SpeedRefusals) {
    regs.Set(kSpeedRegister, 0x12345678);
    // Each out-of-range speed is refused.
    for (int32_t wrong : {-1, 7, 10, 12}) {
        ExpectError(block.SetIsoSpeed(static_cast<BusSpeed>(wrong)), ErrorType::InvalidParameter,
                    "Invalid speed parameter.");
    }
    // An unknown fastest speed from the interface makes Fastest fail as an invalid argument.
    hw->fastest = static_cast<HALSpeed>(7);
    ExpectError(block.SetIsoSpeed(BusSpeed::Fastest), ErrorType::InvalidParameter,
                "Invalid speed parameter.");
    // A nonzero status from the fastest-speed query becomes LowLevelFailure.
    hw->fastestStatus = 5;
    ExpectError(block.SetIsoSpeed(BusSpeed::Fastest), ErrorType::LowLevelFailure,
                "Failed to read fastest bus speed.");
    // No refusal stores a code or touches the register: halSpeed keeps its initial -1 and no write
    // was made.
    EXPECT_EQ(block.streamParams.halSpeed, -1);
    EXPECT_EQ(regs.Get(kSpeedRegister), 0x12345678u);
    EXPECT_EQ(Writes(kSpeedRegister), 0u);

    // The code stays stored when the register cannot be reached.
    hw->fastestStatus = 0;
    regs.Fail(kSpeedRegister);
    Error e = block.SetIsoSpeed(BusSpeed::S200);
    EXPECT_EQ(e.GetType(), ErrorType::LowLevelFailure);
    EXPECT_EQ(block.streamParams.halSpeed, 1);
}

TEST_F(IsoTest, SpeedReadBackByInterface) {
    const struct {
        InterfaceType type;
        BusSpeed set;
        BusSpeed read;
    } cases[] = {
        {InterfaceType::Ieee1394, BusSpeed::S800, BusSpeed::S800},
        {InterfaceType::Ieee1394, BusSpeed::S100, BusSpeed::S100},
        {InterfaceType::Ieee1394, BusSpeed::S480, BusSpeed::Unknown},
        {InterfaceType::Usb, BusSpeed::S100, BusSpeed::S480},
        {InterfaceType::GigE, BusSpeed::S400, BusSpeed::Unknown},
    };
    // On IEEE1394 the set speed reads back except S480, which reads Unknown; USB always reads S480
    // and GigE Unknown.
    for (const auto& c : cases) {
        // The same block is reused, so the interface type is taken at call time, not at attach.
        hw->interfaceType = c.type;
        ASSERT_EQ(block.SetIsoSpeed(c.set), ErrorType::Ok);
        BusSpeed read = BusSpeed::Fastest;
        ASSERT_EQ(block.GetIsoSpeed(&read), ErrorType::Ok);
        EXPECT_EQ(read, c.read) << int(c.type) << "/" << int(c.set);
    }
}

TEST_F(IsoTest, ImageNotificationsByInterfaceAndHost) {
    Utilities::SystemQueries linuxLike;
    linuxLike.osDescription = LinuxLikeOs;
    // The GigE case on a Linux-like host gets the Linux refusal, not the IEEE1394-only one, so the
    // host check wins.
    const struct {
        InterfaceType type;
        bool linuxHost;
        uint32_t count;
        const char* refusal;  // null: Ok
        uint32_t stored;
    } cases[] = {
        {InterfaceType::Ieee1394, false, 4, nullptr, 4},
        {InterfaceType::Ieee1394, true, 4,
         "Partial image notifications are not supported on Linux.", 1},
        {InterfaceType::Ieee1394, true, 1, nullptr, 1},
        {InterfaceType::Usb, false, 2,
         "Image notifications > 1 only available for IEEE1394 cameras.", 1},
        {InterfaceType::Usb, false, 1, nullptr, 1},
        {InterfaceType::GigE, true, 3, "Partial image notifications are not supported on Linux.",
         1},
    };
    for (const auto& c : cases) {
        // A fresh block per case, built with the Linux-like queries or the default ones, so no
        // earlier setting carries over.
        std::unique_ptr<TestIso> iso =
            c.linuxHost ? std::make_unique<TestIso>(linuxLike) : std::make_unique<TestIso>();
        kx2test::Attach(*iso, model, c.type);
        Error e = iso->SetNumImageNotifications(c.count);
        // Every refusal leaves the stored count at its default of 1.
        if (c.refusal == nullptr) {
            EXPECT_EQ(e, ErrorType::Ok);
        } else {
            ExpectError(e, ErrorType::InvalidParameter, c.refusal);
        }
        uint32_t stored = 0;
        iso->GetNumImageNotifications(&stored);
        EXPECT_EQ(stored, c.stored) << int(c.type) << " " << c.linuxHost << " " << c.count;
    }
}

TEST_F(IsoTest, BandwidthAllocation) {
    // Each accepted setting reaches the interface in order, recorded as true for On and false for
    // Off.
    ASSERT_EQ(block.SetBandwidthAllocation(BandwidthAllocation::On), ErrorType::Ok);
    ASSERT_EQ(block.SetBandwidthAllocation(BandwidthAllocation::Off), ErrorType::Ok);
    EXPECT_EQ(hw->bandwidthRequests, (std::vector<bool>{true, false}));
    // Unsupported and Unspecified are refused without reaching the interface, as the unchanged
    // count of two requests shows.
    for (auto wrong : {BandwidthAllocation::Unsupported, BandwidthAllocation::Unspecified}) {
        ExpectError(block.SetBandwidthAllocation(wrong), ErrorType::InvalidParameter,
                    "Could not set the bandwidth allocation.");
    }
    EXPECT_EQ(hw->bandwidthRequests.size(), 2u);

    BandwidthAllocation mode = BandwidthAllocation::Unspecified;
    // A set flag reads as On; a kNotSupported status reads as Unsupported yet returns Ok, while
    // setting then fails.
    hw->bandwidthFlag = true;
    ASSERT_EQ(block.GetBandwidthAllocation(&mode), ErrorType::Ok);
    EXPECT_EQ(mode, BandwidthAllocation::On);
    hw->bandwidthStatus = HalStatus::kNotSupported;
    ASSERT_EQ(block.GetBandwidthAllocation(&mode), ErrorType::Ok);
    EXPECT_EQ(mode, BandwidthAllocation::Unsupported);
    ExpectError(block.SetBandwidthAllocation(BandwidthAllocation::On), ErrorType::InvalidParameter,
                "Could not set the bandwidth allocation.");
    // kNotImplemented makes the read itself fail, with the message as the block words it.
    hw->bandwidthStatus = HalStatus::kNotImplemented;
    ExpectError(block.GetBandwidthAllocation(&mode), ErrorType::InvalidParameter,
                "Could set the bandwidth allocation.");
}

TEST_F(IsoTest, UserBuffersAndCallback) {
    std::vector<uint8_t> memory(4096);
    ExpectError(block.SetUserBuffers(nullptr, 1024, 4), ErrorType::InvalidParameter,
                "ppMemBuffers parameter is not set.");
    ExpectError(block.SetUserBuffers(memory.data(), 1024, 0), ErrorType::InvalidParameter,
                "Invalid number of buffers.");
    // Both refusals leave the library-owned buffers in place.
    EXPECT_TRUE(block.libraryAllocatedBuffers);
    // Success stores the base pointer, count and size and clears libraryAllocatedBuffers; 4
    // buffers of 1024 bytes fill the 4096-byte memory exactly.
    ASSERT_EQ(block.SetUserBuffers(memory.data(), 1024, 4), ErrorType::Ok);
    EXPECT_FALSE(block.libraryAllocatedBuffers);
    EXPECT_EQ(block.userBufferBase, memory.data());
    EXPECT_EQ(block.streamParams.numBuffers, 4u);
    EXPECT_EQ(block.streamParams.bufferSize, 1024u);

    int data = 0;
    ImageEventCallback callback = [](Image*, void*) {};
    // The callback and its data pointer are kept as given.
    ASSERT_EQ(block.SetCallback(callback, &data), ErrorType::Ok);
    EXPECT_EQ(block.imageCallback, callback);
    EXPECT_EQ(block.callbackData, &data);
}

TEST_F(IsoTest, RefusalsWhileStreaming) {
    block.MarkRunning();
    EXPECT_TRUE(block.IsStreaming());
    // Image parameters and user buffers are refused once the stream looks running, and the refused
    // buffers leave libraryAllocatedBuffers set.
    ExpectError(block.SetImageParameters(480, 640, 8, PixelFormat::Raw8, BayerTilePattern::RGGB),
                ErrorType::IsochAlreadyStarted, "Cannot change image parameters when streaming.");
    std::vector<uint8_t> memory(64);
    ExpectError(block.SetUserBuffers(memory.data(), 16, 4), ErrorType::IsochAlreadyStarted,
                "Isochronous image transfer has been started.");
    EXPECT_TRUE(block.libraryAllocatedBuffers);
    // The tile still changes for images built afterwards.
    ASSERT_EQ(block.SetBayerTilePattern(BayerTilePattern::GBRG), ErrorType::Ok);
    uint32_t r, c, b;
    PixelFormat f;
    BayerTilePattern t;
    block.GetImageParameters(&r, &c, &b, &f, &t);
    EXPECT_EQ(t, BayerTilePattern::GBRG);
}

TEST_F(IsoTest, StopOnlyOnce) {
    // Stopping with no stream reports IsochNotStarted.
    ExpectError(block.StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
    block.MarkRunning();
    // The interface cannot stop a stream here, so ISO_EN is left alone.
    ExpectError(block.StopIsoStream(), ErrorType::IsochStopFailed,
                "Could not set the ISO register to 0 because no hardware is available.");
    // The failed stop still clears the streaming state, so a second stop reports IsochNotStarted
    // again.
    EXPECT_FALSE(block.IsStreaming());
    ExpectError(block.StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
}

TEST_F(IsoTest, DetachedBlockFailsCleanly) {
    // After detaching, each call that needs the interface returns NotConnected.
    block.DetachInterface();
    EXPECT_FALSE(block.IsStreaming());
    Error e = block.SetNumImageNotifications(2);
    EXPECT_EQ(e.GetType(), ErrorType::NotConnected);
    EXPECT_EQ(block.SetIsoSpeed(BusSpeed::S400).GetType(), ErrorType::NotConnected);
    EXPECT_EQ(block.SetBandwidthAllocation(BandwidthAllocation::On).GetType(),
              ErrorType::NotConnected);
    BandwidthAllocation mode;
    EXPECT_EQ(block.GetBandwidthAllocation(&mode).GetType(), ErrorType::NotConnected);
    BusSpeed speed;
    EXPECT_EQ(block.GetIsoSpeed(&speed).GetType(), ErrorType::NotConnected);
    // StopIsoStream reports IsochNotStarted here rather than NotConnected.
    ExpectError(block.StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
    // Image parameters are stored while disconnected, even by a block that looks running.
    block.MarkRunning();
    ASSERT_EQ(block.SetImageParameters(480, 640, 8, PixelFormat::Raw8, BayerTilePattern::RGGB),
              ErrorType::Ok);
    uint32_t r, c, b;
    PixelFormat f;
    BayerTilePattern t;
    block.GetImageParameters(&r, &c, &b, &f, &t);
    EXPECT_EQ(r, 480u);
    EXPECT_EQ(c, 640u);
    EXPECT_EQ(f, PixelFormat::Raw8);
}

TEST(IsoBufferArray, DeleterFreesOnlyLibraryMemory) {
    uint8_t userMemory[16];
    // The entries come from calloc, so entry 0 starts with userOwned 0 and its malloc'd data
    // belongs to the library; entry 1 is marked user-owned and points at stack memory.
    auto* array = new HALBufferArray;
    array->numBuffers = 2;
    array->entries = static_cast<HALBufferEntry*>(std::calloc(2, sizeof(HALBufferEntry)));
    array->entries[0].data = static_cast<uint8_t*>(std::malloc(64));
    array->entries[1].data = userMemory;
    array->entries[1].userOwned = 1;
    // The deleter runs when the last shared_ptr goes, not at shared.reset(), so the entries stay
    // readable through image.
    std::shared_ptr<HALBufferArray> shared(array, Iso::bufferArrayDeleter);
    std::shared_ptr<HALBufferArray> image = shared;  // an image still showing a buffer
    shared.reset();
    EXPECT_EQ(image->entries[1].data, userMemory);
    image.reset();  // ASan checks what was freed
    // Writing userMemory after the deleter ran shows the user-owned buffer was left alone.
    userMemory[0] = 1;
    EXPECT_EQ(userMemory[0], 1);
}

}  // namespace
