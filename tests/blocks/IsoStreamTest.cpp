// The image stream engine against a streaming test double: the notification plan, start and stop
// with their failures and undo, retrieval in both grab modes with time-outs, incomplete images,
// frame counters, embedded values and time stamps, partial notifications, callback delivery one
// at a time, buffers handed back exactly once per fill, and images held across a stop.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/blocks/Iso.h"
#include "tests/blocks/FakeStreamInterface.h"

using namespace Korvex2;
using kx2test::FakeStreamInterface;

namespace {

// Checks both the error type and the exact description text. When the type differs it prints the
// description, so a mismatch shows what the stream actually reported.
void ExpectError(const Error& error, ErrorType type, const std::string& text) {
    EXPECT_EQ(error.GetType(), type) << error.GetDescription();
    EXPECT_EQ(std::string(error.GetDescription()), text);
}

// Test subclass that opens up protected state of Iso: the stream parameters and the three
// counters. The counters are read as one snapshot under queueMutex, so a delivery on another
// thread cannot change them between reads.
class TestIso : public Iso {
  public:
    using Iso::Iso;
    using Iso::streamParams;

    // The stream's counters, from its start on.
    struct StreamStatistics {
        // Images discarded because a newer one replaced them before retrieval, as LatestImage mode
        // shows below.
        uint32_t droppedImages = 0;
        // Deliveries that arrived incomplete.
        uint32_t consistencyErrors = 0;
        // Frames missing between two IEEE 1394 frame counters: counters 10 then 13 count 2.
        uint32_t skippedFrames = 0;
    };
    StreamStatistics GetStreamStatistics() {
        std::lock_guard<std::mutex> lock(queueMutex);
        return {droppedImages, consistencyErrors, skippedFrames};
    }
};

// FILETIME of a Unix second, as the hardware layers stamp arrivals.
int64_t FileTimeOf(int64_t unixSeconds, int64_t microseconds = 0) {
    // 11644473600 is the number of seconds from the FILETIME epoch (1601) to the Unix epoch.
    // FILETIME counts 100 ns ticks, so one second is 10000000 ticks and one microsecond is 10.
    // Example: FileTimeOf(7) gives (7 + 11644473600) * 10000000, which the stream turns back into
    // seconds 7.
    return (unixSeconds + 11644473600LL) * 10000000LL + microseconds * 10;
}

// Geometry of the small test stream: 4 rows of 8 Mono8 pixels, packets of 8 bytes.
constexpr uint32_t kRows = 4;
constexpr uint32_t kCols = 8;
// Four packets of 8 bytes fill one 32-byte image exactly, so the default setup needs no rounding
// and one notification per buffer.
constexpr uint32_t kPacket = 8;

// Each test gets a fresh block and a fresh test double. iso is a shared_ptr because StartIsoStream
// takes the block's owner as its third argument.
class IsoStreamTest : public ::testing::Test {
  protected:
    std::shared_ptr<TestIso> iso = std::make_shared<TestIso>();
    std::shared_ptr<FakeStreamInterface> hw = std::make_shared<FakeStreamInterface>();

    void SetUp() override {
        iso->AttachInterface(hw, FakeStreamInterface::kCommandBase, 0xF0000000);
        // Mono8 at 8 bits per pixel makes one row 8 bytes, so 4 rows fill the 32-byte buffer set
        // next.
        ASSERT_EQ(
            iso->SetImageParameters(kRows, kCols, 8, PixelFormat::Mono8, BayerTilePattern::None),
            ErrorType::Ok);
        ASSERT_EQ(iso->SetBufferSize(kRows * kCols), ErrorType::Ok);
        ASSERT_EQ(iso->SetPacketSize(kPacket), ErrorType::Ok);
        // Several tests below deliver more images than three, which only works if each buffer is
        // handed back as its image is let go.
        ASSERT_EQ(iso->SetNumBuffers(3), ErrorType::Ok);
        iso->SetGrabTimeout(2000);
    }
    // Stops any stream still running, so every test ends with the layer stopped. It then checks
    // that no buffer went back to the double twice across the whole test.
    void TearDown() override {
        if (iso && iso->IsStreaming()) iso->StopIsoStream();
        EXPECT_EQ(hw->Count(hw->badRequeues), 0u) << "a buffer was handed back twice";
    }
    // Passes the fixture's own shared_ptr as the stream's owner; callback and data default to
    // none.
    Error Start(ImageEventCallback callback = nullptr, void* data = nullptr) {
        return iso->StartIsoStream(callback, data, iso);
    }
    // The Unix second an image was stamped with identifies which delivery it shows.
    static int64_t Second(const Image& image) { return image.GetTimeStamp().seconds; }
};

// ---- notification plan ----

struct PlanCase {
    // Inputs: buffer bytes, packet bytes and the number of notifications asked for.
    uint32_t buffer, packet, requested;
    bool split;
    uint32_t notifications, segment;  // expected; 0 notifications: refused
    // Exact refusal text; null for accepted rows.
    const char* refusal;
};

// Rows in packets of 4096: 600 split into 4 with segments of 200 packets; 252 kept as one; 253
// split into 3 with segments of 127; 6 with 5 asked for gives five one-packet segments; 4 with 5
// asked for is refused; 1000 with 4 gives segments of 333; 1257 split is refused.
TEST(IsoNotificationPlan, Table) {
    const char* tooMany = "Number of image notifications exceeds the number of packets.";
    const char* unsafe =
        "Number of image notifications can not be safely distributed among each image buffer.";
    const PlanCase cases[] = {
        {2457600, 4096, 1, true, 4, 819200, nullptr},
        {1032192, 4096, 1, true, 1, 77, nullptr},  // one notification keeps the old segment
        {1036288, 4096, 1, true, 3, 520192, nullptr},
        {6 * 4096, 4096, 5, false, 5, 4096, nullptr},  // two-packet estimate lowered to one
        {4 * 4096, 4096, 5, false, 0, 0, tooMany},
        {1000 * 4096, 4096, 4, false, 4, 333 * 4096, nullptr},
        // Its last request would be 1036288 bytes, above what one notification may cover.
        {1257 * 4096, 4096, 1, true, 0, 0, unsafe},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.buffer);
        // Sentinels: a refusal must leave n at 99, and a single-notification plan must leave
        // segment at 77.
        uint32_t n = 99, segment = 77;
        Error error =
            Iso::PlanNotifications(c.buffer, c.packet, c.requested, c.split, &n, &segment);
        if (c.refusal != nullptr) {
            ExpectError(error, ErrorType::InvalidParameter, c.refusal);
            // A refusal must not write the count.
            EXPECT_EQ(n, 99u);
            continue;
        }
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
        EXPECT_EQ(n, c.notifications);
        EXPECT_EQ(segment, c.segment);
    }
}

// Sweeps packet sizes from 512 to 32768 and packet counts from 200 upward in steps of 37. Every
// accepted split plan is checked against kMaxNotificationBytes; refused plans are skipped.
TEST(IsoNotificationPlan, AcceptedSplitPlansKeepEveryRequestWithinTheLimit) {
    for (uint32_t packet = 512; packet <= 32768; packet += 512) {
        for (uint32_t packets = 200; packets <= 6000; packets += 37) {
            const uint32_t buffer = packet * packets;
            uint32_t n = 0, segment = 0;
            if (Iso::PlanNotifications(buffer, packet, 1, true, &n, &segment) != ErrorType::Ok) {
                continue;
            }
            // A single notification covers the whole buffer, so the buffer itself must fit the
            // limit. Together with the table's second row, this puts the limit at or above 1032192
            // bytes.
            if (n < 2) {
                EXPECT_LE(buffer, Iso::kMaxNotificationBytes);
                continue;
            }
            // The requests the 1394/USB layer posts: one packet, the rest of segment one, full
            // segments, and what is left.
            ASSERT_LE(segment, Iso::kMaxNotificationBytes) << packet << " " << packets;
            // After n-2 full segments, the remainder is what the last request covers. It must fit
            // the limit and, by the next check, be non-empty, so no request has zero bytes.
            ASSERT_LE(buffer - (n - 2) * segment, Iso::kMaxNotificationBytes)
                << packet << " " << packets;
            ASSERT_GT(buffer, (n - 2) * segment);
        }
    }
}

// ---- start and stop ----

TEST_F(IsoStreamTest, StartWritesIsoEnableAndHandsTheLayerWholePackets) {
    // 29 bytes is not a whole number of 8-byte packets. The checks below expect the layer to get
    // 29 as the image size but buffers rounded up to 32: (29 + 7) / 8 * 8.
    ASSERT_EQ(iso->SetBufferSize(kRows * kCols - 3), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    EXPECT_TRUE(iso->IsStreaming());
    // The enable register sees exactly two writes at the start: off first, then the top bit on.
    EXPECT_EQ(hw->writesIsoEnable, (std::vector<uint32_t>{0, 0x80000000}));
    EXPECT_EQ(hw->params.imageSize, kRows * kCols - 3);
    EXPECT_EQ(hw->params.bufferSize, kRows * kCols);
    EXPECT_EQ(hw->params.numNotifications, 1u);
    ASSERT_NE(hw->Buffers(), nullptr);
    EXPECT_EQ(hw->Buffers()->numBuffers, 3u);
    EXPECT_EQ(hw->Buffers()->entries[2].size, kRows * kCols);

    // A second start is refused without initializing the layer again, so inits stays at 1.
    ExpectError(Start(), ErrorType::IsochAlreadyStarted,
                "Isochronous image transfer has already been started.");
    EXPECT_EQ(hw->inits, 1u);

    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    EXPECT_FALSE(iso->IsStreaming());
    // Stop writes the enable register off, stops the layer once and cleans it up once; a second
    // stop finds nothing started.
    EXPECT_EQ(hw->writesIsoEnable.back(), 0u);
    EXPECT_EQ(hw->stops, 1u);
    EXPECT_EQ(hw->cleanups, 1u);
    ExpectError(iso->StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
}

// Stopping an idle block is refused and must not reach the layer.
TEST_F(IsoStreamTest, StopOfAStreamNeverStarted) {
    ExpectError(iso->StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
    EXPECT_EQ(hw->stops, 0u);
}

// The zero packet size is detected only after the enable register was written off, and before any
// layer initialization.
TEST_F(IsoStreamTest, PacketSizeZeroIsRefusedAfterIsoEnableWentOff) {
    ASSERT_EQ(iso->SetPacketSize(0), ErrorType::Ok);
    ExpectError(Start(), ErrorType::InvalidSettings,
                "Packet Size is set to 0.  The camera isn't configured properly.");
    EXPECT_EQ(hw->writesIsoEnable, (std::vector<uint32_t>{0}));
    EXPECT_EQ(hw->inits, 0u);
}

// Each case uses a fresh test double, reattached to the block, so counters start at zero and no
// failure state carries over.
TEST_F(IsoStreamTest, StartFailuresLeaveNoHardwareStreamBehind) {
    struct Case {
        const char* name;
        HALResult init, start;
        bool sticks;
        ErrorType type;
        const char* text;
        uint32_t cleanups;
    };
    // Layer result 9 maps to BandwidthExceeded; other failures report their code in hex, so 21
    // appears as 0x15. Cleanup is expected only once initialization succeeded. With sticks false
    // the enable bit does not stay set, giving IsochStartFailed after the layer started.
    const Case cases[] = {
        {"bandwidth", 9, 0, true, ErrorType::BandwidthExceeded,
         "Isochronous bandwidth has been exceeded.\n", 0},
        {"init", 21, 0, true, ErrorType::LowLevelFailure,
         "Failed isochronous initialization. Error: 0x15.", 0},
        {"start", 0, 21, true, ErrorType::LowLevelFailure, "Failed isochronous start. Error: 0x15.",
         1},
        {"iso bit", 0, 0, false, ErrorType::IsochStartFailed, "Iso bit was not successfully set.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<FakeStreamInterface>();
        hw = fresh;
        iso->AttachInterface(hw, FakeStreamInterface::kCommandBase, 0xF0000000);
        hw->initResult = c.init;
        hw->startResult = c.start;
        hw->isoEnableSticks = c.sticks;
        ExpectError(Start(), c.type, c.text);
        EXPECT_FALSE(iso->IsStreaming());
        EXPECT_EQ(hw->cleanups, c.cleanups);
        // A stream that the layer started is stopped again; the state stays idle.
        EXPECT_EQ(hw->stops, c.start == 0 && c.init == 0 ? 1u : 0u);
        // Every failure leaves the block idle, so a following stop is refused.
        ExpectError(iso->StopIsoStream(), ErrorType::IsochNotStarted, "Isoch not started.");
    }
}

// The layer's buffer entries point straight into the caller's memory, with buffer 1 starting 32
// bytes in, and are flagged as user-owned.
TEST_F(IsoStreamTest, CallerBuffersAreUsedInPlace) {
    std::vector<uint8_t> memory(3 * kRows * kCols);
    ASSERT_EQ(iso->SetUserBuffers(memory.data(), kRows * kCols, 3), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    EXPECT_EQ(hw->Buffers()->entries[1].data, memory.data() + kRows * kCols);
    EXPECT_EQ(hw->Buffers()->entries[1].userOwned, 1u);
}

TEST_F(IsoStreamTest, CallerBuffersThatCannotHoldTheStreamAreRefused) {
    // Three buffers of 40 bytes; each start rounds the buffer size up to whole packets and lays
    // the buffers out at that distance, which must stay within the caller's block.
    struct Case {
        const char* name;
        uint32_t bufferSize, packet, numBuffers;  // as the stream has them at the start
        bool refused;
    };
    const Case cases[] = {
        {"fits exactly", 40, 8, 3, false},           {"smaller images", 24, 8, 3, false},
        {"rounded past the block", 40, 16, 3, true}, {"more buffers than given", 40, 8, 4, true},
        {"larger images", 48, 8, 3, true},
    };
    // 120 bytes is the total the refusal text names in every refused case.
    std::vector<uint8_t> memory(3 * 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(iso->SetUserBuffers(memory.data(), 40, 3), ErrorType::Ok);
        ASSERT_EQ(iso->SetBufferSize(c.bufferSize), ErrorType::Ok);
        ASSERT_EQ(iso->SetPacketSize(c.packet), ErrorType::Ok);
        ASSERT_EQ(iso->SetNumBuffers(c.numBuffers), ErrorType::Ok);
        const uint32_t inits = hw->Count(hw->inits);
        Error error = Start();
        if (!c.refused) {
            ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
            HALBufferArray* buffers = hw->Buffers();
            const HALBufferEntry& last = buffers->entries[buffers->numBuffers - 1];
            // An accepted layout must end inside the caller's block.
            EXPECT_LE(last.data + last.size, memory.data() + memory.size());
            ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
            continue;
        }
        // Worked cases: 40 bytes with 16-byte packets rounds to 48, and 3 * 48 = 144 > 120. Four
        // buffers of 40 need 160, and 48-byte images need 144. 24 bytes needs 72 and fits.
        const uint32_t rounded = (c.bufferSize + c.packet - 1) / c.packet * c.packet;
        char expected[160];
        std::snprintf(expected, sizeof(expected),
                      "The user buffers hold 120 bytes, but %u buffers of %u bytes need %u.",
                      c.numBuffers, rounded, c.numBuffers * rounded);
        ExpectError(error, ErrorType::InvalidSettings, expected);
        EXPECT_FALSE(iso->IsStreaming());
        // A refused start happens before the layer is initialized.
        EXPECT_EQ(hw->Count(hw->inits), inits);
    }
}

// Destroying the block while it streams stops and cleans up the layer exactly once.
TEST_F(IsoStreamTest, DestroyingAStreamingBlockStopsTheHardwareFirst) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    iso.reset();
    EXPECT_EQ(hw->Count(hw->stops), 1u);
    EXPECT_EQ(hw->Count(hw->cleanups), 1u);
    // The layer's receive thread would otherwise hand the next buffer to the freed block.
    EXPECT_FALSE(hw->DeliverNext(0, 0, 0, 50));
}

// Races the interface's close against the owner's stop for 20 rounds. Whichever comes first, the
// layer must see exactly one stop per round, and the block must be idle after both.
TEST_F(IsoStreamTest, OwnerStopAndInterfaceCloseStopTheHardwareOnce) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Start(), ErrorType::Ok);
        std::thread closer([this] { hw->CloseStream(); });
        iso->StopIsoStream();
        closer.join();
        EXPECT_FALSE(iso->IsStreaming());
        EXPECT_EQ(hw->stops, uint32_t(round + 1));
    }
}

TEST_F(IsoStreamTest, InterfaceClosedWhileTheStartIsUnderWayStopsTheNewStream) {
    // The close comes after the layer started and before the start is through: its stop waits
    // for the start and then stops what it started.
    std::thread closer;
    // Runs when the enable bit is switched on: it starts the close on another thread and sleeps 30
    // ms, so the close arrives while the start is still running.
    hw->onIsoEnableOn = [&] {
        closer = std::thread([this] { hw->CloseStream(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    // The start itself still reports success; the close then stops what was started.
    ASSERT_EQ(Start(), ErrorType::Ok);
    closer.join();
    hw->onIsoEnableOn = nullptr;
    EXPECT_FALSE(iso->IsStreaming());
    EXPECT_EQ(hw->Count(hw->stops), 1u);
    EXPECT_EQ(hw->Count(hw->cleanups), 1u);
    EXPECT_EQ(hw->writesIsoEnable.back(), 0u);
}

// ---- retrieval ----

TEST_F(IsoStreamTest, RetrievalTimeOuts) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    Image image;
    // A null image is refused before any waiting.
    ExpectError(iso->RetrieveImage(nullptr), ErrorType::InvalidParameter, "Invalid Image object.");
    // A time-out of zero means no wait: with nothing delivered, the retrieval fails at once.
    iso->SetGrabTimeout(0);
    ExpectError(iso->RetrieveImage(&image), ErrorType::Timeout,
                "No buffer arrived within the specified timeout.");
    iso->SetGrabTimeout(50);
    ExpectError(iso->RetrieveImage(&image), ErrorType::Timeout,
                "No buffer arrived within the specified timeout.");

    // Without limit, a retrieval waits for the next arrival.
    iso->SetGrabTimeout(-1);
    std::thread feeder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // FileTimeOf(7) stamps second 7, which identifies this delivery.
        hw->DeliverNext(0, 0, FileTimeOf(7));
    });
    EXPECT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    feeder.join();
    EXPECT_EQ(Second(image), 7);
}

// A stop releases a waiter without limit with IsochNotStarted, and later retrievals get the same
// error.
TEST_F(IsoStreamTest, StopReleasesARetrieverWaitingWithoutLimit) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    iso->SetGrabTimeout(-1);
    Error result;
    std::thread retriever([&] {
        Image image;
        result = iso->RetrieveImage(&image);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    retriever.join();
    ExpectError(result, ErrorType::IsochNotStarted, "Isochronous image transfer is not started.");
    Image image;
    ExpectError(iso->RetrieveImage(&image), ErrorType::IsochNotStarted,
                "Isochronous image transfer is not started.");
}

TEST_F(IsoStreamTest, LatestImageKeepsTheNewestAndHandsTheOthersBack) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    // In LatestImage mode each new arrival replaces the queued one. Three deliveries drop two
    // images and hand their buffers straight back, leaving only second 3.
    for (int64_t s = 1; s <= 3; ++s) ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(s)));
    EXPECT_EQ(iso->GetStreamStatistics().droppedImages, 2u);
    EXPECT_EQ(hw->Count(hw->requeues), 2u);
    Image image;
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    EXPECT_EQ(Second(image), 3);
    iso->SetGrabTimeout(0);
    Image other;
    // The newest image was taken, so nothing is left.
    EXPECT_EQ(iso->RetrieveImage(&other), ErrorType::Timeout);
}

TEST_F(IsoStreamTest, QueuedImagesAreRetrievedOldestFirst) {
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    // QueuedImages keeps all three: no buffer goes back, and the layer has none posted until
    // images are retrieved and let go.
    for (int64_t s = 1; s <= 3; ++s) ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(s)));
    EXPECT_EQ(hw->Count(hw->requeues), 0u);
    EXPECT_EQ(hw->PostedCount(), 0u);
    std::vector<int64_t> seen;
    for (int i = 0; i < 3; ++i) {
        Image image;
        ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
        // Each iteration ends its image, which hands that buffer back.
        seen.push_back(Second(image));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(hw->Count(hw->requeues), 3u);  // each image let go handed its buffer back
    EXPECT_EQ(iso->GetStreamStatistics().droppedImages, 0u);
}

TEST_F(IsoStreamTest, RetrievingIntoTheSameImageHandsTheFirstBufferBack) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    Image image;
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    Image copy = image;  // a copy shares the buffer: nothing goes back yet
    ASSERT_TRUE(hw->DeliverNext());
    // Retrieving into an image that shares its buffer with a copy only drops this image's hold;
    // the copy keeps the first buffer.
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    EXPECT_EQ(hw->Count(hw->requeues), 0u);
    // The first buffer goes back only when its last holder lets go.
    EXPECT_EQ(copy.ReleaseBuffer(), ErrorType::Ok);
    EXPECT_EQ(hw->Count(hw->requeues), 1u);
    EXPECT_EQ(image.ReleaseBuffer(), ErrorType::Ok);
    EXPECT_EQ(hw->Count(hw->requeues), 2u);
}

TEST_F(IsoStreamTest, IncompleteImageIsReturnedWithItsError) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    // Fills the next buffer with 0x5A, so the returned data can be checked to be the delivered
    // bytes.
    std::vector<uint8_t> pattern(kRows * kCols, 0x5A);
    ASSERT_TRUE(hw->FillNext(pattern));
    // The expectations below treat a delivery with 30 as its first argument as incomplete. The
    // image is still returned, with full geometry, alongside the consistency error.
    ASSERT_TRUE(hw->DeliverNext(30));
    Image image;
    ExpectError(iso->RetrieveImage(&image), ErrorType::ImageConsistencyError,
                "There is an image consistency issue with this image.");
    EXPECT_EQ(iso->GetStreamStatistics().consistencyErrors, 1u);
    ASSERT_NE(image.GetData(), nullptr);
    EXPECT_EQ(image.GetRows(), kRows);
    EXPECT_EQ(image.GetCols(), kCols);
    EXPECT_EQ(image.GetStride(), kCols);
    // The last pixel of the 4x8 image, showing that the whole buffer is readable.
    EXPECT_EQ(*image.GetPixelAt(3, 7), 0x5A);
}

TEST_F(IsoStreamTest, FrameCountersOnIeee1394) {
    // Frame counters are exercised on an IEEE 1394 interface.
    hw->type = InterfaceType::Ieee1394;
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext(0, 10, FileTimeOf(1)));
    ASSERT_TRUE(hw->DeliverNext(0, 13, FileTimeOf(2)));
    // Counters 10 then 13 miss 11 and 12: two skipped frames.
    EXPECT_EQ(iso->GetStreamStatistics().skippedFrames, 2u);
    // A repeat is ignored, and its buffer goes straight back instead of being lost.
    ASSERT_TRUE(hw->DeliverNext(0, 13, FileTimeOf(3)));
    EXPECT_EQ(hw->Count(hw->requeues), 1u);
    std::vector<int64_t> seen;
    // Drains the queue with a zero time-out until the first Timeout.
    iso->SetGrabTimeout(0);
    Image image;
    while (iso->RetrieveImage(&image) == ErrorType::Ok) seen.push_back(Second(image));
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    // A counter that starts again far below the last one is taken as new, not ignored forever.
    ASSERT_TRUE(hw->DeliverNext(0, 1, FileTimeOf(4)));
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    EXPECT_EQ(Second(image), 4);
}

TEST_F(IsoStreamTest, EmbeddedValuesCycleTimeAndHostTime) {
    hw->SetRegister(Iso::kFrameInfo, 0x80000041);  // on; items 0 and 6
    ASSERT_EQ(Start(), ErrorType::Ok);
    // The expectations read the enabled items from the start of the image, 4 bytes each, most
    // significant first. Bytes 0-3 give item 0 as 0x12345678, and bytes 4-7 give item 6 as
    // 0xCAFEBABE.
    std::vector<uint8_t> head = {0x12, 0x34, 0x56, 0x78, 0xCA, 0xFE, 0xBA, 0xBE, 1, 2, 3, 4};
    head.resize(kRows * kCols);
    ASSERT_TRUE(hw->FillNext(head));
    ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(1700000000, 123456)));
    Image image;
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    ImageEmbeddedInfo info = image.GetMetadata();
    EXPECT_EQ(info.words[0], 0x12345678u);
    EXPECT_EQ(info.words[6], 0xCAFEBABEu);
    for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(info.words[i], 0u) << i;
    ImageTimeStamp stamp = image.GetTimeStamp();
    // Item 0 is read as an IEEE 1394 cycle time: the top 7 bits are seconds (9), the next 13 bits
    // the cycle count (0x345 = 837) and the low 12 bits the offset (0x678 = 1656).
    EXPECT_EQ(stamp.cycleSeconds, 0x12345678u >> 25);
    EXPECT_EQ(stamp.cycleCount, (0x12345678u >> 12) & 0x1FFF);
    EXPECT_EQ(stamp.cycleOffset, 0x678u);
    // Host time comes from the FILETIME stamp: 1700000000 s and 123456 us.
    EXPECT_EQ(stamp.seconds, 1700000000);
    EXPECT_EQ(stamp.microSeconds, 123456u);

    // With embedding off and a zero arrival stamp, every time field reads zero.
    hw->SetRegister(Iso::kFrameInfo, 0);
    ASSERT_TRUE(hw->DeliverNext(0, 0, 0));
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    stamp = image.GetTimeStamp();
    EXPECT_EQ(stamp.seconds, 0);
    EXPECT_EQ(stamp.microSeconds, 0u);
    EXPECT_EQ(stamp.cycleSeconds + stamp.cycleCount + stamp.cycleOffset, 0u);
}

TEST_F(IsoStreamTest, ImageNeverReachesPastItsBuffer) {
    // 12 bits per pixel over 3 columns: 5 bytes a row, while the buffer is sized 4.5 a row.
    ASSERT_EQ(iso->SetImageParameters(4, 3, 12, PixelFormat::Mono12, BayerTilePattern::None),
              ErrorType::Ok);
    ASSERT_EQ(iso->SetBufferSize(18), ErrorType::Ok);
    // 6-byte packets divide 18 exactly, so no rounding takes place.
    ASSERT_EQ(iso->SetPacketSize(6), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    Image image;
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    // 3 * 12 = 36 bits rounds to a 5-byte stride. Four rows would need 20 bytes of an 18-byte
    // buffer, so the image must shrink until rows * stride is at most 18: three rows here.
    EXPECT_EQ(image.GetStride(), 5u);
    EXPECT_LE(image.GetDataSize(), 18u);
    EXPECT_LE(uint64_t(image.GetRows()) * image.GetStride(), 18u);
}

TEST_F(IsoStreamTest, ImageLetGoAfterTheStopDoesNotReachTheHardware) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    Image image;
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    // After the stop, an image's release is refused and reaches the layer neither as a normal
    // hand-back nor as a late one.
    ExpectError(image.ReleaseBuffer(), ErrorType::InvalidParameter, "Grab not started.");
    EXPECT_EQ(hw->Count(hw->requeues), 0u);
    EXPECT_EQ(hw->Count(hw->lateRequeues), 0u);

    // After the next start the old stream's images are inert.
    ASSERT_EQ(Start(), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    // old shares the buffer with image; both are let go only after a restart.
    Image old = image;
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    // Releasing the previous stream's images succeeds but hands nothing to the new stream.
    EXPECT_EQ(old.ReleaseBuffer(), ErrorType::Ok);
    EXPECT_EQ(image.ReleaseBuffer(), ErrorType::Ok);
    EXPECT_EQ(hw->Count(hw->requeues), 0u);
}

// ---- partial notifications ----

class IsoPartialTest : public IsoStreamTest {
  protected:
    // The interface type is set before the base SetUp attaches the interface.
    void SetUp() override {
        hw->type = InterfaceType::Ieee1394;
        IsoStreamTest::SetUp();
        // Four notifications over a 32-byte buffer give segments of one 8-byte packet, as the next
        // test checks.
        ASSERT_EQ(iso->SetNumImageNotifications(4), ErrorType::Ok);
    }
};

TEST_F(IsoPartialTest, NotificationsAlreadyQueuedAreFoundAtOnce) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    EXPECT_EQ(hw->params.numNotifications, 4u);
    EXPECT_EQ(hw->params.notificationSegmentSize, kPacket);
    // Notification 0 of this buffer is already queued, so the retrieval returns without waiting.
    ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(5)));
    Image partial;
    ASSERT_EQ(iso->RetrievePartialImage(&partial, 0), ErrorType::Ok);
    EXPECT_EQ(Second(partial), 5);
    ExpectError(iso->RetrievePartialImage(nullptr, 0), ErrorType::InvalidParameter,
                "Invalid Image object.");
    // Notification 0 was taken and no new buffer arrives, so asking again times out.
    iso->SetGrabTimeout(20);
    ExpectError(iso->RetrievePartialImage(&partial, 0), ErrorType::Timeout,
                "No buffer arrived within the specified timeout.");

    // The last notification as a partial image and as the complete image: one hand-back.
    ASSERT_EQ(iso->RetrievePartialImage(&partial, 3), ErrorType::Ok);
    Image complete;
    ASSERT_EQ(iso->RetrieveImage(&complete), ErrorType::Ok);
    // The partial and complete images of the same buffer hold it together; only the second release
    // hands it back.
    partial.ReleaseBuffer();
    EXPECT_EQ(hw->Count(hw->requeues), 0u);
    complete.ReleaseBuffer();
    EXPECT_EQ(hw->Count(hw->requeues), 1u);
}

TEST_F(IsoPartialTest, StopReleasesAPartialRetrieverWaitingWithoutLimit) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    iso->SetGrabTimeout(-1);
    Error result;
    std::thread retriever([&] {
        Image image;
        result = iso->RetrievePartialImage(&image, 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    retriever.join();
    // Partial retrieval reports the stop with a shorter text than RetrieveImage.
    ExpectError(result, ErrorType::IsochNotStarted, "Isoch not started.");
}

TEST_F(IsoPartialTest, EveryPartialImageKeepsItsBufferAfterTheStop) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    // 0x3C marks the buffer, so its content can be checked after the restart.
    ASSERT_TRUE(hw->FillNext(std::vector<uint8_t>(kRows * kCols, 0x3C)));
    ASSERT_TRUE(hw->DeliverNext());
    Image first;
    ASSERT_EQ(iso->RetrievePartialImage(&first, 0), ErrorType::Ok);
    {
        // The buffer's end, taken both ways and let go: nothing else holds the buffer now.
        Image last, complete;
        ASSERT_EQ(iso->RetrievePartialImage(&last, 3), ErrorType::Ok);
        ASSERT_EQ(iso->RetrieveImage(&complete), ErrorType::Ok);
    }
    // Stop and restart empty the old queues. first still holds its buffer, so its data stays
    // readable and its release succeeds.
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);  // empties the queues of the stream before
    ASSERT_NE(first.GetData(), nullptr);
    EXPECT_EQ(*first.GetPixelAt(kRows - 1, kCols - 1), 0x3C);
    EXPECT_EQ(first.ReleaseBuffer(), ErrorType::Ok);
}

// The reader alternates partial index 3 and complete retrievals while up to 200 deliveries run.
// The TearDown check on double hand-backs is what this test mainly guards.
TEST_F(IsoPartialTest, LatestImageStreamWithPartialReadersNeverHandsABufferBackTwice) {
    ASSERT_EQ(Start(), ErrorType::Ok);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // The last argument bounds each delivery's wait. The feeder sets done only when it
        // finishes, which ends the reader loop.
        for (int i = 0; i < 200 && !done; ++i) hw->DeliverNext(0, 0, FileTimeOf(i + 1), 500);
        done = true;
    });
    iso->SetGrabTimeout(200);
    int retrieved = 0;
    while (!done) {
        Image partial, complete;
        if (iso->RetrievePartialImage(&partial, 3) == ErrorType::Ok) ++retrieved;
        if (iso->RetrieveImage(&complete) == ErrorType::Ok) ++retrieved;
    }
    feeder.join();
    // The newest buffer stays queued when the feeder outran the reader.
    iso->SetGrabTimeout(0);
    Image last;
    if (iso->RetrieveImage(&last) == ErrorType::Ok) ++retrieved;
    EXPECT_GT(retrieved, 0);
}

// ---- callbacks ----

struct CallbackLog {
    std::mutex mutex;
    std::vector<int64_t> seconds;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    int delayMs = 0;
};

// Counts the callers currently inside and keeps the largest count seen; a value above 1 means two
// callbacks overlapped.
void Record(Image* image, void* data) {
    auto* log = static_cast<CallbackLog*>(data);
    const int now = ++log->inside;
    int most = log->mostInside;
    // compare_exchange_weak reloads most on failure, so the loop retries only while this call's
    // count is still the larger; spurious failures retry too.
    while (now > most && !log->mostInside.compare_exchange_weak(most, now)) {
    }
    if (log->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log->delayMs));
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->seconds.push_back(image->GetTimeStamp().seconds);
    }
    --log->inside;
}

// Polls every 2 ms until the condition holds or the deadline (10 s by default) passes; false means
// it never held in time.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(IsoStreamTest, CallbackSeesEveryQueuedImageOneAtATime) {
    CallbackLog log;
    log.delayMs = 2;
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    ASSERT_EQ(Start(&Record, &log), ErrorType::Ok);
    // With three buffers, twenty deliveries need each callback image to go back promptly.
    for (int64_t s = 1; s <= 20; ++s) ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(s))) << s;
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.seconds.size() == 20;
    }));
    std::vector<int64_t> expected;
    for (int64_t s = 1; s <= 20; ++s) expected.push_back(s);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.seconds, expected);
    }
    // Each call sleeps 2 ms, so overlapping deliveries would show as mostInside above 1.
    EXPECT_EQ(log.mostInside.load(), 1);
    // With a callback set no retriever is served.
    iso->SetGrabTimeout(0);
    Image image;
    // The callback consumes every image, so a retriever only times out.
    EXPECT_EQ(iso->RetrieveImage(&image), ErrorType::Timeout);
    // Each image was handed back after its callback: one hand-back per delivery.
    ASSERT_TRUE(WaitFor([&] { return hw->Count(hw->requeues) == 20; }));
}

TEST_F(IsoStreamTest, NullCallbackAtStartKeepsTheOneSetBefore) {
    CallbackLog log;
    // The callback set beforehand stays in force when the start passes null.
    iso->SetCallback(&Record, &log);
    ASSERT_EQ(Start(nullptr, nullptr), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(9)));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.seconds.size() == 1;
    }));
}

TEST_F(IsoPartialTest, CallbackWithPartialImagesHandsEachBufferBackOnce) {
    CallbackLog log;
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    ASSERT_EQ(Start(&Record, &log), ErrorType::Ok);
    for (int64_t s = 1; s <= 10; ++s) ASSERT_TRUE(hw->DeliverNext(0, 0, FileTimeOf(s))) << s;
    // Each buffer goes back once, though the callback saw it four times.
    ASSERT_TRUE(WaitFor([&] { return hw->Count(hw->requeues) == 10; }));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.seconds.size() == 40;  // four notifications per buffer
    }));
}

// The 50 ms delay makes the stop arrive while the callback runs. The stop must wait for it,
// leaving inside at 0 when it returns.
TEST_F(IsoStreamTest, StopWhileTheCallbackRunsWaitsForIt) {
    CallbackLog log;
    log.delayMs = 50;
    ASSERT_EQ(Start(&Record, &log), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_TRUE(WaitFor([&] { return log.inside.load() == 1; }));
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    EXPECT_EQ(log.inside.load(), 0);
}

// Raw pointer to the block the callback stops; set by the test before the start.
Iso* gStopTarget = nullptr;
// What the callback's stop returned; written on the delivery thread, read by the test.
struct StopResult {
    std::mutex mutex;  // guards error and done
    Error error;
    bool done = false;
};
// Stops the stream from the delivery thread inside its own callback, then records the result under
// the mutex.
void StopFromCallback(Image*, void* data) {
    Error error = gStopTarget->StopIsoStream();
    auto* result = static_cast<StopResult*>(data);
    std::lock_guard<std::mutex> lock(result->mutex);
    result->error = error;
    result->done = true;
}

TEST_F(IsoStreamTest, CallbackMayStopItsOwnStream) {
    StopResult result;
    gStopTarget = iso.get();
    ASSERT_EQ(Start(&StopFromCallback, &result), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    // Waits for both the stop to take effect and the callback to finish recording.
    ASSERT_TRUE(WaitFor([&] { return !iso->IsStreaming(); }));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(result.mutex);
        return result.done;
    }));
    {
        std::lock_guard<std::mutex> lock(result.mutex);
        EXPECT_EQ(result.error, ErrorType::Ok);
    }
    // And it can be started again.
    ASSERT_EQ(Start(nullptr, nullptr), ErrorType::Ok);
    iso->SetCallback(nullptr, nullptr);
}

// A callback that stays inside until it is let go.
struct HeldCallback {
    std::mutex mutex;  // guards release
    // Notified by the test once release is set.
    std::condition_variable released;
    bool release = false;
    // Callbacks currently inside HoldInside.
    std::atomic<int> inside{0};
};

void HoldInside(Image*, void* data) {
    auto* held = static_cast<HeldCallback*>(data);
    ++held->inside;
    std::unique_lock<std::mutex> lock(held->mutex);
    // Waits at most 5 seconds, so a test that never releases still ends.
    held->released.wait_for(lock, std::chrono::seconds(5), [held] { return held->release; });
    --held->inside;
}

TEST_F(IsoStreamTest, StopThatMeetsTheCloseReturnsOnlyOnceTheCallbackEnded) {
    HeldCallback held;
    ASSERT_EQ(Start(&HoldInside, &held), ErrorType::Ok);
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_TRUE(WaitFor([&] { return held.inside.load() == 1; }));
    // The interface's close stops the stream and waits for the callback.
    std::thread closer([this] { hw->CloseStream(); });
    ASSERT_TRUE(WaitFor([&] { return hw->Count(hw->stops) == 1; }));
    // The owner's stop, as a disconnect makes it, meets that one.
    std::atomic<int> insideAtReturn{-1};
    std::thread owner([&] {
        iso->StopIsoStream();
        insideAtReturn = held.inside.load();
    });
    // Gives the owner's stop time to meet the pending close before the callback is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.release = true;
    }
    held.released.notify_all();
    owner.join();
    closer.join();
    EXPECT_EQ(insideAtReturn.load(), 0);
}

// The threads of this process, as the kernel lists them.
size_t ThreadCount() {
    // Counts the entries in /proc/self/task except "." and ".."; without that directory the count
    // stays 0.
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

// What a callback that acts on its own stream did; written on the delivery thread.
struct OwnStream {
    // Points at the fixture's shared_ptr, so the callback can reset it.
    std::shared_ptr<TestIso>* holder = nullptr;
    // Weak, so the callback can lock the block without keeping it alive.
    std::weak_ptr<Iso> owner;
    std::mutex mutex;  // guards the fields below
    int calls = 0;
    // The result of the restart made inside RestartOnce.
    Error restarted;
};

void DropOwner(Image* image, void* data) {
    auto* own = static_cast<OwnStream*>(data);
    // As a camera's destruction does: the stream stops, then its block goes.
    (*own->holder)->StopIsoStream();
    own->holder->reset();
    // The image stays usable until the callback returns, even with its stream's owner gone.
    EXPECT_NE(image->GetData(), nullptr);
    std::lock_guard<std::mutex> lock(own->mutex);
    ++own->calls;
}

void RestartOnce(Image*, void* data) {
    auto* own = static_cast<OwnStream*>(data);
    std::lock_guard<std::mutex> lock(own->mutex);
    // The mutex is held for the whole call. Only the first call restarts; later calls just count.
    if (++own->calls != 1) return;
    std::shared_ptr<Iso> iso = own->owner.lock();
    iso->StopIsoStream();
    // Passes the locked shared_ptr as the new stream's owner.
    own->restarted = iso->StartIsoStream(nullptr, nullptr, iso);
}

TEST_F(IsoStreamTest, CallbackMayLetGoOfTheLastOwner) {
    OwnStream own;
    own.holder = &iso;
    // Observes the block's lifetime without keeping it alive.
    std::weak_ptr<Iso> watch = iso;
    ASSERT_EQ(Start(&DropOwner, &own), ErrorType::Ok);
    const size_t threads = ThreadCount();  // with the stream's image-event thread
    ASSERT_TRUE(hw->DeliverNext());
    // The block is destroyed once the callback has dropped the fixture's pointer and nothing else
    // holds it.
    ASSERT_TRUE(WaitFor([&] { return watch.expired(); }));
    {
        std::lock_guard<std::mutex> lock(own.mutex);
        EXPECT_EQ(own.calls, 1);
    }
    // The stop inside the callback reaches the layer exactly once; the block's destruction adds
    // none.
    EXPECT_EQ(hw->Count(hw->stops), 1u);
    // The image-event thread ends by itself, touching nothing of the block it outlived.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads - 1; })) << ThreadCount();
}

TEST_F(IsoStreamTest, CallbackMayRestartItsOwnStream) {
    OwnStream own;
    own.owner = iso;
    ASSERT_EQ(Start(&RestartOnce, &own), ErrorType::Ok);
    const size_t threads = ThreadCount();  // with the stream's image-event thread
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(own.mutex);
        return own.calls == 1;
    }));
    {
        std::lock_guard<std::mutex> lock(own.mutex);
        ASSERT_EQ(own.restarted, ErrorType::Ok) << own.restarted.GetDescription();
    }
    // One image-event thread serves the new stream; the one that restarted it ends.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; })) << ThreadCount();
    // The restarted stream delivers to the same callback: its second call.
    ASSERT_TRUE(hw->DeliverNext());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(own.mutex);
        return own.calls == 2;
    }));
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    // Stopping ends the image-event thread, leaving one thread fewer than while streaming.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads - 1; })) << ThreadCount();
}

// ---- under load ----

TEST_F(IsoStreamTest, QueuedConsumerGetsEveryImageWhileTheLayerDeliversFromAThread) {
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    ASSERT_EQ(Start(), ErrorType::Ok);
    constexpr int kFrames = 300;
    std::thread feeder([&] {
        for (int i = 1; i <= kFrames; ++i) {
            // A failed delivery ends the feeder early; the consumer's time-out then fails the
            // test.
            if (!hw->DeliverNext(0, 0, FileTimeOf(i))) return;
        }
    });
    iso->SetGrabTimeout(2000);
    int64_t expected = 1;
    // One image is reused for every retrieval. Each retrieval hands back the previous buffer,
    // which lets 300 frames pass through three buffers.
    Image image;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok) << i;
        ASSERT_EQ(Second(image), expected++);
    }
    feeder.join();
}

TEST_F(IsoStreamTest, StopWhileImagesAreHeldAndDeliveriesRun) {
    // Ten rounds of stopping while two images are held and a feeder is still delivering.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(Start(), ErrorType::Ok);
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            // Delivers until told to stop or until the double refuses after the stop.
            while (!stop && hw->DeliverNext(0, 0, FileTimeOf(1), 100)) {
            }
        });
        std::vector<Image> held(2);
        iso->SetGrabTimeout(100);
        // Results are ignored: under load a retrieval may time out or find an image.
        iso->RetrieveImage(&held[0]);
        iso->RetrieveImage(&held[1]);
        ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
        stop = true;
        feeder.join();
        // Releasing held images after the stop must not reach the layer; such releases would count
        // as late hand-backs below.
        held.clear();
    }
    EXPECT_EQ(hw->Count(hw->lateRequeues), 0u);
}

}  // namespace
