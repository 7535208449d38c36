// Speed of a firmware update over a lossy GigE network: a 256 KiB image loaded into a virtual GigE
// camera through the library's C interface, with every answer delivered and with the answer of
// every 50th request lost, in the same run. Sends only to 127.0.0.0/8.
// Arguments: the loss (0: none; N: every Nth answer lost) and the loader's waits (0: shortened to
// show the transfers alone; 1: as shipped). Counters: answers lost, contexts the link made (1 when
// no loss needed a rebuild), requests the camera received, and the mean time one loss cost
// compared with the lossless run of the same waits in this process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/link/BootMonitorLink.h"
#include "app/link/LibraryLinkBackend.h"
#include "app/loader/FirmwareLoader.h"
#include "app/loader/LoaderState.h"
#include "library/camera/BusMaster.h"
#include "platform/Settings.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/link/CountingLinkBackend.h"
#include "tests/loader/PackageBuilder.h"
#include "tests/platform/TempFolder.h"
#include "vcam/BootMonitor.h"
#include "vcam/GigEFace.h"
#include "vcam/Profiles.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSerial = 5151;
constexpr uint32_t kChip = 0x1227E;             // 4 MB, banks of 512 KB, 1.5 MB, 1.5 MB, 512 KB
constexpr uint32_t kImageAddress = 0xFF100000;  // inside the second bank
constexpr uint32_t kImageBytes = 0x40000;       // header and body
constexpr uint32_t kImageBody = kImageBytes - 64;

// One virtual GigE camera with a boot monitor, settings limited to loopback, and a package.
struct Rig {
    kx2test::TempFolder folder{"kx2-lossy-bench-"};  // goes last, with what was made in it
    std::string dir = folder.Path();
    std::shared_ptr<kx2vcam::CameraModel> model = std::make_shared<kx2vcam::CameraModel>();
    std::unique_ptr<kx2vcam::GigEFace> gige;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
    std::vector<uint8_t> image;
    std::string package;

    Rig() {
        kx2vcam::ApplyProfile(*model, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        Korvex2::test::PokeRom(*model, rom);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        config.chipId = kChip;
        monitor = kx2vcam::BootMonitor::Install(*model, config);
        kx2vcam::ApplyBootstrapRegisters(*model, kx2vcam::NetworkIdentity());
        kx2vcam::GigEFace::Options options;
        options.address = "127.0.0.2";
        options.port = 0;
        gige = std::make_unique<kx2vcam::GigEFace>(*model, options);
        std::string error;
        if (!gige->Start(&error)) std::fprintf(stderr, "virtual camera: %s\n", error.c_str());
        std::ofstream(dir + "/ip.ini") << "127.0.0.1\n";
        std::ofstream(dir + "/kx2.conf")
            << "LoopbackOnly=1\nIpConfigFile=" << dir << "/ip.ini\nDeviceRoot=" << dir
            << "\nGigECameraPort=" << gige->Port() << "\nEnableStrellixEnumeration=1\n";
        ::setenv("KX2_CONFIG", (dir + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();

        kx2test::ImageSpec spec;
        spec.bodyLength = kImageBody;
        spec.noise = true;
        image = kx2test::BuildImage(spec);
        package = dir + "/fw.zim";
        kx2test::PackageBuilder()
            .FileList("[FileList]\nff100000 0:0 app.bin\n")
            .Entry("app.bin", image)
            .Write(package);
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
    }

    ~Rig() {
        kx2link::vlk_set_backend(nullptr);
        monitor->JoinBackground();
        gige.reset();
    }

    static void SetWaits(bool shipped) {
        kx2loader::loaderTimings() = kx2loader::LoaderTimings();
        kx2link::linkTimings() = kx2link::LinkTimings();
        if (shipped) return;
        kx2loader::LoaderTimings& t = kx2loader::loaderTimings();
        t.jumpPollLongMs = t.jumpPollShortMs = 2;
        t.erasePollMs = 0;
        t.armPauseIdleMs = t.armPauseBusyMs = 1;
        t.monitorRetryPauseMs = 2;
    }

    void Prepare() {
        for (uint32_t a = kImageAddress; a < kImageAddress + kImageBytes; a += 0x10000) {
            monitor->GetFlash().EraseSector(a);
        }
        monitor->JoinBackground();
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!model->IsPresent() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
    }

    // One update; true when the loader reported success and the flash holds the image.
    bool Update(kx2test::CountingBackend& backend, std::string* why) {
        kx2link::vlk_set_backend(
            std::shared_ptr<kx2link::LinkBackend>(&backend, [](kx2link::LinkBackend*) {}));
        std::string words[] = {"kx2load", "-R" + std::to_string(kSerial), "-U", "-P", "-B",
                               package};
        char* argv[] = {&words[0][0], &words[1][0], &words[2][0], &words[3][0],
                        &words[4][0], &words[5][0], nullptr};
        int code = -1;
        try {
            code = loadFirmware(6, argv);
        } catch (const char* text) {
            *why = std::string("loader: ") + text;
        }
        kx2link::vlk_set_backend(nullptr);
        if (code != 0) {
            if (why->empty()) *why = "loader returned " + std::to_string(code);
            return false;
        }
        if (monitor->GetFlash().Contents(kImageAddress, kImageBytes) != image) {
            *why = "success reported but the flash differs";
            return false;
        }
        return true;
    }
};

// Mean lossless time per iteration for each setting of the waits, for the per-loss figure.
std::map<bool, double> losslessSeconds;

void LossyUpdate(benchmark::State& state) {
    const uint32_t loseEvery = uint32_t(state.range(0));
    const bool shipped = state.range(1) != 0;
    Rig rig;
    Rig::SetWaits(shipped);
    uint64_t lost = 0, requests = 0;
    int contexts = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Prepare();
        kx2test::CountingBackend backend;
        rig.gige->LoseEveryNthAnswer(loseEvery);
        const uint64_t lostBefore = rig.gige->AnswersLost();
        const uint64_t requestsBefore = rig.gige->RequestsReceived();
        std::string why;
        auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const bool ok = rig.Update(backend, &why);
        state.PauseTiming();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rig.gige->LoseEveryNthAnswer(0);
        lost += rig.gige->AnswersLost() - lostBefore;
        requests += rig.gige->RequestsReceived() - requestsBefore;
        contexts += backend.created;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    const double n = double(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["answers_lost"] = double(lost) / n;
    state.counters["contexts"] = double(contexts) / n;
    state.counters["requests"] = double(requests) / n;
    if (loseEvery == 0) {
        losslessSeconds[shipped] = seconds / n;
    } else if (losslessSeconds.count(shipped) != 0 && lost > 0) {
        state.counters["ratio_to_lossless"] = seconds / n / losslessSeconds[shipped];
        state.counters["ms_per_loss"] =
            1000.0 * (seconds / n - losslessSeconds[shipped]) / (double(lost) / n);
    }
    Rig::SetWaits(true);
}

// Lossless first, then lossy, for each setting of the waits.
BENCHMARK(LossyUpdate)
    ->ArgNames({"lose_every", "shipped_waits"})
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({0, 1})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
