// Speed of the firmware loader: updating a 1 MiB image on a virtual GigE camera and on a virtual
// USB camera through the library's C interface, beside a plain loop that sends the same number
// and sizes of requests through the same link in the same run. Sends only to 127.0.0.0/8.
// Counters: requests per update and the loader thread's peak heap use over the package size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/link/LibraryLinkBackend.h"
#include "app/loader/FirmwareLoader.h"
#include "app/loader/LoaderState.h"
#include "library/camera/BusMaster.h"
#include "library/camera/kx2.h"
#include "platform/Settings.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/loader/PackageBuilder.h"
#include "tests/platform/TempFolder.h"
#include "vcam/BootMonitor.h"
#include "vcam/DriverFace.h"
#include "vcam/GigEFace.h"
#include "vcam/Profiles.h"

// Heap bytes held by allocations the loader's thread made during an update, and their peak.
thread_local bool trackHeap = false;
// Measures a firmware update of a 1 MiB image through the loader on a virtual GigE or USB camera,
// beside a replay of the same requests through the C interface. The replaced global operator new
// and delete count heap bytes only on a thread with trackHeap set, keeping a running total and its
// peak. Rig builds the camera, boot monitor, settings and package, and shortens the loader's
// timings. Update installs a RecordingBackend that logs each block request while forwarding it,
// and PlainLoop replays that log. Before each update the image area must be erased and the camera
// present; the benchmarks do this outside the timed part.
std::atomic<int64_t> heapNow{0};
// Highest heapNow seen since Update last zeroed both.
std::atomic<int64_t> heapPeak{0};

void* operator new(size_t size) {
    // A zero-byte request gets one byte so each new returns a distinct pointer; failure throws
    // bad_alloc as operator new must.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (trackHeap) {
        // Counts malloc_usable_size, the block's real size, which can exceed the request; delete
        // subtracts the same figure.
        int64_t now = heapNow += int64_t(malloc_usable_size(p));
        int64_t peak = heapPeak.load();
        // Moves the peak only upward: on failure compare_exchange_weak reloads peak, and the loop
        // ends once this thread stores now or peak already holds at least now.
        while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
void operator delete(void* p) noexcept {
    // A free on an untracked thread is not subtracted, even for a block counted on a tracked one.
    if (p != nullptr && trackHeap) heapNow -= int64_t(malloc_usable_size(p));
    std::free(p);
}
// Sized delete forwards so both forms subtract; the standard's default array forms call these, so
// new[] and delete[] are counted too.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSerial = 5150;
constexpr uint32_t kChip = 0x1227E;             // 4 MB, banks of 512 KB, 1.5 MB, 1.5 MB, 512 KB
constexpr uint32_t kImageAddress = 0xFF100000;  // inside the second bank
// 1 MiB less 8256 bytes: an image body of 1040320 bytes.
constexpr uint32_t kImageBody = 0x100000 - 64 - 8192;
// Replay targets for PlainLoop: memory requests use kRam, register requests kLiveness.
constexpr uint32_t kRam = 0x10000;
constexpr uint32_t kLiveness = 0xF0000404;

// One link request as the loader made it.
struct Request {
    // The address is not kept; a replay copies only direction, space and size.
    bool write;
    uint16_t space;
    uint32_t quadlets;
};

// The library backend, recording every block transfer the loader asks for.
class RecordingBackend : public kx2link::LibraryLinkBackend {
  public:
    std::vector<Request> requests;
    int ReadRegisterBlock(Handle c, uint16_t space, uint32_t address, uint32_t* buffer,
                          uint32_t quadlets) override {
        // Recorded before forwarding, so failed transfers are counted too.
        requests.push_back({false, space, quadlets});
        return LibraryLinkBackend::ReadRegisterBlock(c, space, address, buffer, quadlets);
    }
    int WriteRegisterBlock(Handle c, uint16_t space, uint32_t address, const uint32_t* buffer,
                           uint32_t quadlets) override {
        requests.push_back({true, space, quadlets});
        return LibraryLinkBackend::WriteRegisterBlock(c, space, address, buffer, quadlets);
    }
};

// A camera with a boot monitor on one bus, settings limited to loopback, and a package.
struct Rig {
    kx2test::TempFolder folder{"kx2-loader-bench-"};  // goes last, with what was made in it
    std::string dir = folder.Path();
    std::shared_ptr<kx2vcam::CameraModel> model = std::make_shared<kx2vcam::CameraModel>();
    std::unique_ptr<kx2vcam::GigEFace> gige;
    std::unique_ptr<kx2vcam::DriverFace> usb;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
    std::string package;
    uint64_t packageBytes = 0;
    std::vector<Request> lastRequests;
    int64_t peakHeap = 0;

    explicit Rig(bool useGigE) {
        ::mkdir((dir + "/devices").c_str(), 0700);
        kx2vcam::ApplyProfile(*model, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        Korvex2::test::PokeRom(*model, rom);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        config.chipId = kChip;
        config.leaveAfterMs = 1;
        config.rejoinAfterMs = 5;
        monitor = kx2vcam::BootMonitor::Install(*model, config);
        std::string extra;
        if (useGigE) {
            kx2vcam::ApplyBootstrapRegisters(*model, kx2vcam::NetworkIdentity());
            kx2vcam::GigEFace::Options options;
            options.address = "127.0.0.2";
            options.port = 0;
            gige = std::make_unique<kx2vcam::GigEFace>(*model, options);
            std::string error;
            if (!gige->Start(&error)) std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
            extra = "GigECameraPort=" + std::to_string(gige->Port()) +
                    "\nEnableStrellixEnumeration=1\n";
        } else {
            // USB runs turn GigE enumeration off in the settings.
            extra = "DisableGigEEnumeration=1\n";
        }
        std::ofstream(dir + "/ip.ini") << "127.0.0.1\n";
        std::ofstream(dir + "/kx2.conf") << "LoopbackOnly=1\nIpConfigFile=" << dir
                                         << "/ip.ini\nDeviceRoot=" << dir << "/devices\n"
                                         << extra;
        ::setenv("KX2_CONFIG", (dir + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
        // The driver face is created after the settings reload, under the same device root the
        // settings name.
        if (!useGigE) {
            kx2vcam::DriverFaceOptions options;
            options.kind = 4;
            options.deviceRoot = dir + "/devices";
            std::string error;
            usb = kx2vcam::DriverFace::Create({model}, options, &error);
            if (!usb) std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
        }
        kx2test::ImageSpec spec;
        spec.bodyLength = kImageBody;
        spec.noise = true;
        package = dir + "/fw.zim";
        // The file list places app.bin at ff100000, which is kImageAddress, the area
        // EraseImageArea clears.
        kx2test::PackageBuilder()
            .FileList("[FileList]\nff100000 0:0 app.bin\n")
            .Entry("app.bin", kx2test::BuildImage(spec))
            .Write(package);
        struct stat st {};
        ::stat(package.c_str(), &st);
        // Size of the package file on disk, the divisor of the heap counter.
        packageBytes = uint64_t(st.st_size);

        // These loader, link and bus timings are global; each Rig sets them again, and they stay
        // in force for later benchmarks.
        kx2loader::LoaderTimings& t = kx2loader::loaderTimings();
        t.jumpPollLongMs = t.jumpPollShortMs = 2;
        t.erasePollMs = 0;
        t.armPauseIdleMs = t.armPauseBusyMs = 1;
        t.monitorRetryPauseMs = 2;
        kx2link::linkTimings().reconnectPauseMs = 20;
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
    }

    ~Rig() {
        // Detaches the backend and waits for the boot monitor's background work before the faces
        // are destroyed.
        kx2link::vlk_set_backend(nullptr);
        monitor->JoinBackground();
        usb.reset();
        gige.reset();
    }

    void EraseImageArea() {
        // Erases in steps of 0x10000 from 0xFF100000 to 0xFF1F0000, sixteen erases covering the 1
        // MiB at kImageAddress.
        for (uint32_t a = kImageAddress; a < kImageAddress + 0x100000; a += 0x10000) {
            monitor->GetFlash().EraseSector(a);
        }
    }

    void WaitForCamera() {
        // Waits for the monitor's background work, then polls presence every 2 ms for up to 3 s; a
        // timeout is not reported and the caller carries on.
        monitor->JoinBackground();
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!model->IsPresent() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
    }

    bool Update() {
        // A fresh recorder per update, so lastRequests holds only this update's requests; the
        // reserve keeps its growth out of the heap count only while an update makes no more than
        // 65536 requests.
        auto recorder = std::make_shared<RecordingBackend>();
        recorder->requests.reserve(64 * 1024);  // the recording is not the loader's memory
        kx2link::vlk_set_backend(recorder);
        // Arguments are built from strings so loadFirmware gets mutable char pointers: argc 5,
        // then a null entry.
        std::string words[] = {"kx2load", "-R" + std::to_string(kSerial), "-U", "-P", package};
        char* argv[] = {&words[0][0], &words[1][0], &words[2][0],
                        &words[3][0], &words[4][0], nullptr};
        bool ok = false;
        // Totals are zeroed and tracking is switched on for this thread alone, so allocations on
        // other threads, including any the loader starts, are not counted.
        heapNow = 0;
        heapPeak = 0;
        trackHeap = true;
        try {
            ok = loadFirmware(5, argv) == 0;
        } catch (const char* text) {
            std::fprintf(stderr, "loader: %s", text);
        }
        trackHeap = false;
        // Keeps the largest peak over all updates made with this Rig.
        peakHeap = std::max(peakHeap, heapPeak.load());
        kx2link::vlk_set_backend(nullptr);
        lastRequests = recorder->requests;
        return ok;
    }

    // The same number and sizes of requests on one context: memory requests go to monitor
    // RAM, register requests to the liveness word.
    bool PlainLoop(const std::vector<Request>& requests) {
        kx2Context context = nullptr;
        // Returns before any context exists to destroy.
        if (kx2CreateContext(&context) != 0) return false;
        Korvex2::NRVGuid guid;
        bool ok = kx2GetCameraFromSerialNumber(context, kSerial, &guid) == 0 &&
                  kx2Connect(context, &guid) == 0;
        std::vector<uint32_t> buffer(1024, 0);
        for (const Request& r : requests) {
            if (!ok) break;
            // The buffer grows to the largest request and never shrinks; it holds zeros or
            // whatever earlier reads returned.
            if (buffer.size() < r.quadlets) buffer.resize(r.quadlets);
            const bool memory = r.space == kx2link::kMemorySpace;
            const uint32_t address = memory ? kRam : kLiveness;
            // Only memory writes stay writes, of the same length to kRam; memory reads read full
            // length from kRam, and every register request, write or read, becomes a one-quadlet
            // read of kLiveness.
            if (r.write && memory) {
                ok = kx2WriteRegisterBlock(context, r.space, address, buffer.data(), r.quadlets) ==
                     0;
            } else {
                ok = kx2ReadRegisterBlock(context, r.space, address, buffer.data(),
                                          memory ? r.quadlets : 1) == 0;
            }
        }
        // Destroyed whether or not the replay succeeded.
        kx2DestroyContext(context);
        return ok;
    }
};

void UpdateBench(benchmark::State& state, bool useGigE) {
    Rig rig(useGigE);
    for (auto _ : state) {
        // Erasing and waiting for the camera are left out of the time, so each timed iteration is
        // one whole update.
        state.PauseTiming();
        rig.EraseImageArea();
        rig.WaitForCamera();
        state.ResumeTiming();
        if (!rig.Update()) {
            state.SkipWithError("update failed");
            break;
        }
    }
    state.counters["requests"] = double(rig.lastRequests.size());
    // Largest tracked heap over the package file size: a peak twice the package size reads 2.
    state.counters["peak_heap_per_package"] = double(rig.peakHeap) / double(rig.packageBytes);
    state.counters["package_bytes"] = double(rig.packageBytes);
}

void PlainBench(benchmark::State& state, bool useGigE) {
    Rig rig(useGigE);
    rig.EraseImageArea();
    // One untimed update on freshly erased flash records this bus's requests for the replays.
    if (!rig.Update()) {  // records the loader's requests for this bus
        state.SkipWithError("update failed");
        return;
    }
    const std::vector<Request> requests = rig.lastRequests;
    for (auto _ : state) {
        state.PauseTiming();
        // Waits until the camera is present before each replay.
        rig.WaitForCamera();
        state.ResumeTiming();
        if (!rig.PlainLoop(requests)) {
            state.SkipWithError("plain loop failed");
            break;
        }
    }
    state.counters["requests"] = double(requests.size());
}

// Each runs exactly three iterations; Unit only sets how the times are shown.
BENCHMARK_CAPTURE(UpdateBench, gige_loader, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(PlainBench, gige_plain_loop, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UpdateBench, usb_loader, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(PlainBench, usb_plain_loop, false)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
