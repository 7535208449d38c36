// Speed of GigE stream reception on loopback: 512 KiB GVSP images received through GigEInterface
// (grab thread, copy into the image buffer, delivery, requeue), beside a bare receive loop of the
// same datagrams copying into one buffer. Sends only to 127.0.0.0/8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/foundation/GigEInterface.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/HalGigEStream.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"
#include "vcam/CameraModel.h"
#include "vcam/GigEFace.h"

using namespace Korvex2;

namespace {

// Half a mebibyte: one burst of its datagrams fits the 1 MiB receive buffer however late the
// receiving thread runs.
constexpr uint32_t kImageSize = 512 * 1024;
// Measures how fast 512 KiB GVSP frames sent over loopback reach the caller, once through
// GigEInterface's stream path and once through a bare UDP receive loop, both fed the same
// datagrams from FrameDatagrams. A Sender bound to the camera's address pushes each frame.
// Deliveries queues finished buffers under a mutex so the benchmark thread can wait for them in
// order. Bench starts a virtual GVCP camera, writes loopback-only settings, reloads them and
// enumerates, all before GigEInterface is built. Each iteration sends one frame and waits up to
// two seconds for it before the next send.
constexpr uint32_t kPacketSize = 8000;
// Payload bytes per packet once the 8-byte header is taken off: 7992. A 524288-byte image then
// needs 66 payload packets, the last carrying 524288 - 65 * 7992 = 4808 bytes.
constexpr uint32_t kChunk = kPacketSize - 8;
constexpr uint32_t kBuffers = 4;

// The datagrams of one GVSP frame: leader, payload packets, trailer.
std::vector<std::vector<uint8_t>> FrameDatagrams() {
    // Eight-byte header: four fixed bytes, the packet format in byte 4 (1 leader, 3 payload, 2
    // trailer here), then the id as a 24-bit big-endian number in bytes 5 to 7.
    auto header = [](uint8_t format, uint32_t id) {
        return std::vector<uint8_t>{
            0, 0, 0, 1, format, uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    };
    // Leader id 0, payload ids 1 to 66, trailer id 67: 68 datagrams per frame.
    std::vector<std::vector<uint8_t>> datagrams;
    datagrams.push_back(header(1, 0));
    uint32_t id = 1;
    for (uint32_t offset = 0; offset < kImageSize; offset += kChunk, ++id) {
        std::vector<uint8_t> packet = header(3, id);
        // Appends the payload, filled with the low byte of the id; min trims the final packet to
        // the 4808 bytes left.
        packet.resize(8 + std::min(kChunk, kImageSize - offset), uint8_t(id));
        datagrams.push_back(std::move(packet));
    }
    datagrams.push_back(header(2, id));
    return datagrams;
}

// Sends from the camera's address 127.0.0.2.
struct Sender {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    Sender() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Port stays zero, so the system picks the source port; only the source address is fixed.
        local.sin_addr.s_addr = htonl(0x7F000002);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    ~Sender() { ::close(fd); }
    void Send(const std::vector<std::vector<uint8_t>>& datagrams, uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        to.sin_port = htons(port);
        for (const auto& d : datagrams) {
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
};

// One GVCP camera on 127.0.0.2, discovered through the library with loopback-only settings.
struct Bench {
    kx2vcam::CameraModel model;
    std::unique_ptr<kx2vcam::GigEFace> face;
    // Stays null when the virtual camera fails to start or enumeration finds other than exactly
    // one camera; the benchmark then skips.
    GigECameraInfo* camera = nullptr;
    kx2test::TempFolder folder{"kx2-stream-bench-"};  // goes last, with what was made in it
    std::string dir = folder.Path();

    Bench() {
        model.PokeQuadlet(0xFFFF, 0xF0000400, 0x0404A5A5);
        model.PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 600000);
        // Stream packet size matches the 8000-byte datagrams FrameDatagrams builds.
        model.PokeQuadlet(0xFFFF, kGvcpStreamChannelPacketSize, kPacketSize);
        kx2vcam::GigEFace::Options options;
        options.address = "127.0.0.2";
        options.port = 0;
        face = std::make_unique<kx2vcam::GigEFace>(model, options);
        std::string error;
        if (!face->Start(&error)) {
            std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
            return;
        }
        // Settings are written, named through KX2_CONFIG and reloaded, in that order, before
        // enumeration, so the library enumerates with loopback-only settings and the face's chosen
        // port.
        std::ofstream(dir + "/ip.ini") << "127.0.0.1\n";
        std::ofstream(dir + "/kx2.conf") << "LoopbackOnly=1\nIpConfigFile=" << dir
                                         << "/ip.ini\nGigECameraPort=" << face->Port() << "\n";
        ::setenv("KX2_CONFIG", (dir + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
        GigECameraInfo* list[4] = {};
        uint32_t count = 4;
        HAL_GigEEnumerateCameras(list, &count);
        if (count == 1) camera = list[0];
    }
    ~Bench() {
        // The benchmark nulls camera right after Close, so this frees it only when the benchmark
        // returned before reaching Close.
        if (camera != nullptr) HAL_GigEFreeCamera(camera);
        face.reset();
    }
};

// The stream engine's part: waits for each delivery and hands the buffer back.
struct Deliveries {
    std::mutex mutex;  // guards arrived
    std::condition_variable changed;
    std::vector<HALBufferEntry*> arrived;
    // Runs on the grab thread.
    static void Arrived(HALBufferEntry* entry, void* context, int32_t) {
        auto* self = static_cast<Deliveries*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->arrived.push_back(entry);
        self->changed.notify_all();
    }
    HALBufferEntry* Next() {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most two seconds; the predicate also catches entries that arrived before the
        // wait began. On timeout nullptr is returned, which both benchmarks report as a lost
        // image.
        if (!changed.wait_for(lock, std::chrono::seconds(2), [&] { return !arrived.empty(); })) {
            return nullptr;
        }
        HALBufferEntry* entry = arrived.front();
        arrived.erase(arrived.begin());
        return entry;
    }
};

// Each timed iteration covers sending all 68 datagrams, the grab thread filling a buffer, the
// callback, waking this thread and the requeue.
void BM_GvspImageThroughGigEInterface(benchmark::State& state) {
    Bench bench;
    if (bench.camera == nullptr) {
        state.SkipWithError("no virtual camera found");
        return;
    }
    GigEInterface interface(bench.camera);
    std::vector<std::vector<uint8_t>> memory(kBuffers, std::vector<uint8_t>(kImageSize));
    std::vector<HALBufferEntry> entries(kBuffers);
    for (uint32_t i = 0; i < kBuffers; ++i) {
        entries[i] = HALBufferEntry{};
        entries[i].size = kImageSize;
        entries[i].data = memory[i].data();
    }
    HALBufferArray array{kBuffers, entries.data()};
    Deliveries deliveries;
    IsoStreamParams params;
    params.imageSize = kImageSize;
    params.numBuffers = kBuffers;
    if (interface.IsoInit(&params, nullptr, {}) != 0 ||
        interface.IsoStart(&array, &Deliveries::Arrived, &deliveries) != 0) {
        state.SkipWithError("stream set-up failed");
        return;
    }
    // Read from the model after set-up, so datagrams go to the port the stream channel register
    // holds then.
    const uint16_t port = uint16_t(bench.model.PeekQuadlet(0xFFFF, kGvcpStreamChannelPort));
    const auto datagrams = FrameDatagrams();
    Sender sender;
    for (auto _ : state) {
        sender.Send(datagrams, port);
        HALBufferEntry* entry = deliveries.Next();
        if (entry == nullptr) {
            state.SkipWithError("an image did not arrive");
            break;
        }
        // Returned before the next send, so the loop keeps at most one frame in flight.
        interface.RequeueBuffer(entry);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
    interface.IsoStop();
    interface.IsoCleanup(params);
    interface.Close();
    bench.camera = nullptr;  // freed by Close
}
BENCHMARK(BM_GvspImageThroughGigEInterface)->UseRealTime();

// The same datagrams into a bare socket, copied into one buffer by a receiving thread.
void BM_GvspImagePlainReceiveLoop(benchmark::State& state) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t length = sizeof(local);
    // Same receive buffer size as the library's stream limit, set before bind, so both benchmarks
    // absorb a frame burst alike.
    int bytes = GigEStreamLimits::kReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    // 200 ms receive timeout: recv returns regularly so the thread notices run turning false.
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    std::vector<uint8_t> image(kImageSize), packet(kPacketSize);
    std::atomic<bool> run{true};
    Deliveries deliveries;
    HALBufferEntry entry{};
    std::thread receiver([&] {
        uint32_t offset = 0;
        while (run) {
            ssize_t size = ::recv(fd, packet.data(), packet.size(), 0);
            // Also skips the -1 that a timed-out recv returns.
            if (size < 8) continue;
            if (packet[4] == 3) {
                // Clamps to the room left in image: for the last payload packet offset is 519480
                // and size 4816, so 4808 bytes are copied and offset reaches 524288.
                const uint32_t count = std::min<uint32_t>(uint32_t(size) - 8, kImageSize - offset);
                std::memcpy(image.data() + offset, packet.data() + 8, count);
                offset += count;
            } else if (packet[4] == 2) {
                // The trailer ends the frame: offset restarts for the next one and the waiting
                // thread is signalled with the one dummy entry; the leader is ignored.
                offset = 0;
                Deliveries::Arrived(&entry, &deliveries, 0);
            }
        }
    });
    const auto datagrams = FrameDatagrams();
    Sender sender;
    for (auto _ : state) {
        sender.Send(datagrams, ntohs(local.sin_port));
        if (deliveries.Next() == nullptr) {
            state.SkipWithError("an image did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
    // No datagrams are in flight now, so the receiver sees run false after at most one receive
    // timeout and join returns.
    run = false;
    receiver.join();
    ::close(fd);
}
BENCHMARK(BM_GvspImagePlainReceiveLoop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
