// Speed of the GigE control layer against a virtual camera on loopback: quadlet reads per second
// and block-write throughput (512-byte requests into space 0xD001), each beside a plain UDP
// request/answer loop of the same datagrams to the same camera. Sends only to 127.0.0.0/8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "library/foundation/HalGigE.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"
#include "vcam/CameraModel.h"
#include "vcam/GigEFace.h"

using namespace Korvex2;

namespace {

constexpr uint32_t kQuadletAddress = 0xF0F00840;  // an IIDC register: GVCP on a GVCP camera
constexpr uint32_t kRomAddress = 0xF0000410;      // configuration ROM: native on every camera
constexpr uint32_t kMemoryAddress = 0x00100000;   // boot-monitor memory, space 0xD001
// 64 KiB per block write, which is 128 of the plain loop's 512-byte requests per round.
constexpr uint32_t kBlockBytes = 64 * 1024;

// One GVCP camera on 127.0.0.2, discovered through the library with loopback-only settings.
struct Bench {
    // The face serves this model, so the model must outlive it; the destructor resets the face
    // explicitly.
    kx2vcam::CameraModel model;
    std::unique_ptr<kx2vcam::GigEFace> face;
    GigECameraInfo* camera = nullptr;
    kx2test::TempFolder folder{"kx2-gige-bench-"};  // goes last, with what was made in it
    std::string dir = folder.Path();

    Bench() {
        model.PokeQuadlet(0xFFFF, 0xF0000400, 0x0404A5A5);
        model.PokeQuadlet(0xFFFF, kGvcpHeartbeatTimeout, 600000);  // keep the heartbeat quiet
        kx2vcam::GigEFace::Options options;
        options.address = "127.0.0.2";
        options.port = 0;
        face = std::make_unique<kx2vcam::GigEFace>(model, options);
        std::string error;
        // If the face does not start, no settings are written and camera stays null, so every
        // library benchmark skips itself.
        if (!face->Start(&error)) {
            std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
            return;
        }
        std::ofstream(dir + "/ip.ini") << "127.0.0.1\n";
        std::ofstream(dir + "/kx2.conf") << "LoopbackOnly=1\nIpConfigFile=" << dir
                                         << "/ip.ini\nGigECameraPort=" << face->Port() << "\n";
        ::setenv("KX2_CONFIG", (dir + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
        // Up to four cameras may come back, but the bench accepts only exactly one; any other
        // count leaves camera null.
        GigECameraInfo* list[4] = {};
        uint32_t count = 4;
        HAL_GigEEnumerateCameras(list, &count);
        if (count == 1) camera = list[0];
    }
    // The camera handle is freed before the face stops.
    ~Bench() {
        if (camera != nullptr) HAL_GigEFreeCamera(camera);
        face.reset();
    }
};

// The function-local static builds the rig once, on first use by any benchmark, and all of them
// share it.
Bench& TheBench() {
    static Bench bench;
    return bench;
}

// A bare UDP client: one socket, one request, one blocking receive.
class PlainClient {
  public:
    PlainClient() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // A 200 ms receive timeout turns a lost datagram into a failed round trip instead of a
        // hang.
        timeval tv{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        to_.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &to_.sin_addr);
        // Constructing a client also builds the shared bench, since the target port comes from its
        // face.
        to_.sin_port = htons(TheBench().face->Port());
    }
    ~PlainClient() { ::close(fd_); }
    bool RoundTrip(const uint8_t* request, size_t size) {
        if (::sendto(fd_, request, size, 0, reinterpret_cast<sockaddr*>(&to_), sizeof(to_)) < 0) {
            return false;
        }
        // Only the arrival of an answer is checked; its content is not compared.
        return ::recv(fd_, answer_, sizeof(answer_), 0) > 0;
    }

  private:
    int fd_;
    sockaddr_in to_{};
    uint8_t answer_[2048];
};

// Big-endian: StoreBe16(p, 0x0200) writes 0x02 and then 0x00, and StoreBe32 stores the high half
// first.
void StoreBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void StoreBe32(uint8_t* p, uint32_t v) {
    StoreBe16(p, uint16_t(v >> 16));
    StoreBe16(p + 2, uint16_t(v));
}

void BM_LibraryQuadletReadGvcp(benchmark::State& state) {
    GigECameraInfo* camera = TheBench().camera;
    if (camera == nullptr) return state.SkipWithError("no camera discovered");
    uint32_t value = 0;
    for (auto _ : state) {
        if (HAL_GigEReadQuadlet(camera, kQuadletAddress, 0xFFFF, &value) != 0) {
            return state.SkipWithError("read failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainUdpQuadletReadGvcp(benchmark::State& state) {
    PlainClient client;
    // The fixed bytes fill the first six header bytes; bytes 6 and 7 take the request id and bytes
    // 8 to 11 the register address.
    uint8_t request[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04};
    StoreBe32(request + 8, kQuadletAddress);
    uint16_t id = 1;
    for (auto _ : state) {
        // Each request carries a new id: starting from 1, the first request stores 2, the next 3,
        // and so on.
        StoreBe16(request + 6, id++ == 0 ? id++ : id);
        if (!client.RoundTrip(request, sizeof(request))) return state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryQuadletReadNative(benchmark::State& state) {
    GigECameraInfo* camera = TheBench().camera;
    if (camera == nullptr) return state.SkipWithError("no camera discovered");
    uint32_t value = 0;
    for (auto _ : state) {
        if (HAL_GigEReadQuadlet(camera, kRomAddress, 0xFFFF, &value) != 0) {
            return state.SkipWithError("read failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainUdpQuadletReadNative(benchmark::State& state) {
    PlainClient client;
    // Eight bytes: two fixed bytes, the ROM address at offset 2 and a length of 4 at offset 6. The
    // same datagram is sent every time.
    uint8_t request[8] = {0xC0, 0x7F};
    StoreBe32(request + 2, kRomAddress);
    StoreBe16(request + 6, 4);
    for (auto _ : state) {
        if (!client.RoundTrip(request, sizeof(request))) return state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryBlockWrite(benchmark::State& state) {
    GigECameraInfo* camera = TheBench().camera;
    if (camera == nullptr) return state.SkipWithError("no camera discovered");
    // The count is in quadlets: 64 KiB / 4 = 16384 words.
    std::vector<uint32_t> data(kBlockBytes / 4, 0x5A5AA5A5);
    for (auto _ : state) {
        if (HAL_GigEWriteBlock(camera, kMemoryAddress, 0xD001, data.data(), kBlockBytes / 4) != 0) {
            return state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}

void BM_PlainUdpBlockWrite(benchmark::State& state) {
    PlainClient client;
    // An 8-byte header followed by 512 payload bytes; offsets 2 to 5 take each chunk's address and
    // offsets 6 and 7 the payload length.
    uint8_t request[8 + 512];
    std::fill(request + 8, request + sizeof(request), 0xA5);
    request[0] = 0x40;
    request[1] = 0x81;
    StoreBe16(request + 6, 512);
    for (auto _ : state) {
        // Each request waits for its answer before the next is sent, with addresses 0x00100000,
        // 0x00100200, up to 0x0010FE00.
        for (uint32_t offset = 0; offset < kBlockBytes; offset += 512) {
            StoreBe32(request + 2, kMemoryAddress + offset);
            if (!client.RoundTrip(request, sizeof(request))) {
                return state.SkipWithError("no answer");
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}

// The library and the plain loop in alternation, so both meet the same machine load; reports
// each one's rate and the library's share of the plain rate.
template <typename Library, typename Plain>
void RunSideBySide(benchmark::State& state, Library library, Plain plain, double unitsPerRound) {
    using Clock = std::chrono::steady_clock;
    // Each round times the library first and then the plain loop, back to back, and sums the two
    // separately, so any change in load hits both alike.
    std::chrono::duration<double> libraryTime{0}, plainTime{0};
    for (auto _ : state) {
        auto start = Clock::now();
        if (!library()) return state.SkipWithError("library transaction failed");
        auto middle = Clock::now();
        if (!plain()) return state.SkipWithError("plain transaction failed");
        auto end = Clock::now();
        libraryTime += middle - start;
        plainTime += end - middle;
    }
    double rounds = double(state.iterations());
    // Rate = rounds × units ÷ seconds. For example, 1000 rounds of 50 reads in 2 s give 25000
    // reads/s, and a share of 0.8 means the library reached 80 % of the plain rate.
    double libraryRate = rounds * unitsPerRound / libraryTime.count();
    double plainRate = rounds * unitsPerRound / plainTime.count();
    state.counters["library_per_s"] = libraryRate;
    state.counters["plain_per_s"] = plainRate;
    state.counters["library_share"] = libraryRate / plainRate;
}

void BM_SideBySideQuadletRead(benchmark::State& state) {
    GigECameraInfo* camera = TheBench().camera;
    if (camera == nullptr) return state.SkipWithError("no camera discovered");
    PlainClient client;
    // Bytes 6 and 7 hold a fixed id of 1, so every request here repeats the same id.
    uint8_t request[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01};
    StoreBe32(request + 8, kQuadletAddress);
    // Both sides do 50 reads per round, and that figure is passed as unitsPerRound so the rates
    // count single reads.
    constexpr int kBatch = 50;
    RunSideBySide(
        state,
        [&] {
            uint32_t value = 0;
            for (int i = 0; i < kBatch; ++i) {
                if (HAL_GigEReadQuadlet(camera, kQuadletAddress, 0xFFFF, &value) != 0) return false;
            }
            return true;
        },
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                if (!client.RoundTrip(request, sizeof(request))) return false;
            }
            return true;
        },
        kBatch);
}

void BM_SideBySideBlockWrite(benchmark::State& state) {
    GigECameraInfo* camera = TheBench().camera;
    if (camera == nullptr) return state.SkipWithError("no camera discovered");
    PlainClient client;
    std::vector<uint32_t> data(kBlockBytes / 4, 0x5A5AA5A5);
    uint8_t request[8 + 512];
    std::fill(request + 8, request + sizeof(request), 0xA5);
    request[0] = 0x40;
    request[1] = 0x81;
    StoreBe16(request + 6, 512);
    RunSideBySide(
        state,
        [&] {
            return HAL_GigEWriteBlock(camera, kMemoryAddress, 0xD001, data.data(),
                                      kBlockBytes / 4) == 0;
        },
        [&] {
            for (uint32_t offset = 0; offset < kBlockBytes; offset += 512) {
                StoreBe32(request + 2, kMemoryAddress + offset);
                if (!client.RoundTrip(request, sizeof(request))) return false;
            }
            return true;
        },
        double(kBlockBytes));
}

}  // namespace

// Wall-clock time is measured, so time spent blocked waiting for answers counts.
BENCHMARK(BM_LibraryQuadletReadGvcp)->UseRealTime();
BENCHMARK(BM_PlainUdpQuadletReadGvcp)->UseRealTime();
BENCHMARK(BM_LibraryQuadletReadNative)->UseRealTime();
BENCHMARK(BM_PlainUdpQuadletReadNative)->UseRealTime();
BENCHMARK(BM_LibraryBlockWrite)->UseRealTime();
BENCHMARK(BM_PlainUdpBlockWrite)->UseRealTime();

BENCHMARK(BM_SideBySideQuadletRead)->UseRealTime();
BENCHMARK(BM_SideBySideBlockWrite)->UseRealTime();

BENCHMARK_MAIN();
