// 1394 and USB isochronous reception: the stream request records and the channel register
// values, then the reception end to end against a streaming virtual camera over the driver
// stand-in's sockets (whole and split buffers, incomplete frames, refusals, stop and requeue),
// and the stream engine retrieving images over it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/blocks/Iso.h"
#include "library/foundation/CamDrvIso.h"
#include "library/foundation/CamDrvIsoRecords.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"
#include "platform/ByteOrder.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/VirtualCamera.h"

using namespace Korvex2;
using kx2platform::LoadLe32;
using kx2vcam::CameraModel;
using kx2vcam::DriverFace;
using kx2vcam::DriverStream;

namespace {

constexpr uint32_t kIsoEnable = 0xF0F00614;
constexpr uint32_t kChannelSpeed = 0xF0F0060C;
// A stop that keeps to its one deadline ends before a second would have passed: a stop that
// waited once more, for a request or for each piece, cannot, however fast the machine, and the
// deadline's own length is left for a loaded machine to be slow in.
constexpr int64_t kWithinOneDeadlineMs = 2 * IsoLimits::kStopDeadlineMs;

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// ---- records ----

TEST(IsoRecords, StartRequestFields) {
    IsoStreamParams params;
    params.halSpeed = 2;
    params.bufferSize = 4096000;
    params.numBuffers = 5;
    params.numNotifications = 4;
    params.notificationSegmentSize = 333 * 4096;
    params.packetSize = 4096;
    params.driverValue1 = 7;
    auto r = CamDrvIsoRecord::EncodeStart(params, HALDeviceKind::Ieee1394CameraB, 0xFFC3, 1);
    ASSERT_EQ(r.size(), 176u);
    EXPECT_EQ(LoadLe32(&r[0]), 0xFFFFFFFFu);
    EXPECT_EQ(LoadLe32(&r[20]), 4u);  // the S400 flag
    EXPECT_EQ(LoadLe32(&r[40]), 4u);
    EXPECT_EQ(LoadLe32(&r[64]), 1u);
    EXPECT_EQ(LoadLe32(&r[80]), 7u);
    EXPECT_EQ(LoadLe32(&r[84]), 16u);
    EXPECT_EQ(LoadLe32(&r[96]), 0u);
    EXPECT_EQ(LoadLe32(&r[112]), 333u * 4096);
    EXPECT_EQ(LoadLe32(&r[116]), 0u);
    EXPECT_EQ(LoadLe32(&r[124]), 4096u);
    EXPECT_EQ(LoadLe32(&r[136]), 20u);
    EXPECT_EQ(r[140] | r[141] << 8, 0);  // node number only for kind 5
    EXPECT_EQ(r[142], 0xE1);

    auto k0 = CamDrvIsoRecord::EncodeStart(params, HALDeviceKind::Ieee1394CameraA, 0, 0);
    EXPECT_EQ(LoadLe32(&k0[64]), 0u);
    EXPECT_EQ(LoadLe32(&k0[96]), 1u);
    EXPECT_EQ(LoadLe32(&k0[116]), 16u);
    EXPECT_EQ(LoadLe32(&k0[124]), 0u);  // kind 0 takes no packet size
    EXPECT_EQ(k0[142], 0xF0);
    auto k5 = CamDrvIsoRecord::EncodeStart(params, HALDeviceKind::UsbNode, 0xFFC3, 1);
    EXPECT_EQ(k5[140], 3);
}

TEST(IsoRecords, ChannelAndSpeedRegister) {
    struct Case {
        uint32_t channel;
        int32_t halSpeed;
        HALSpeed fastest;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {5, 4, HALSpeed::S400, true, 0x52000000},  // a code outside 0-2 and 6 gives S400
        {5, 3, HALSpeed::S800, true, 0x8503},     {5, 6, HALSpeed::Usb, true, 0x52000000},
        {2, 1, HALSpeed::S400, true, 0x21000000}, {40, 3, HALSpeed::S800, true, 0xA803},
        {16, 2, HALSpeed::S400, false, 0},  // four channel bits in the legacy layout
        {64, 3, HALSpeed::S800, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(CamDrvIsoRecord::ChannelSpeedValue(c.channel, c.halSpeed, c.fastest, &value),
                  c.ok)
            << c.channel;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.channel;
        }
    }
}

TEST(IsoRecords, RequestsOfOneBuffer) {
    HALDeviceRecord record;
    record.isoBufferBytes = 1000 * 4096;
    record.isoPacketSize = 4096;
    record.isoSegmentSize = 333 * 4096;
    record.isoNotifications = 4;
    EXPECT_EQ(CamDrvIsoRequestBytes(record),
              (std::vector<uint32_t>{4096, 1359872, 1363968, 1368064}));
    record.isoNotifications = 2;
    record.isoSegmentSize = record.isoBufferBytes;
    EXPECT_EQ(CamDrvIsoRequestBytes(record), (std::vector<uint32_t>{4096, 1000 * 4096 - 4096}));
    record.isoNotifications = 1;
    EXPECT_EQ(CamDrvIsoRequestBytes(record), (std::vector<uint32_t>{1000 * 4096}));
    // Segments that overrun the buffer give no plan rather than requests past its end.
    record.isoNotifications = 4;
    record.isoSegmentSize = 600 * 4096;
    EXPECT_TRUE(CamDrvIsoRequestBytes(record).empty());
}

TEST(IsoRecords, EveryPlanOfTheStreamEngineIsBuilt) {
    // Segments of one packet leave the second request of a buffer empty; such a plan is still
    // received, the empty request is simply never posted.
    struct Case {
        uint32_t packets, notifications;
        std::vector<uint32_t> packetsPerRequest;  // empty: only checked to tile the buffer
    };
    const Case cases[] = {
        {6, 6, {1, 0, 1, 1, 1, 2}},
        {4, 4, {1, 0, 1, 2}},
        {10, 8, {1, 0, 1, 1, 1, 1, 1, 4}},
        {2, 2, {1, 1}},
        {100, 4, {1, 32, 33, 34}},
        {1000, 7, {}},
        {9, 9, {}},
        {3, 3, {}},
    };
    constexpr uint32_t kPacket = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packets) + "/" + std::to_string(c.notifications));
        uint32_t n = 0, segment = 0;
        ASSERT_EQ(Iso::PlanNotifications(c.packets * kPacket, kPacket, c.notifications, false, &n,
                                         &segment),
                  ErrorType::Ok);
        HALDeviceRecord record;
        record.isoBufferBytes = c.packets * kPacket;
        record.isoPacketSize = kPacket;
        record.isoSegmentSize = segment;
        record.isoNotifications = n;
        const std::vector<uint32_t> sizes = CamDrvIsoRequestBytes(record);
        ASSERT_EQ(sizes.size(), n);
        EXPECT_EQ(sizes[0], kPacket);
        uint64_t sum = 0;
        for (uint32_t bytes : sizes) sum += bytes;
        EXPECT_EQ(sum, record.isoBufferBytes);
        if (!c.packetsPerRequest.empty()) {
            std::vector<uint32_t> expected;
            for (uint32_t p : c.packetsPerRequest) expected.push_back(p * kPacket);
            EXPECT_EQ(sizes, expected);
        }
    }
}

// ---- reception against the virtual camera ----

// Collects the layer's deliveries; runs on the receive thread.
class Receiver {
  public:
    struct Delivery {
        uint32_t buffer, notification, frame;
        int32_t status;
        int64_t arrival;
    };
    HardwareInterface* requeueThrough = nullptr;  // hands each completed buffer straight back
    uint32_t notifications = 1;

    static void Arrived(HALBufferEntry* entry, void* context, int32_t status) {
        static_cast<Receiver*>(context)->OnArrived(entry, status);
    }
    void OnArrived(HALBufferEntry* entry, int32_t status) {
        std::vector<uint8_t> copy;
        if (entry->notificationIndex + 1 == notifications) {
            copy.assign(entry->data, entry->data + entry->size);
        }
        int holdMs = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deliveries_.push_back({uint32_t(entry - base_), entry->notificationIndex,
                                   entry->frameCounter, status, entry->arrivalTime});
            if (!copy.empty()) images_.push_back(std::move(copy));
            if (holdMs_ > 0 && images_.size() == holdAtImage_) std::swap(holdMs, holdMs_);
            changed_.notify_all();
        }
        // Holds the receive thread as a starved machine would.
        if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        if (requeueThrough != nullptr && entry->notificationIndex + 1 == notifications) {
            requeueThrough->RequeueBuffer(entry);
        }
    }
    bool WaitImages(size_t count, int ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return images_.size() >= count; });
    }
    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    std::vector<std::vector<uint8_t>> Images() {
        std::lock_guard<std::mutex> lock(mutex_);
        return images_;
    }
    void SetBase(HALBufferEntry* base) { base_ = base; }
    // The delivery of image `image` (counted from 1) keeps the receive thread for `ms`.
    void HoldOnce(size_t image, int ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAtImage_ = image;
        holdMs_ = ms;
    }

  private:
    HALBufferEntry* base_ = nullptr;
    std::mutex mutex_;  // guards deliveries_, images_ and the hold
    size_t holdAtImage_ = 0;
    int holdMs_ = 0;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::vector<std::vector<uint8_t>> images_;
};

// A buffer array as the stream engine makes it.
struct Buffers {
    std::shared_ptr<HALBufferArray> array;
    Buffers(uint32_t count, uint32_t size) {
        array.reset(new HALBufferArray{count, nullptr}, &Iso::bufferArrayDeleter);
        array->entries = static_cast<HALBufferEntry*>(std::calloc(count, sizeof(HALBufferEntry)));
        for (uint32_t i = 0; i < count; ++i) {
            array->entries[i].size = size;
            array->entries[i].data = static_cast<uint8_t*>(std::malloc(size));
        }
    }
};

class IsoReceptionTest : public ::testing::Test {
  protected:
    kx2test::DeviceRootScope root;
    std::shared_ptr<CameraModel> camera = kx2vcam::MakeVirtualCamera(0x5151, "Stream Cam");
    std::unique_ptr<DriverFace> face;
    std::unique_ptr<DriverStream> stream;
    HALDeviceRecord* record = nullptr;  // owned by the interface
    std::unique_ptr<HardwareInterface> interface;
    int kind_ = 0;

    void Open(int kind, uint32_t imageSize) {
        kind_ = kind;
        kx2vcam::DriverFaceOptions options;
        options.kind = kind;
        options.deviceRoot = root.Root();
        std::string error;
        face = DriverFace::Create({camera}, options, &error);
        ASSERT_NE(face, nullptr) << error;
        DriverStream::Options streamOptions;
        streamOptions.imageSize = imageSize;
        streamOptions.frameIntervalMs = 2;
        stream = std::make_unique<DriverStream>(*face, *camera, streamOptions);
        std::vector<HALDeviceRecord*> list(4, nullptr);
        uint32_t count = 4;
        const bool usb = kind >= 4;
        ASSERT_EQ(usb ? HAL_UsbEnumerateCameras(list.data(), &count)
                      : HAL_1394EnumerateCameras(list.data(), &count),
                  0);
        ASSERT_EQ(count, 1u);
        record = list[0];
        if (usb) {
            interface = std::make_unique<UsbInterface>(record);
        } else {
            interface = std::make_unique<IEEE1394Interface>(record);
        }
    }
    void TearDown() override { Reset(); }
    void Reset() {
        if (interface) interface->Close();
        interface.reset();
        stream.reset();
        face.reset();
    }
    void IsoOn(bool on) {
        ASSERT_EQ(interface->WriteQuadlet(kIsoEnable, 0xFFFF, on ? 0x80000000 : 0, false), 0);
    }
    // A stream of `count` buffers of `bytes` in packets of `packet`, at the device kind's speed.
    IsoStreamParams Params(uint32_t bytes, uint32_t packet, uint32_t count) const {
        IsoStreamParams params;
        params.halSpeed = kind_ >= 4 ? 6 : 2;
        params.bufferSize = bytes;
        params.packetSize = packet;
        params.numBuffers = count;
        return params;
    }
    // Starts the set-up stream into `buffers`; with `requeue` each completed buffer goes straight
    // back to the interface, as the stream engine does.
    void Start(const Buffers& buffers, Receiver* receiver, bool requeue) {
        receiver->SetBase(buffers.array->entries);
        if (requeue) receiver->requeueThrough = interface.get();
        ASSERT_EQ(interface->IsoStart(buffers.array.get(), &Receiver::Arrived, receiver), 0);
    }
    // A stream that StartStream set up and started, with what its test looks at.
    struct Streaming {
        explicit Streaming(const IsoStreamParams& set)
            : params(set), buffers(set.numBuffers, set.bufferSize) {}
        IsoStreamParams params;
        Buffers buffers;
        Receiver receiver;
    };
    // Sets up `params` and starts its stream into buffers of its count and size (see Start).
    void StartStream(const IsoStreamParams& params, bool requeue,
                     std::unique_ptr<Streaming>* streaming) {
        *streaming = std::make_unique<Streaming>(params);
        ASSERT_EQ(interface->IsoInit(&(*streaming)->params, nullptr, {}), 0);
        ASSERT_NO_FATAL_FAILURE(Start((*streaming)->buffers, &(*streaming)->receiver, requeue));
    }
    static void ExpectPattern(const std::vector<uint8_t>& image, uint32_t frame, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; ++i) {
            if (image[i] != DriverStream::PatternByte(frame, i)) {
                ADD_FAILURE() << "frame " << frame << " differs at byte " << i;
                return;
            }
        }
    }
};

TEST_F(IsoReceptionTest, UsbStreamDeliversWholeFramesInChunks) {
    constexpr uint32_t kImage = 300000;  // three chunks of the stand-in
    Open(4, kImage);
    IsoStreamParams params = Params(300032, 512, 3);  // whole packets of 512
    ASSERT_EQ(interface->IsoInit(&params, nullptr, {}), 0);
    EXPECT_NE(params.halStreamHandle, nullptr);
    EXPECT_EQ(camera->PeekQuadlet(0xFFFF, kChannelSpeed), 0x52000000u);
    auto setup = stream->LastSetup();
    ASSERT_EQ(setup.size(), 176u);
    EXPECT_EQ(LoadLe32(&setup[112]), 300032u);
    EXPECT_EQ(LoadLe32(&setup[136]), 3u);

    Buffers buffers(3, params.bufferSize);
    Receiver receiver;
    ASSERT_NO_FATAL_FAILURE(Start(buffers, &receiver, true));
    EXPECT_TRUE(interface->IsStreaming());
    IsoOn(true);
    ASSERT_TRUE(receiver.WaitImages(8));
    ASSERT_EQ(interface->IsoStop(), 0);
    EXPECT_EQ(camera->PeekQuadlet(0xFFFF, kIsoEnable), 0u);  // the USB stop turns it off
    EXPECT_EQ(interface->RequeueBuffer(&buffers.array->entries[0]), 1);
    EXPECT_EQ(interface->IsoCleanup(params), 0);

    auto deliveries = receiver.Deliveries();
    auto images = receiver.Images();
    uint32_t previous = 0;
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].status, 0);
        EXPECT_EQ(deliveries[i].buffer, i % 3);  // buffers fill in the order they were posted
        EXPECT_GT(deliveries[i].frame, previous);
        previous = deliveries[i].frame;
        EXPECT_NE(deliveries[i].arrival, 0);
        ExpectPattern(images[i], deliveries[i].frame, kImage);
    }
    EXPECT_EQ(stream->PendingReceives(), 0u);
}

TEST_F(IsoReceptionTest, UsbStreamDeliversAgainAfterItsReceiveThreadWasHeld) {
    // While the receive thread is held, the camera fills every posted chunk and the device
    // socket fills up; the stream goes on only if the device keeps every reply until it is read.
    constexpr uint32_t kImage = 300000;  // three chunks of the stand-in
    constexpr size_t kHeldAt = 2;
    Open(4, kImage);
    std::unique_ptr<Streaming> s;
    ASSERT_NO_FATAL_FAILURE(StartStream(Params(300032, 512, 4), true, &s));
    s->receiver.HoldOnce(kHeldAt, 2000);
    IsoOn(true);
    EXPECT_TRUE(s->receiver.WaitImages(kHeldAt + 6, 15000)) << "the stream stopped delivering";
    ASSERT_EQ(interface->IsoStop(), 0);
    EXPECT_EQ(interface->IsoCleanup(s->params), 0);

    auto deliveries = s->receiver.Deliveries();
    auto images = s->receiver.Images();
    ASSERT_EQ(deliveries.size(), images.size());
    for (size_t i = 0; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deliveries[i].status, 0);
        if (i > 0) {
            EXPECT_GT(deliveries[i].frame, deliveries[i - 1].frame);
        }
        ExpectPattern(images[i], deliveries[i].frame, kImage);
    }
}

TEST_F(IsoReceptionTest, EveryDeviceKindStreamsAndStops) {
    // Kinds 0-2 stop with ISO_STOP, 3 and 5 with STOP_LISTEN, 4 turns ISO_EN off first.
    for (int kind : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        Open(kind, 2048);
        std::unique_ptr<Streaming> s;
        ASSERT_NO_FATAL_FAILURE(StartStream(Params(2048, 512, 2), true, &s));
        IsoOn(true);
        ASSERT_TRUE(s->receiver.WaitImages(3));
        ASSERT_EQ(interface->IsoStop(), 0);
        EXPECT_EQ(stream->Stops(), 1u);
        EXPECT_EQ(stream->PendingReceives(), 0u);
        EXPECT_EQ(interface->IsoCleanup(s->params), 0);
        auto images = s->receiver.Images();
        auto deliveries = s->receiver.Deliveries();
        ExpectPattern(images[2], deliveries[2].frame, 2048);
        Reset();
    }
}

TEST_F(IsoReceptionTest, SplitBufferGivesItsNotificationsInOrder) {
    constexpr uint32_t kPacket = 4096;
    constexpr uint32_t kImage = 100 * kPacket;
    Open(0, kImage);
    IsoStreamParams params = Params(kImage, kPacket, 2);
    params.numNotifications = 4;
    params.notificationSegmentSize = 33 * kPacket;
    ASSERT_EQ(interface->IsoInit(&params, nullptr, {}), 0);
    Buffers buffers(2, kImage);
    Receiver receiver;
    receiver.notifications = 4;
    ASSERT_NO_FATAL_FAILURE(Start(buffers, &receiver, true));
    IsoOn(true);
    ASSERT_TRUE(receiver.WaitImages(4));
    IsoOn(false);
    ASSERT_EQ(interface->IsoStop(), 0);
    ASSERT_EQ(interface->IsoCleanup(params), 0);
    auto deliveries = receiver.Deliveries();
    auto images = receiver.Images();
    ASSERT_GE(deliveries.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(deliveries[i].notification, i % 4) << i;
        EXPECT_EQ(deliveries[i].buffer, (i / 4) % 2) << i;
    }
    for (size_t i = 0; i < 4; ++i) ExpectPattern(images[i], deliveries[4 * i + 3].frame, kImage);
}

TEST_F(IsoReceptionTest, IncompleteFrameIsDeliveredAsIncomplete) {
    Open(4, 8192);
    IsoStreamParams params = Params(8192, 512, 2);
    ASSERT_EQ(interface->IsoInit(&params, nullptr, {}), 0);
    Buffers buffers(2, 8192);
    Receiver receiver;
    stream->IncompleteNext(1);
    ASSERT_NO_FATAL_FAILURE(Start(buffers, &receiver, true));
    IsoOn(true);
    ASSERT_TRUE(receiver.WaitImages(3));
    ASSERT_EQ(interface->IsoStop(), 0);
    interface->IsoCleanup(params);
    auto deliveries = receiver.Deliveries();
    EXPECT_EQ(deliveries[0].status, 30);
    EXPECT_EQ(deliveries[1].status, 0);
}

TEST_F(IsoReceptionTest, SetUpRefusals) {
    Open(2, 4096);
    IsoStreamParams params;
    params.bufferSize = 4096;
    params.packetSize = 0xFFFFFFFF;
    EXPECT_EQ(interface->IsoInit(&params, nullptr, {}), 9);
    params.packetSize = 0;
    EXPECT_EQ(interface->IsoInit(&params, nullptr, {}), 1);
    EXPECT_EQ(stream->Setups(), 0u);  // neither reached the driver
    params.packetSize = 512;
    stream->RefuseNextSetup();
    EXPECT_EQ(interface->IsoInit(&params, nullptr, {}), 1);
    EXPECT_EQ(stream->Setups(), 1u);
    EXPECT_EQ(interface->IsoCleanup(params), 0);
    EXPECT_EQ(interface->IsoCleanup(params), 0);  // nothing left to free
}

TEST_F(IsoReceptionTest, StopReturnsWhenNothingEverArrives) {
    Open(4, 4096);
    std::unique_ptr<Streaming> s;
    ASSERT_NO_FATAL_FAILURE(StartStream(Params(4096, 512, 4), false, &s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(interface->IsoStop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(stream->Stops(), 1u);
    EXPECT_EQ(stream->PendingReceives(), 0u);
    EXPECT_TRUE(s->receiver.Deliveries().empty());
    EXPECT_EQ(interface->RequeueBuffer(&s->buffers.array->entries[1]), 1);
    EXPECT_EQ(interface->IsoCleanup(s->params), 0);
}

TEST_F(IsoReceptionTest, SetUpAndCleanUpAreRefusedWhileAStreamRuns) {
    Open(4, 4096);
    std::unique_ptr<Streaming> s;
    ASSERT_NO_FATAL_FAILURE(StartStream(Params(4096, 512, 3), true, &s));
    IsoOn(true);
    ASSERT_TRUE(s->receiver.WaitImages(2));

    // Another stream on the same record: neither its set-up, its start nor its clean-up may
    // touch what the running stream's receive thread uses.
    IsoStreamParams other = s->params;
    other.halStreamHandle = nullptr;
    EXPECT_EQ(interface->IsoInit(&other, nullptr, {}), 1);
    EXPECT_EQ(other.halStreamHandle, nullptr);
    Buffers otherBuffers(3, 4096);
    Receiver otherReceiver;
    EXPECT_EQ(interface->IsoStart(otherBuffers.array.get(), &Receiver::Arrived, &otherReceiver), 1);
    EXPECT_EQ(interface->IsoCleanup(other), 0);      // nothing of its own to free
    EXPECT_EQ(interface->IsoCleanup(s->params), 1);  // the running stream's own, refused
    EXPECT_EQ(stream->Setups(), 1u);

    const size_t before = s->receiver.Images().size();
    ASSERT_TRUE(s->receiver.WaitImages(before + 5));
    ASSERT_EQ(interface->IsoStop(), 0);
    EXPECT_EQ(interface->IsoCleanup(s->params), 0);
    EXPECT_TRUE(otherReceiver.Deliveries().empty());

    // Once cleaned up the record takes a new stream.
    ASSERT_EQ(interface->IsoInit(&other, nullptr, {}), 0);
    EXPECT_EQ(interface->IsoCleanup(other), 0);
}

TEST_F(IsoReceptionTest, StopOnAHungDriverEndsWithinOneDeadline) {
    // Ten buffers of 1 MiB are eighty pieces with the driver; a driver that answers nothing (the
    // USB ISO_EN write, the stop, the cancels) must not cost a wait for each of them.
    constexpr uint32_t kBuffer = 1024 * 1024;
    for (int kind : {0, 4}) {
        SCOPED_TRACE(kind);
        Open(kind, 4096);
        std::unique_ptr<Streaming> s;
        ASSERT_NO_FATAL_FAILURE(StartStream(Params(kBuffer, 4096, 10), false, &s));
        stream->Hang(true);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(interface->IsoStop(), 0);  // the stop request's answer is not examined
        EXPECT_LT(MsSince(before), kWithinOneDeadlineMs);
        EXPECT_EQ(interface->RequeueBuffer(&s->buffers.array->entries[0]), 1);
        stream->Hang(false);
        EXPECT_EQ(interface->IsoCleanup(s->params), 0);
        Reset();
    }
}

TEST_F(IsoReceptionTest, StopOfABusyStreamIsNotHeldUpByUnreadImages) {
    // Images keep arriving while the stop runs; those nobody collects any more must not stall
    // the device's answers to the stop's own requests (a stall lasts until a request of the stop
    // gives up, seconds). How many are in flight varies, so the stop is tried a few times.
    constexpr uint32_t kImage = 400000;
    for (int kind : {4, 0, 4, 0, 4, 0}) {
        SCOPED_TRACE(kind);
        Open(kind, kImage);
        stream->SetFrameInterval(1);
        std::unique_ptr<Streaming> s;
        ASSERT_NO_FATAL_FAILURE(StartStream(Params(kImage, 4000, 8), true, &s));
        IsoOn(true);
        ASSERT_TRUE(s->receiver.WaitImages(3));
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(interface->IsoStop(), 0);
        // A stall ends only when a request of the stop gives up, at its deadline.
        EXPECT_LT(MsSince(before), IsoLimits::kStopDeadlineMs);
        EXPECT_EQ(interface->IsoCleanup(s->params), 0);
        Reset();
    }
}

TEST_F(IsoReceptionTest, UsbStopReadsNothingBackAfterAFailedIsoEnableWrite) {
    Open(4, 4096);
    std::unique_ptr<Streaming> s;
    ASSERT_NO_FATAL_FAILURE(StartStream(Params(4096, 512, 2), false, &s));
    IsoOn(true);
    constexpr uint32_t kAsyncRead = 0x222008, kAsyncWrite = 0x22200C;
    std::atomic<int> isoEnableReads{0};
    face->SetRequestHook(
        [&](const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply) {
            if (request.input.size() < 20 || LoadLe32(&request.input[16]) != kIsoEnable)
                return false;
            if (request.code == kAsyncRead) ++isoEnableReads;
            if (request.code != kAsyncWrite) return false;
            reply->error = kx2platform::WinError::kGenFailure;
            return true;
        });
    EXPECT_EQ(interface->IsoStop(), 0);
    face->SetRequestHook(nullptr);
    EXPECT_EQ(isoEnableReads.load(), 0);
    EXPECT_EQ(stream->Stops(), 1u);  // the transfer is stopped all the same
    EXPECT_EQ(interface->IsoCleanup(s->params), 0);
}

TEST_F(IsoReceptionTest, UsbStopWhoseIsoEnableReadBackHangsEndsWithinOneDeadline) {
    // The camera takes ISO_EN := 0, but its read-back is never answered while the stop waits:
    // the device's serving thread is held until the stop has returned (or a bound has passed).
    Open(4, 4096);
    std::unique_ptr<Streaming> s;
    ASSERT_NO_FATAL_FAILURE(StartStream(Params(4096, 512, 2), false, &s));
    IsoOn(true);
    constexpr uint32_t kAsyncRead = 0x222008;
    // The stop gives up on the read-back while the serving thread still sits in the hook, so
    // the hook's state is shared with it rather than living on this test's stack.
    struct HeldReadBack {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
        int readBacks = 0;
    };
    auto held = std::make_shared<HeldReadBack>();
    face->SetRequestHook([held](const kx2platform::DriverRequest& request,
                                kx2platform::DriverReply*) {
        if (request.code != kAsyncRead || request.input.size() < 20 ||
            LoadLe32(&request.input[16]) != kIsoEnable) {
            return false;
        }
        std::unique_lock<std::mutex> lock(held->mutex);
        ++held->readBacks;
        held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->stopped; });
        return false;
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(interface->IsoStop(), 0);
    const int64_t tookMs = MsSince(before);
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->stopped = true;
        held->changed.notify_all();
    }
    EXPECT_LT(tookMs, kWithinOneDeadlineMs);
    EXPECT_EQ(camera->PeekQuadlet(0xFFFF, kIsoEnable), 0u);
    face->SetRequestHook(nullptr);
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        EXPECT_EQ(held->readBacks, 1);
    }
    EXPECT_EQ(interface->RequeueBuffer(&s->buffers.array->entries[0]), 1);
    EXPECT_EQ(interface->IsoCleanup(s->params), 0);
}

// ---- the stream engine over the reception ----

TEST_F(IsoReceptionTest, StreamEngineRetrievesCameraImages) {
    constexpr uint32_t kRows = 120, kCols = 160;
    Open(4, kRows * kCols);
    auto shared = std::shared_ptr<HardwareInterface>(interface.release());
    auto iso = std::make_shared<Iso>();
    iso->AttachInterface(shared, 0xF0F00000, 0xF0000000);
    ASSERT_EQ(iso->SetImageParameters(kRows, kCols, 8, PixelFormat::Mono8, BayerTilePattern::None),
              ErrorType::Ok);
    ASSERT_EQ(iso->SetBufferSize(kRows * kCols), ErrorType::Ok);
    ASSERT_EQ(iso->SetPacketSize(1024), ErrorType::Ok);
    ASSERT_EQ(iso->SetNumBuffers(4), ErrorType::Ok);
    ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
    iso->SetGrabTimeout(3000);
    ASSERT_EQ(iso->StartIsoStream(nullptr, nullptr, iso), ErrorType::Ok);
    EXPECT_EQ(camera->PeekQuadlet(0xFFFF, kIsoEnable), 0x80000000u);
    uint32_t previous = 0;
    Image image;
    for (int i = 0; i < 20; ++i) {
        Error error = iso->RetrieveImage(&image);
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
        ASSERT_EQ(image.GetRows(), kRows);
        const uint32_t frame = uint32_t(image.GetData()[0]) << 24 | image.GetData()[1] << 16 |
                               image.GetData()[2] << 8 | image.GetData()[3];
        EXPECT_GT(frame, previous);
        previous = frame;
        EXPECT_EQ(*image.GetPixelAt(kRows - 1, kCols - 1),
                  DriverStream::PatternByte(frame, kRows * kCols - 1));
    }
    ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
    EXPECT_EQ(camera->PeekQuadlet(0xFFFF, kIsoEnable), 0u);
    image.ReleaseBuffer();
    iso->DetachInterface();
    shared->Close();
}

TEST_F(IsoReceptionTest, ClosingTheInterfaceStopsTheEngine) {
    Open(4, 4096);
    auto shared = std::shared_ptr<HardwareInterface>(interface.release());
    auto iso = std::make_shared<Iso>();
    iso->AttachInterface(shared, 0xF0F00000, 0xF0000000);
    iso->SetImageParameters(64, 64, 8, PixelFormat::Mono8, BayerTilePattern::None);
    iso->SetBufferSize(4096);
    iso->SetPacketSize(512);
    ASSERT_EQ(iso->StartIsoStream(nullptr, nullptr, iso), ErrorType::Ok);
    Image image;
    iso->SetGrabTimeout(3000);
    ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    shared->Close();  // runs the engine's stop through the stored stop function
    EXPECT_FALSE(iso->IsStreaming());
    EXPECT_EQ(stream->Stops(), 1u);
    image.ReleaseBuffer();
    iso->DetachInterface();
}

TEST_F(IsoReceptionTest, StreamEngineReceivesPlansWithOnePacketSegments) {
    struct Case {
        uint32_t packets, notifications;
    };
    constexpr uint32_t kPacket = 512, kCols = 64;  // a row of 64 bytes: 8 rows a packet
    for (const Case& c : {Case{6, 6}, Case{4, 4}, Case{10, 8}}) {
        SCOPED_TRACE(std::to_string(c.packets) + "/" + std::to_string(c.notifications));
        const uint32_t rows = c.packets * kPacket / kCols;
        Open(0, rows * kCols);  // notifications are a 1394 feature
        auto shared = std::shared_ptr<HardwareInterface>(interface.release());
        auto iso = std::make_shared<Iso>();
        iso->AttachInterface(shared, 0xF0F00000, 0xF0000000);
        ASSERT_EQ(
            iso->SetImageParameters(rows, kCols, 8, PixelFormat::Mono8, BayerTilePattern::None),
            ErrorType::Ok);
        ASSERT_EQ(iso->SetBufferSize(rows * kCols), ErrorType::Ok);
        ASSERT_EQ(iso->SetPacketSize(kPacket), ErrorType::Ok);
        ASSERT_EQ(iso->SetNumBuffers(4), ErrorType::Ok);
        ASSERT_EQ(iso->SetNumImageNotifications(c.notifications), ErrorType::Ok);
        ASSERT_EQ(iso->SetGrabMode(GrabMode::QueuedImages), ErrorType::Ok);
        iso->SetGrabTimeout(3000);
        Error started = iso->StartIsoStream(nullptr, nullptr, iso);
        ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
        Image image;
        uint32_t previous = 0;
        for (int i = 0; i < 4; ++i) {
            Error error = iso->RetrieveImage(&image);
            ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
            const uint8_t* d = image.GetData();
            const uint32_t frame = uint32_t(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3];
            EXPECT_GT(frame, previous);
            previous = frame;
            for (uint32_t b = 0; b < rows * kCols; b += kPacket / 2) {
                ASSERT_EQ(d[b], DriverStream::PatternByte(frame, b)) << b;
            }
            ASSERT_EQ(d[rows * kCols - 1], DriverStream::PatternByte(frame, rows * kCols - 1));
        }
        // The notification whose request is empty is given like the others.
        Image partial;
        Error error = iso->RetrievePartialImage(&partial, 1);
        EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
        ASSERT_EQ(iso->StopIsoStream(), ErrorType::Ok);
        image.ReleaseBuffer();
        partial.ReleaseBuffer();
        iso->DetachInterface();
        shared->Close();
        Reset();
    }
}

TEST_F(IsoReceptionTest, SecondEngineOnTheInterfaceLeavesTheFirstStreamAlone) {
    Open(4, 4096);
    auto shared = std::shared_ptr<HardwareInterface>(interface.release());
    std::shared_ptr<Iso> engines[2];
    for (auto& iso : engines) {
        iso = std::make_shared<Iso>();
        iso->AttachInterface(shared, 0xF0F00000, 0xF0000000);
        iso->SetImageParameters(64, 64, 8, PixelFormat::Mono8, BayerTilePattern::None);
        iso->SetBufferSize(4096);
        iso->SetPacketSize(512);
        iso->SetGrabTimeout(3000);
    }
    ASSERT_EQ(engines[0]->StartIsoStream(nullptr, nullptr, engines[0]), ErrorType::Ok);
    Image image;
    ASSERT_EQ(engines[0]->RetrieveImage(&image), ErrorType::Ok);
    image.ReleaseBuffer();
    EXPECT_NE(engines[1]->StartIsoStream(nullptr, nullptr, engines[1]), ErrorType::Ok);
    EXPECT_FALSE(engines[1]->IsStreaming());
    EXPECT_TRUE(engines[0]->IsStreaming());
    EXPECT_EQ(stream->Setups(), 1u);
    // The interface still knows whose stream to stop when it closes.
    shared->Close();
    EXPECT_FALSE(engines[0]->IsStreaming());
    EXPECT_EQ(stream->Stops(), 1u);
    for (auto& iso : engines) iso->DetachInterface();
}

}  // namespace
