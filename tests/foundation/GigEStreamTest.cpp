// GigE stream reception through GigEInterface against virtual GigE cameras on loopback: the
// stream channel set-up on the wire, complete images in order over GVSP and native packets,
// incomplete images, buffer requeue and reuse, prompt stop and clean-up, the stream ports, and
// the grab loops' packet rules driven by hand-made packets from the camera's address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "library/blocks/Iso.h"
#include "library/foundation/GigEFilterDriver.h"
#include "library/foundation/GigEInterface.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/HalGigEStream.h"
#include "library/foundation/Image.h"
#include "platform/DriverIoServer.h"
#include "platform/UdpSocket.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/platform/TempFolder.h"
#include "vcam/GigEStream.h"

using namespace Korvex2;
using gigetest::VirtualNetwork;
using kx2vcam::CameraModel;
using kx2vcam::GigEStream;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kSpace = 0xFFFF;
constexpr uint32_t kIsoEnableOn = 0x80000000;
constexpr auto kWait = std::chrono::seconds(10);  // for what must come; a hang fails in it
constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr auto kPrompt = std::chrono::milliseconds(1000);

// Stream ports and the shared counter of this process, so that runs side by side (other build
// trees) do not meet: ports below the ephemeral range, eleven per process.
uint16_t BasePort() { return uint16_t(20000 + (::getpid() % 1000) * 11); }
std::string CounterName() { return "/kx2-stream-test-" + std::to_string(::getpid()); }

// A filter-driver test's device folder and this process's shared counter, both gone with it,
// also when the test fails half-way.
struct FilterTestFiles {
    kx2test::TempFolder root{"kx2-gige-filter-"};
    ~FilterTestFiles() { ::shm_unlink(CounterName().c_str()); }
};

// Stands in for the stream engine: the buffers and what the grab thread delivers.
class Receiver {
  public:
    Receiver(uint32_t count, uint32_t size) : memory_(count), entries_(count) {
        for (uint32_t i = 0; i < count; ++i) {
            memory_[i].assign(size, 0);
            entries_[i] = HALBufferEntry{};
            entries_[i].size = size;
            entries_[i].data = memory_[i].data();
            entries_[i].notificationIndex = 7;  // the layer sets these to 0 on delivery
            entries_[i].frameCounter = 7;
            entries_[i].arrivalTime = 7;
        }
        array_.numBuffers = count;
        array_.entries = entries_.data();
    }
    HALBufferArray* Array() { return &array_; }
    HALBufferEntry* Entry(size_t i) { return &entries_.at(i); }

    // Runs on the grab thread.
    static void Arrived(HALBufferEntry* entry, void* context, int32_t status) {
        auto* self = static_cast<Receiver*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->arrived_.push_back({entry, status});
        self->changed_.notify_all();
    }

    struct Delivery {
        HALBufferEntry* entry = nullptr;
        int32_t status = -1;
    };
    bool Next(Delivery* delivery, std::chrono::milliseconds wait = kWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return !arrived_.empty(); })) return false;
        *delivery = arrived_.front();
        arrived_.pop_front();
        return true;
    }

  private:
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<HALBufferEntry> entries_;
    HALBufferArray array_{};
    std::mutex mutex_;  // guards arrived_
    std::condition_variable changed_;
    std::deque<Delivery> arrived_;
};

uint32_t FrameNumber(const HALBufferEntry* entry) {
    const uint8_t* p = entry->data;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Whether the first `size` bytes hold the camera's pattern of the frame they name.
bool HoldsPattern(const HALBufferEntry* entry, uint32_t size) {
    const uint32_t frame = FrameNumber(entry);
    for (uint32_t i = 0; i < size; ++i) {
        if (entry->data[i] != GigEStream::PatternByte(frame, i)) return false;
    }
    return true;
}

// Sends hand-made stream packets from the camera's own address (another port) to the host.
class PacketSender {
  public:
    explicit PacketSender(const char* from) {
        socket_ = kx2platform::UdpSocket::Create(nullptr, true);
        in_addr ip{};
        inet_pton(AF_INET, from, &ip);
        EXPECT_EQ(socket_->Bind(kx2platform::MakeSocketAddress(ntohl(ip.s_addr), 0)), 0);
    }
    void Send(const std::vector<uint8_t>& bytes, uint16_t port) {
        auto to = kx2platform::MakeSocketAddress(0x7F000001, port);
        EXPECT_EQ(socket_->SendTo(bytes.data(), bytes.size(), to), ssize_t(bytes.size()));
    }

  private:
    std::unique_ptr<kx2platform::UdpSocket> socket_;
};

std::vector<uint8_t> Gvsp(uint8_t format, uint32_t id, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> packet = {0,          0, 0, 1, format, uint8_t(id >> 16), uint8_t(id >> 8),
                                   uint8_t(id)};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

std::vector<uint8_t> Native(uint16_t sequence, std::vector<uint8_t> data) {
    std::vector<uint8_t> packet = {uint8_t(sequence >> 8), uint8_t(sequence)};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// A GVCP camera at 127.0.0.2, a second one at 127.0.0.3 and a native-only camera at 127.0.0.4,
// each with its stream sender, discovered once; every test sets up its own streams.
class GigEStreams : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        network = new VirtualNetwork();
        for (bool gvcp : {true, true, false}) {
            CameraModel& model = network->AddCamera(gvcp);
            model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
        }
        network->Configure("EnableStrellixEnumeration=1\nGigEStreamFirstPort=" +
                           std::to_string(BasePort()) + "\n");
        for (size_t i = 0; i < 3; ++i) {
            GigEStream::Options options;
            options.address = network->Face(i).Address();
            options.gvcp = i < 2;
            options.imageSize = kImageSize;
            options.nativePacketSize = 4002;
            options.nativePort = BasePort();
            senders[i] = new GigEStream(network->Model(i), options);
            std::string error;
            EXPECT_TRUE(senders[i]->Start(&error)) << error;
        }
        count = uint32_t(records.size());
        EXPECT_EQ(HAL_GigEEnumerateCameras(records.data(), &count), HalStatus::kOk);
    }
    static void TearDownTestSuite() {
        for (auto*& sender : senders) {
            delete sender;
            sender = nullptr;
        }
        for (uint32_t i = 0; i < count; ++i) HAL_GigEFreeCamera(records[i]);
        delete network;
    }
    void SetUp() override {
        ASSERT_EQ(count, 3u);
        for (size_t i = 0; i < 3; ++i) {
            network->Model(i).PokeQuadlet(kSpace, GigEStream::kIsoEnable, 0);
            network->Model(i).PokeQuadlet(kSpace, kGvcpStreamChannelPort, 0);
            network->Model(i).PokeQuadlet(kSpace, kGvcpStreamChannelPacketSize, 1500);
            senders[i]->SetImageSize(kImageSize);
        }
    }
    void TearDown() override {
        for (auto& interface : interfaces_) {
            interface->IsoStop();
            interface->IsoCleanup(IsoStreamParams{});
        }
    }

    static GigECameraInfo* Record(const char* ip) {
        for (uint32_t i = 0; i < count; ++i) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &records[i]->cameraAddress.sin_addr, text, sizeof(text));
            if (std::string(text) == ip) return records[i];
        }
        return nullptr;
    }
    // Receivers outlive the streams, which TearDown stops.
    Receiver& NewReceiver(uint32_t count, uint32_t size) {
        receivers_.push_back(std::make_unique<Receiver>(count, size));
        return *receivers_.back();
    }
    // An interface over camera i's record; the suite keeps the record.
    GigEInterface& Interface(size_t i) {
        static const char* const ips[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        GigECameraInfo* record = Record(ips[i]);
        EXPECT_NE(record, nullptr);
        interfaces_.push_back(std::make_unique<GigEInterface>(record));
        return *interfaces_.back();
    }
    static GigECameraInfo* RecordOf(size_t i) {
        static const char* const ips[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        return Record(ips[i]);
    }
    static IsoStreamParams Params(uint32_t imageSize, uint32_t buffers) {
        IsoStreamParams params;
        params.imageSize = imageSize;
        params.bufferSize = imageSize + 100;  // not read by the GigE layer
        params.numBuffers = buffers;
        return params;
    }
    // Init and start on camera i; the port the host listens on.
    uint16_t StartStream(GigEInterface& interface, Receiver& receiver, uint32_t imageSize,
                         uint32_t buffers) {
        IsoStreamParams params = Params(imageSize, buffers);
        EXPECT_EQ(interface.IsoInit(&params, nullptr, {}), 0);
        EXPECT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver), 0);
        EXPECT_TRUE(interface.IsStreaming());
        return 0;
    }
    static uint16_t HostPort(size_t i) {
        return uint16_t(network->Model(i).PeekQuadlet(kSpace, kGvcpStreamChannelPort) & 0xFFFF);
    }
    static void Enable(size_t i, bool on) {
        network->Model(i).PokeQuadlet(kSpace, GigEStream::kIsoEnable, on ? kIsoEnableOn : 0);
    }

    static constexpr uint32_t kImageSize = 20000;  // not a whole number of packets
    static VirtualNetwork* network;
    static std::array<GigEStream*, 3> senders;
    static std::array<GigECameraInfo*, 8> records;
    static uint32_t count;
    std::vector<std::unique_ptr<Receiver>> receivers_;
    std::vector<std::unique_ptr<GigEInterface>> interfaces_;
};

VirtualNetwork* GigEStreams::network = nullptr;
std::array<GigEStream*, 3> GigEStreams::senders{};
std::array<GigECameraInfo*, 8> GigEStreams::records{};
uint32_t GigEStreams::count = 0;

}  // namespace

TEST_F(GigEStreams, PacketSizeComesFromTheCameraWithinItsRange) {
    struct Case {
        uint32_t scps;
        uint32_t packetSize;
    } cases[] = {{8000, 8000}, {512, 8004},  {9001, 8004},
                 {576, 576},   {9000, 9000}, {0xABCD0000 | 1500, 1500}};
    GigEInterface& interface = Interface(0);
    for (const Case& c : cases) {
        network->Model(0).PokeQuadlet(kSpace, kGvcpStreamChannelPacketSize, c.scps);
        Receiver& receiver = NewReceiver(2, kImageSize);
        IsoStreamParams params = Params(kImageSize, 2);
        ASSERT_EQ(interface.IsoInit(&params, nullptr, {}), 0);
        EXPECT_EQ(RecordOf(0)->stream->packetSize, c.packetSize) << c.scps;
        ASSERT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver), 0);
        // The camera is told the packet size; the register's upper half is kept.
        EXPECT_EQ(network->Model(0).PeekQuadlet(kSpace, kGvcpStreamChannelPacketSize),
                  (c.scps & 0xFFFF0000) | c.packetSize);
        EXPECT_EQ(interface.IsoStop(), 0);
        EXPECT_EQ(interface.IsoCleanup(params), 0);
    }
}

TEST_F(GigEStreams, PacketsPerImageAndBufferCounts) {
    network->Model(0).PokeQuadlet(kSpace, kGvcpStreamChannelPacketSize, 8000);
    IsoStreamParams params = Params(1000000, 3);
    GigEInterface& gvcp = Interface(0);
    ASSERT_EQ(gvcp.IsoInit(&params, nullptr, {}), 0);
    EXPECT_EQ(RecordOf(0)->stream->packetsPerImage, 126u);  // ceil(1000000 / 7992)
    EXPECT_EQ(RecordOf(0)->stream->packetBufferCount, 378u);
    EXPECT_EQ(RecordOf(0)->stream->imageSize, 1000000u);
    GigEInterface& native = Interface(2);
    ASSERT_EQ(native.IsoInit(&params, nullptr, {}), 0);
    EXPECT_EQ(RecordOf(2)->stream->packetSize, 8004u);
    EXPECT_EQ(RecordOf(2)->stream->packetsPerImage, 125u);  // ceil(1000000 / 8002)
    EXPECT_EQ(gvcp.IsoCleanup(params), 0);
    EXPECT_EQ(native.IsoCleanup(params), 0);
    EXPECT_EQ(RecordOf(0)->stream, nullptr);
}

TEST_F(GigEStreams, StreamChannelIsProgrammedAndStopWritesPortZero) {
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(2, kImageSize);
    StartStream(interface, receiver, kImageSize, 2);
    EXPECT_EQ(network->Model(0).PeekQuadlet(kSpace, kGvcpStreamChannelDestination), 0x7F000001u);
    EXPECT_EQ(HostPort(0), BasePort());
    EXPECT_EQ(interface.IsoStop(), 0);
    EXPECT_FALSE(interface.IsStreaming());
    EXPECT_EQ(HostPort(0), 0u);
}

// Complete images over loopback, in order, with the camera's pattern, buffers going round.
TEST_F(GigEStreams, ImagesArriveCompleteAndInOrderOnBothPaths) {
    for (size_t camera : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(camera == 0 ? "GVSP" : "native");
        GigEInterface& interface = Interface(camera);
        Receiver& receiver = NewReceiver(4, kImageSize + 64);
        StartStream(interface, receiver, kImageSize, 4);
        Enable(camera, true);
        uint32_t previous = 0;
        for (int n = 0; n < 20; ++n) {
            Receiver::Delivery delivery;
            ASSERT_TRUE(receiver.Next(&delivery)) << n;
            EXPECT_EQ(delivery.status, 0);
            EXPECT_EQ(delivery.entry->notificationIndex, 0u);
            EXPECT_EQ(delivery.entry->frameCounter, 0u);
            EXPECT_EQ(delivery.entry->arrivalTime, 0);
            EXPECT_TRUE(HoldsPattern(delivery.entry, kImageSize)) << n;
            if (n > 0) {
                EXPECT_GT(FrameNumber(delivery.entry), previous);
            }
            previous = FrameNumber(delivery.entry);
            EXPECT_EQ(interface.RequeueBuffer(delivery.entry), 0);
        }
        Enable(camera, false);
        const auto before = Clock::now();
        EXPECT_EQ(interface.IsoStop(), 0);
        EXPECT_LT(Clock::now() - before, kPrompt);
        EXPECT_EQ(interface.IsoCleanup(IsoStreamParams{}), 0);
    }
}

// Lost packets make an incomplete image (30); reordered packets break a GVSP frame but not a
// native one, whose packets carry their own offsets.
TEST_F(GigEStreams, PacketFaultsAndTheStatusTheyGive) {
    struct Case {
        const char* name;
        size_t camera;
        bool reorder;
        int32_t status;
    } cases[] = {
        {"GVSP drop", 0, false, 30},
        {"GVSP reorder", 0, true, 30},
        {"native drop", 2, false, 30},
        {"native reorder", 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GigEInterface& interface = Interface(c.camera);
        Receiver& receiver = NewReceiver(4, kImageSize);
        StartStream(interface, receiver, kImageSize, 4);
        senders[c.camera]->SetFrameInterval(20);
        Enable(c.camera, true);
        Receiver::Delivery delivery;
        ASSERT_TRUE(receiver.Next(&delivery));
        EXPECT_EQ(delivery.status, 0);
        interface.RequeueBuffer(delivery.entry);
        if (c.reorder) {
            senders[c.camera]->ReorderNext(1);
        } else {
            senders[c.camera]->DropPacketNext(1, 3);
        }
        int faulty = 0, complete = 0;
        for (int n = 0; n < 6; ++n) {
            ASSERT_TRUE(receiver.Next(&delivery)) << n;
            if (delivery.status == 0) {
                EXPECT_TRUE(HoldsPattern(delivery.entry, kImageSize));
                ++complete;
            } else {
                EXPECT_EQ(delivery.status, 30);
                ++faulty;
            }
            interface.RequeueBuffer(delivery.entry);
        }
        EXPECT_EQ(faulty, c.status == 30 ? 1 : 0);
        EXPECT_EQ(complete, 6 - faulty);
        Enable(c.camera, false);
        senders[c.camera]->SetFrameInterval(5);
        EXPECT_EQ(interface.IsoStop(), 0);
        EXPECT_EQ(interface.IsoCleanup(IsoStreamParams{}), 0);
    }
}

TEST_F(GigEStreams, BuffersWaitForRequeueAndAreReused) {
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(2, kImageSize);
    StartStream(interface, receiver, kImageSize, 2);
    Enable(0, true);
    Receiver::Delivery first, second, more;
    ASSERT_TRUE(receiver.Next(&first));
    ASSERT_TRUE(receiver.Next(&second));
    EXPECT_NE(first.entry, second.entry);
    // Both buffers are out: frames keep coming but nothing is delivered.
    const uint64_t sent = senders[0]->FramesSent();
    EXPECT_FALSE(receiver.Next(&more, kQuiet));
    EXPECT_GT(senders[0]->FramesSent(), sent);
    // The requeued buffer is the one filled next.
    EXPECT_EQ(interface.RequeueBuffer(second.entry), 0);
    ASSERT_TRUE(receiver.Next(&more));
    EXPECT_EQ(more.entry, second.entry);
    EXPECT_EQ(more.status, 0);
    EXPECT_GT(FrameNumber(more.entry), FrameNumber(first.entry));
    EXPECT_TRUE(HoldsPattern(more.entry, kImageSize));
    Enable(0, false);
}

TEST_F(GigEStreams, StopAndCleanupArePromptAndReleaseThePort) {
    for (bool traffic : {false, true}) {
        SCOPED_TRACE(traffic ? "streaming" : "idle");
        GigEInterface& interface = Interface(2);
        Receiver& receiver = NewReceiver(3, kImageSize);
        StartStream(interface, receiver, kImageSize, 3);
        Enable(2, traffic);
        Receiver::Delivery delivery;
        if (traffic) {
            ASSERT_TRUE(receiver.Next(&delivery));
        }
        const auto before = Clock::now();
        EXPECT_EQ(interface.IsoStop(), 0);
        EXPECT_EQ(interface.IsoCleanup(IsoStreamParams{}), 0);
        EXPECT_LT(Clock::now() - before, kPrompt);
        EXPECT_EQ(RecordOf(2)->stream, nullptr);
        Enable(2, false);
        // After a stop nothing more is delivered, and the port is free again.
        while (receiver.Next(&delivery, std::chrono::milliseconds(0))) {
        }
        EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
        auto probe = kx2platform::UdpSocket::Create(nullptr, true);
        EXPECT_EQ(probe->Bind(kx2platform::MakeSocketAddress(0x7F000001, BasePort())), 0);
        // A requeue after clean-up finds no stream.
        EXPECT_EQ(interface.RequeueBuffer(receiver.Entry(0)), 2);
    }
}

// The stream engine asks the interface type while it holds the lock that its deliveries take,
// and a stop holds the interface mutex while it waits for the grab thread, whose delivery may be
// waiting for that lock: the type is answered without the interface mutex.
TEST_F(GigEStreams, TheTypeIsAnsweredWhileAStopWaitsForADelivery) {
    // Stands in for the engine's queue lock, held by the test while it asks the type.
    struct Engine {
        std::mutex mutex;  // guards held
        std::condition_variable released;
        bool held = true;
        std::atomic<bool> delivering{false};
        static void Arrived(HALBufferEntry*, void* context, int32_t) {
            auto* self = static_cast<Engine*>(context);
            self->delivering = true;
            // Bounded, so that a wait cycle ends the test instead of hanging it.
            std::unique_lock<std::mutex> lock(self->mutex);
            self->released.wait_for(lock, std::chrono::seconds(3), [self] { return !self->held; });
        }
        void Release() {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
            released.notify_all();
        }
    } engine;
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(3, kImageSize);
    // The stream ends before `engine` goes, whatever fails.
    struct StopFirst {
        Engine& engine;
        GigEInterface& interface;
        ~StopFirst() {
            engine.Release();
            interface.IsoStop();
        }
    } stopFirst{engine, interface};
    IsoStreamParams params = Params(kImageSize, 3);
    ASSERT_EQ(interface.IsoInit(&params, nullptr, {}), 0);
    ASSERT_EQ(interface.IsoStart(receiver.Array(), &Engine::Arrived, &engine), 0);
    Enable(0, true);
    const auto deadline = Clock::now() + kWait;
    while (!engine.delivering && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(engine.delivering);
    std::thread stopper([&] { interface.IsoStop(); });
    std::this_thread::sleep_for(kQuiet);  // the stop now holds the interface mutex and waits
    const auto before = Clock::now();
    EXPECT_EQ(interface.GetInterfaceType(), InterfaceType::GigE);
    EXPECT_LT(Clock::now() - before, kPrompt);
    engine.Release();
    stopper.join();
    Enable(0, false);
}

TEST_F(GigEStreams, TwoStreamsTakeTheNextFreePorts) {
    GigEInterface& first = Interface(0);
    GigEInterface& second = Interface(1);
    Receiver& one = NewReceiver(3, kImageSize);
    Receiver& two = NewReceiver(3, kImageSize);
    StartStream(first, one, kImageSize, 3);
    StartStream(second, two, kImageSize, 3);
    EXPECT_EQ(HostPort(0), BasePort());
    EXPECT_EQ(HostPort(1), BasePort() + 1);
    Enable(0, true);
    Enable(1, true);
    Receiver::Delivery a, b;
    ASSERT_TRUE(one.Next(&a));
    ASSERT_TRUE(two.Next(&b));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    Enable(0, false);
    Enable(1, false);
}

TEST_F(GigEStreams, BusyPortsAreSkippedUntilNoneIsLeft) {
    std::vector<std::unique_ptr<kx2platform::UdpSocket>> taken;
    auto take = [&](uint16_t port) {
        taken.push_back(kx2platform::UdpSocket::Create(nullptr, true));
        ASSERT_EQ(taken.back()->Bind(kx2platform::MakeSocketAddress(0x7F000001, port)), 0);
    };
    take(BasePort());
    take(BasePort() + 1);
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(2, kImageSize);
    StartStream(interface, receiver, kImageSize, 2);
    EXPECT_EQ(HostPort(0), BasePort() + 2);
    interface.IsoStop();
    interface.IsoCleanup(IsoStreamParams{});
    for (uint16_t port = BasePort() + 2; port <= BasePort() + 10; ++port) take(port);
    IsoStreamParams params = Params(kImageSize, 2);
    EXPECT_EQ(interface.IsoInit(&params, nullptr, {}), 1);
    EXPECT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver), 2);
    EXPECT_FALSE(interface.IsStreaming());
    EXPECT_EQ(interface.IsoCleanup(params), 0);
}

TEST_F(GigEStreams, StartRefusesBuffersWithoutMemory) {
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(2, kImageSize);
    receiver.Entry(1)->data = nullptr;
    IsoStreamParams params = Params(kImageSize, 2);
    ASSERT_EQ(interface.IsoInit(&params, nullptr, {}), 0);
    EXPECT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver), 1);
    EXPECT_FALSE(interface.IsStreaming());
    // The failed start released the port.
    auto probe = kx2platform::UdpSocket::Create(nullptr, true);
    EXPECT_EQ(probe->Bind(kx2platform::MakeSocketAddress(0x7F000001, BasePort())), 0);
    EXPECT_EQ(interface.IsoCleanup(params), 0);
}

// The start sends four zero bytes from the stream socket to the camera's stream source port,
// the low half of its source-port register; a register naming no port sends nothing.
TEST_F(GigEStreams, FirewallPacketGoesToTheSourcePort) {
    auto camera = kx2platform::UdpSocket::Create(nullptr, true);
    ASSERT_EQ(camera->Bind(kx2platform::MakeSocketAddress(0x7F000002, 0)), 0);
    sockaddr_in local{};
    ASSERT_EQ(camera->LocalAddress(&local), 0);
    const uint32_t saved = network->Model(0).PeekQuadlet(kSpace, kGvcpStreamChannelSourcePort);
    for (uint32_t scsp : {uint32_t(0xABCD0000) | ntohs(local.sin_port), uint32_t(0xABCD0000)}) {
        network->Model(0).PokeQuadlet(kSpace, kGvcpStreamChannelSourcePort, scsp);
        GigEInterface& interface = Interface(0);
        Receiver& receiver = NewReceiver(2, kImageSize);
        StartStream(interface, receiver, kImageSize, 2);
        uint8_t bytes[16];
        sockaddr_in from{};
        ssize_t size = camera->ReceiveFrom(bytes, sizeof(bytes), &from, 300);
        if ((scsp & 0xFFFF) != 0) {
            ASSERT_EQ(size, 4);
            EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
            EXPECT_EQ(ntohs(from.sin_port), HostPort(0));
        } else {
            EXPECT_EQ(size, -EAGAIN);
        }
        interface.IsoStop();
        interface.IsoCleanup(IsoStreamParams{});
    }
    network->Model(0).PokeQuadlet(kSpace, kGvcpStreamChannelSourcePort, saved);
}

// The GVSP loop's rules, with packets made by hand from the camera's address.
TEST_F(GigEStreams, GvspPacketRules) {
    GigEInterface& interface = Interface(0);
    Receiver& receiver = NewReceiver(2, 8);
    StartStream(interface, receiver, 8, 2);
    const uint16_t port = HostPort(0);
    PacketSender camera("127.0.0.2");
    PacketSender stranger("127.0.0.9");
    Receiver::Delivery delivery;

    // Whole frame: complete.
    for (auto& p : {Gvsp(1, 0), Gvsp(3, 1, {1, 2, 3, 4}), Gvsp(3, 2, {5, 6, 7, 8}), Gvsp(2, 3)}) {
        camera.Send(p, port);
    }
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(delivery.entry->data, delivery.entry->data + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    HALBufferEntry* used = delivery.entry;

    // The same frame from another address is not taken; short datagrams are ignored.
    for (auto& p : {Gvsp(1, 0), Gvsp(3, 1, {9, 9, 9, 9}), Gvsp(3, 2, {9, 9, 9, 9}), Gvsp(2, 3)}) {
        stranger.Send(p, port);
    }
    camera.Send({0, 0, 0}, port);
    camera.Send({}, port);
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));

    // A skipped id stops the copying: the frame is incomplete. The leader of this frame takes
    // the remaining free buffer.
    for (auto& p : {Gvsp(1, 0), Gvsp(3, 2, {5, 6, 7, 8}), Gvsp(3, 1, {1, 2, 3, 4}), Gvsp(2, 3)}) {
        camera.Send(p, port);
    }
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 30);
    EXPECT_NE(delivery.entry, used);
    HALBufferEntry* second = delivery.entry;

    // No free buffer at the leader: the frame is skipped without a callback.
    for (auto& p : {Gvsp(1, 0), Gvsp(3, 1, {1, 2, 3, 4}), Gvsp(3, 2, {5, 6, 7, 8}), Gvsp(2, 3)}) {
        camera.Send(p, port);
    }
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));

    // A leader while a frame is being filled gives that buffer back undelivered; a packet that
    // would pass the buffer's end is cut at the end.
    interface.RequeueBuffer(used);
    interface.RequeueBuffer(second);
    for (auto& p : {Gvsp(1, 0), Gvsp(3, 1, {0xA, 0xA}), Gvsp(1, 0), Gvsp(3, 1, {1, 2, 3, 4, 5, 6}),
                    Gvsp(3, 2, {7, 8, 0xEE, 0xEE}), Gvsp(2, 3)}) {
        camera.Send(p, port);
    }
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 0);
    EXPECT_EQ(delivery.entry, second);  // the first buffer went back behind it
    EXPECT_EQ(std::vector<uint8_t>(delivery.entry->data, delivery.entry->data + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
}

// The native loop's rules, with packets made by hand from the camera's address.
TEST_F(GigEStreams, NativePacketRules) {
    GigEInterface& interface = Interface(2);
    Receiver& receiver = NewReceiver(2, 8);
    StartStream(interface, receiver, 8, 2);
    uint16_t port = 0;
    {
        sockaddr_in local{};
        ASSERT_NE(RecordOf(2)->stream, nullptr);
        local = RecordOf(2)->stream->streamLocalAddress;
        port = ntohs(local.sin_port);
    }
    PacketSender camera("127.0.0.4");
    Receiver::Delivery delivery;

    // Out of order but complete: offsets come from the sequence numbers.
    camera.Send(Native(0, {1, 2, 3}), port);
    camera.Send(Native(2, {7, 8}), port);
    camera.Send(Native(1, {4, 5, 6}), port);
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(delivery.entry->data, delivery.entry->data + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    HALBufferEntry* used = delivery.entry;

    // A packet 0 without data opens nothing; a packet past the buffer's end is not copied, so
    // the frame stays open until the next packet 0 delivers it incomplete.
    camera.Send(Native(0, {}), port);
    camera.Send(Native(1, {9, 9, 9}), port);
    camera.Send(Native(0, {1, 2, 3}), port);
    camera.Send(Native(1, {4, 5, 6}), port);
    camera.Send(Native(3, {9, 9, 9}), port);  // offset 9 of an 8-byte buffer
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
    camera.Send(Native(0, {1, 2, 3}), port);
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 30);
    EXPECT_NE(delivery.entry, used);

    // That packet 0 found no free buffer (the first one is still out): its frame is skipped.
    camera.Send(Native(1, {4, 5, 6}), port);
    camera.Send(Native(2, {7, 8}), port);
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
    interface.RequeueBuffer(used);
    for (auto& p : {Native(0, {1, 2, 3}), Native(1, {4, 5, 6}), Native(2, {7, 8})}) {
        camera.Send(p, port);
    }
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 0);
    EXPECT_EQ(delivery.entry, used);
}

TEST_F(GigEStreams, ANativePacketReceivedTwiceCountsOnce) {
    GigEInterface& interface = Interface(2);
    Receiver& receiver = NewReceiver(2, 8);
    StartStream(interface, receiver, 8, 2);
    ASSERT_NE(RecordOf(2)->stream, nullptr);
    const uint16_t port = ntohs(RecordOf(2)->stream->streamLocalAddress.sin_port);
    PacketSender camera("127.0.0.4");
    Receiver::Delivery delivery;

    // Three packets make the frame; packet 1 twice is still one packet short.
    camera.Send(Native(0, {1, 2, 3}), port);
    camera.Send(Native(1, {4, 5, 6}), port);
    camera.Send(Native(1, {4, 5, 6}), port);
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
    camera.Send(Native(2, {7, 8}), port);
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(delivery.entry->data, delivery.entry->data + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A frame whose last packet never comes is delivered incomplete by the next packet 0.
    camera.Send(Native(0, {1, 2, 3}), port);
    camera.Send(Native(0, {1, 2, 3}), port);
    ASSERT_TRUE(receiver.Next(&delivery));
    EXPECT_EQ(delivery.status, 30);
}

namespace {

// How a filter driver fails: it refuses every buffer queued, fails every frame wait at once, or
// refuses to take back a buffer given back to it.
struct FilterFaults {
    bool refuseBuffers = false;
    bool failWaits = false;
    bool refuseRequeues = false;
};

// A filter driver served through the driver stand-in: takes configurations and requeues at
// once, keeps buffer and wait requests pending until the test completes a wait.
class FilterDriver {
  public:
    explicit FilterDriver(const std::string& deviceRoot, FilterFaults faults = {}) {
        std::string error;
        server_ = kx2platform::DriverDeviceServer::Create(
            deviceRoot, kFilterDriverClass, kFilterDriverName, "ROOT\\FILTER\\0000",
            [this, faults](const kx2platform::DriverRequest& request,
                           kx2platform::DriverReply* reply) {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
                changed_.notify_all();
                const bool refuse = (request.code == kFilterQueueBuffer && faults.refuseBuffers) ||
                                    (request.code == kFilterWaitForFrame && faults.failWaits) ||
                                    (request.code == kFilterRequeueBuffer && faults.refuseRequeues);
                if (refuse) reply->error = kx2platform::WinError::kGenFailure;
                return refuse || request.code == kFilterConfigure ||
                       request.code == kFilterRequeueBuffer;
            },
            &error);
        EXPECT_TRUE(server_) << error;
    }
    size_t Count(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count_if(requests_.begin(), requests_.end(),
                                    [code](const auto& r) { return r.code == code; }));
    }
    // Requests with `code`, once there are at least `atLeast` (or after a bounded wait).
    std::vector<kx2platform::DriverRequest> Requests(uint32_t code, size_t atLeast) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<kx2platform::DriverRequest> found;
        changed_.wait_for(lock, kWait, [&] {
            found.clear();
            for (const auto& r : requests_) {
                if (r.code == code) found.push_back(r);
            }
            return found.size() >= atLeast;
        });
        return found;
    }
    // Completes the first unanswered wait of the client on `connection`, once it has sent one.
    bool CompleteWait(uint64_t connection, const uint8_t* buffer, uint32_t status,
                      const std::vector<uint8_t>& frame) {
        kx2platform::DriverRequest wait;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const bool found = changed_.wait_for(lock, kWait, [&] {
                for (const auto& r : requests_) {
                    if (r.code == kFilterWaitForFrame && r.connection == connection &&
                        answered_.count(r.tag) == 0) {
                        wait = r;
                        return true;
                    }
                }
                return false;
            });
            if (!found) return false;
            answered_.insert(wait.tag);
        }
        kx2platform::DriverReply reply;
        reply.output.assign(kFilterAnswerSize, 0);
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
        for (int i = 0; i < 8; ++i) reply.output[i] = uint8_t(address >> (8 * i));
        reply.output[8] = uint8_t(status);
        reply.output.insert(reply.output.end(), frame.begin(), frame.end());
        server_->Complete(wait.connection, wait.tag, reply);
        return true;
    }

  private:
    std::mutex mutex_;  // guards requests_ and answered_
    std::condition_variable changed_;
    std::vector<kx2platform::DriverRequest> requests_;
    std::set<uint64_t> answered_;  // tags of the waits already completed
    std::unique_ptr<kx2platform::DriverDeviceServer> server_;
};

// The process-shared count of filter streams, read the way any process would.
uint32_t SharedCount() {
    int fd = ::shm_open(CounterName().c_str(), O_RDONLY, 0);
    if (fd < 0) return 0;
    uint32_t value = 0;
    EXPECT_EQ(::pread(fd, &value, sizeof(value), 0), ssize_t(sizeof(value)));
    ::close(fd);
    return value;
}

}  // namespace

// With the filter driver present, GVCP streams get their ports from the shared counter, send the
// driver their configuration block, hand it the buffers and receive whole frames from it.
TEST(GigEFilterStreams, PortsFromTheSharedCounterAndFramesFromTheDriver) {
    FilterTestFiles files;
    ASSERT_FALSE(files.root.Path().empty());
    const std::string root = files.root.Path();
    {
        VirtualNetwork network;
        for (int i = 0; i < 2; ++i) {
            CameraModel& model = network.AddCamera(true);
            model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
            model.PokeQuadlet(kSpace, kGvcpStreamChannelPacketSize, 8000);
            model.PokeQuadlet(kSpace, kGvcpTickFrequencyLow, 125000000);
            model.PokeQuadlet(kSpace, kGvcpTickFrequencyHigh, 0);
            model.PokeQuadlet(kSpace, kGvcpLinkSpeed, 1000);
            model.PokeQuadlet(kSpace, kInterPacketDelayRegister, 125000);
        }
        network.Configure("DeviceRoot=" + root +
                          "/devices\nGigEStreamFirstPort=" + std::to_string(BasePort()) +
                          "\nGigEStreamCounterName=" + CounterName() + "\n");
        FilterDriver driver(root + "/devices");
        std::array<GigECameraInfo*, 4> records{};
        uint32_t found = uint32_t(records.size());
        // Declared in this order so that, also after a failed assertion, the streams stop and
        // the records go before the receivers do.
        std::vector<std::unique_ptr<Receiver>> receivers;
        std::vector<std::unique_ptr<GigEInterface>> interfaces;
        struct Release {
            std::vector<std::unique_ptr<GigEInterface>>& interfaces;
            std::array<GigECameraInfo*, 4>& records;
            uint32_t& found;
            ~Release() {
                for (auto& interface : interfaces) {
                    interface->IsoStop();
                    interface->IsoCleanup(IsoStreamParams{});
                }
                for (uint32_t i = 0; i < found; ++i) HAL_GigEFreeCamera(records[i]);
            }
        } release{interfaces, records, found};
        ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
        ASSERT_EQ(found, 2u);

        const uint32_t before = SharedCount();
        EXPECT_EQ(before, 0u);  // a new counter starts at zero
        const uint32_t imageSize = 1000000;
        for (uint32_t i = 0; i < 2; ++i) {
            interfaces.push_back(std::make_unique<GigEInterface>(records[i]));
            receivers.push_back(std::make_unique<Receiver>(2, imageSize));
            IsoStreamParams params;
            params.imageSize = imageSize;
            params.numBuffers = 2;
            ASSERT_EQ(interfaces[i]->IsoInit(&params, nullptr, {}), 0);
            EXPECT_EQ(records[i]->useFilterDriver, 1);
            ASSERT_EQ(interfaces[i]->IsoStart(receivers[i]->Array(), &Receiver::Arrived,
                                              receivers[i].get()),
                      0);
        }
        EXPECT_EQ(SharedCount(), before + 2);

        auto configurations = driver.Requests(kFilterConfigure, 2);
        ASSERT_EQ(configurations.size(), 2u);
        std::vector<uint16_t> ports;
        for (uint32_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t>& block = configurations[i].input;
            ASSERT_EQ(block.size(), 154u);
            const uint16_t port = uint16_t(block[4] << 8 | block[5]);
            ports.push_back(port);
            // The camera is told the same port.
            const size_t camera = block[3] - 2;
            ASSERT_LT(camera, 2u);
            EXPECT_EQ(network.Model(camera).PeekQuadlet(kSpace, kGvcpStreamChannelPort), port);
            EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 3),
                      (std::vector<uint8_t>{127, 0, 0}));
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + 6, block.begin() + 14),
                      (std::vector<uint8_t>{0x4E, 0x1F, 0, 0, 126, 0, 0, 0}));
            // 2 x floor(1000 x (8014 x 126 / 125e6 + 125000 x 126 / 125e6)) = 2 x 134
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + 77, block.begin() + 86),
                      (std::vector<uint8_t>{0x0C, 0x01, 0, 0, 0, 0, 0, 0, 0}));
        }
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ(ports[0], BasePort() + before);
        EXPECT_EQ(ports[1], BasePort() + before + 1);
        EXPECT_EQ(driver.Requests(kFilterQueueBuffer, 4).size(), 4u);

        // A complete frame reaches the engine; a broken one goes straight back to the driver.
        GigECameraInfo* first = records[0];
        uint64_t connection = 0;
        for (const auto& c : configurations) {
            if (c.input[3] == uint8_t(ntohl(first->cameraAddress.sin_addr.s_addr))) {
                connection = c.connection;
            }
        }
        Receiver& receiver = *receivers[0];
        ASSERT_TRUE(driver.CompleteWait(connection, receiver.Entry(1)->data, 2, {9, 9}));
        EXPECT_EQ(driver.Requests(kFilterRequeueBuffer, 1).size(), 1u);
        Receiver::Delivery delivery;
        EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
        ASSERT_TRUE(driver.CompleteWait(connection, receiver.Entry(1)->data, 0, {1, 2, 3, 4}));
        ASSERT_TRUE(receiver.Next(&delivery));
        EXPECT_EQ(delivery.entry, receiver.Entry(1));
        EXPECT_EQ(delivery.status, 0);
        EXPECT_EQ(std::vector<uint8_t>(delivery.entry->data, delivery.entry->data + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(interfaces[0]->RequeueBuffer(delivery.entry), 0);
        EXPECT_EQ(driver.Requests(kFilterRequeueBuffer, 2).size(), 2u);

        for (auto& interface : interfaces) {
            EXPECT_EQ(interface->IsoStop(), 0);
            EXPECT_EQ(interface->IsoCleanup(IsoStreamParams{}), 0);
        }
        EXPECT_EQ(SharedCount(), before);
    }
}

// A record freed while its stream still runs (no stream owner to stop it) ends the grab thread.
TEST(GigEStreamRecord, FreeingTheRecordEndsAGrabThreadStillRunning) {
    VirtualNetwork network;
    CameraModel& model = network.AddCamera(true);
    model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
    network.Configure("GigEStreamFirstPort=" + std::to_string(BasePort()) + "\n");
    GigEStream::Options options;
    options.address = network.Face(0).Address();
    options.imageSize = 4000;
    GigEStream sender(model, options);
    std::string error;
    ASSERT_TRUE(sender.Start(&error)) << error;
    std::array<GigECameraInfo*, 4> records{};
    uint32_t found = uint32_t(records.size());
    ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
    ASSERT_EQ(found, 1u);
    Receiver receiver(3, 4000);
    {
        GigEInterface interface(records[0]);
        IsoStreamParams params;
        params.imageSize = 4000;
        params.numBuffers = 3;
        ASSERT_EQ(interface.IsoInit(&params, nullptr, {}), 0);
        ASSERT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver), 0);
        model.PokeQuadlet(kSpace, GigEStream::kIsoEnable, kIsoEnableOn);
        Receiver::Delivery delivery;
        ASSERT_TRUE(receiver.Next(&delivery));
        const auto before = Clock::now();
        EXPECT_EQ(interface.Close(), 0);
        EXPECT_LT(Clock::now() - before, kPrompt);
    }
    // Nothing arrives once the record is gone.
    Receiver::Delivery delivery;
    while (receiver.Next(&delivery, std::chrono::milliseconds(0))) {
    }
    EXPECT_FALSE(receiver.Next(&delivery, kQuiet));
}

namespace {

// Stands in for the stream engine's stop function: stops the stream through the interface as
// the engine does, then counts the call.
struct EngineStop {
    static void Stop(std::weak_ptr<Iso>) {
        interface->IsoStop();
        interface->IsoCleanup(IsoStreamParams{});
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        called.notify_all();
    }
    static bool AwaitCall() {
        std::unique_lock<std::mutex> lock(mutex);
        return called.wait_for(lock, kWait, [] { return calls > 0; });
    }
    static GigEInterface* interface;
    static std::mutex mutex;
    static std::condition_variable called;
    static int calls;
};
GigEInterface* EngineStop::interface = nullptr;
std::mutex EngineStop::mutex;
std::condition_variable EngineStop::called;
int EngineStop::calls = 0;

// Adds one camera to `network` and has its streams go through a filter driver below `root`.
CameraModel& AddFilterCamera(VirtualNetwork& network, const std::string& root) {
    CameraModel& model = network.AddCamera(true);
    model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
    model.PokeQuadlet(kSpace, kGvcpStreamChannelPacketSize, 8000);
    network.Configure("DeviceRoot=" + root +
                      "/devices\nGigEStreamFirstPort=" + std::to_string(BasePort()) +
                      "\nGigEStreamCounterName=" + CounterName() + "\n");
    return model;
}

}  // namespace

// A filter driver that fails ends the stream instead of leaving its grab thread asking it again
// and again: a start whose buffers the driver refuses fails with 6 before the camera is told to
// send, and a driver that fails while the stream runs has the stream's owner told through its
// stop function, as when the interface closes.
TEST(GigEFilterStreams, AFailingDriverEndsTheStreamAndItsOwnerIsTold) {
    struct Case {
        const char* name;
        FilterFaults faults;
        HALResult started;
        bool brokenFrame;  // the driver hands back a broken frame, which goes back to it
    };
    const Case cases[] = {
        {"buffers refused", {true, false, false}, GigEStreamStatus::kDriverRefused, false},
        {"frame waits fail", {false, true, false}, 0, false},
        {"broken frame not taken back", {false, false, true}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterTestFiles files;
        ASSERT_FALSE(files.root.Path().empty());
        const std::string root = files.root.Path();
        {
            VirtualNetwork network;
            CameraModel& model = AddFilterCamera(network, root);
            FilterDriver driver(root + "/devices", c.faults);
            std::array<GigECameraInfo*, 4> records{};
            uint32_t found = uint32_t(records.size());
            ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
            ASSERT_EQ(found, 1u);
            Receiver receiver(2, 1000);
            {
                GigEInterface interface(records[0]);
                EngineStop::interface = &interface;
                EngineStop::calls = 0;
                IsoStreamParams params;
                params.imageSize = 1000;
                params.numBuffers = 2;
                ASSERT_EQ(interface.IsoInit(&params, &EngineStop::Stop, {}), 0);
                EXPECT_EQ(records[0]->useFilterDriver, 1);
                EXPECT_EQ(interface.IsoStart(receiver.Array(), &Receiver::Arrived, &receiver),
                          c.started);
                if (c.started != 0) {
                    EXPECT_EQ(model.PeekQuadlet(kSpace, kGvcpStreamChannelPort), 0u);
                    EXPECT_FALSE(interface.IsStreaming());
                } else {
                    if (c.brokenFrame) {
                        const auto configuration = driver.Requests(kFilterConfigure, 1);
                        ASSERT_EQ(configuration.size(), 1u);
                        ASSERT_TRUE(driver.CompleteWait(configuration[0].connection,
                                                        receiver.Entry(0)->data, 2, {}));
                    }
                    EXPECT_TRUE(EngineStop::AwaitCall());
                    EXPECT_FALSE(interface.IsStreaming());
                    // The grab thread gave up at the first failure.
                    EXPECT_LE(driver.Count(kFilterWaitForFrame), 2u);
                }
                Receiver::Delivery delivery;
                EXPECT_FALSE(receiver.Next(&delivery, std::chrono::milliseconds(0)));
                interface.IsoStop();
                interface.IsoCleanup(IsoStreamParams{});
                EXPECT_EQ(SharedCount(), 0u);
                EngineStop::interface = nullptr;
                interface.Close();
            }
        }
    }
}

// Through the stream engine: once the driver fails, a caller waiting for an image hears at once
// that the stream is no longer running, instead of waiting out its time-out, and the engine
// turns the camera's stream off.
TEST(GigEFilterStreams, TheEngineHearsOfAFailedDriver) {
    FilterTestFiles files;
    ASSERT_FALSE(files.root.Path().empty());
    const std::string root = files.root.Path();
    {
        VirtualNetwork network;
        CameraModel& model = AddFilterCamera(network, root);
        FilterDriver driver(root + "/devices", FilterFaults{false, true, false});
        std::array<GigECameraInfo*, 4> records{};
        uint32_t found = uint32_t(records.size());
        ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
        ASSERT_EQ(found, 1u);
        auto interface = std::make_shared<GigEInterface>(records[0]);
        auto iso = std::make_shared<Iso>();
        iso->AttachInterface(interface, 0xF0F00000, 0xF0000000);
        ASSERT_EQ(iso->SetImageParameters(40, 50, 8, PixelFormat::Mono8, BayerTilePattern::None),
                  ErrorType::Ok);
        ASSERT_EQ(iso->SetBufferSize(2000), ErrorType::Ok);
        ASSERT_EQ(iso->SetPacketSize(1024), ErrorType::Ok);
        ASSERT_EQ(iso->SetNumBuffers(2), ErrorType::Ok);
        iso->SetGrabTimeout(10000);
        Error started = iso->StartIsoStream(nullptr, nullptr, iso);
        ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
        const auto before = Clock::now();
        Image image;
        EXPECT_EQ(iso->RetrieveImage(&image), ErrorType::IsochNotStarted);
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));  // half the grab time-out
        // The engine's stop ends by turning the camera's stream off.
        const auto deadline = Clock::now() + kWait;
        while (model.PeekQuadlet(kSpace, GigEStream::kIsoEnable) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(model.PeekQuadlet(kSpace, GigEStream::kIsoEnable), 0u);
        EXPECT_FALSE(interface->IsStreaming());
        iso->StopIsoStream();
        iso->DetachInterface();
        EXPECT_EQ(interface->Close(), 0);
    }
}
