// Time from constructing a BusManager to having it attached (first enumeration of the three
// buses and the notification threads confirmed), with no camera and with 16 virtual cameras:
// 6 on one 1394 bus and 5 USB cameras behind the driver stand-in's sockets, 5 GVCP cameras on
// 127.0.0.2 to .6. Sends only to 127.0.0.0/8.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "library/camera/BusManager.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"
#include "vcam/CameraModel.h"
#include "vcam/ConfigRom.h"
#include "vcam/DriverFace.h"
#include "vcam/GigEFace.h"
#include "vcam/Profiles.h"

using namespace Korvex2;

namespace {

// These add up to the 16 cameras of the second argument, and the loop checks the count exactly, so
// changing one count means changing that argument too.
constexpr int k1394Cameras = 6;
constexpr int kUsbCameras = 5;
constexpr int kGigECameras = 5;

// Each model gets a configuration ROM with its own serial, so every camera in the rig is distinct.
std::shared_ptr<kx2vcam::CameraModel> MakeModel(uint32_t serial) {
    auto model = std::make_shared<kx2vcam::CameraModel>();
    kx2vcam::ConfigRomContents rom;
    rom.serialNumber = serial;
    rom.vendorName = "Norvalis";
    rom.modelName = "Bench Camera";
    kx2vcam::ConfigRom::Write(*model, rom);
    // A quiet heartbeat: the bench measures enumeration, not keep-alive traffic.
    model->PokeQuadlet(0xFFFF, 0x0938, 600000);
    return model;
}

// The virtual cameras and a settings file of their own.
class Rig {
  public:
    explicit Rig(int cameras) {
        const std::string deviceRoot = dir_ + "/devices";
        ::mkdir(deviceRoot.c_str(), 0700);
        uint16_t port = 0;
        if (cameras > 0) {
            // Serials are pre-incremented, so the 16 cameras get 0x00BE0001 to 0x00BE0010, in the
            // order 1394, USB, GigE.
            uint32_t serial = 0x00BE0000;
            std::vector<std::shared_ptr<kx2vcam::CameraModel>> bus;
            for (int i = 0; i < k1394Cameras; ++i) bus.push_back(Keep(MakeModel(++serial)));
            std::string error;
            kx2vcam::DriverFaceOptions options;
            options.deviceRoot = deviceRoot;
            options.kind = 3;
            // All six 1394 models share one driver face, while each USB model below gets a face of
            // its own.
            Face(kx2vcam::DriverFace::Create(bus, options, &error), error);
            options.kind = 4;
            for (int i = 0; i < kUsbCameras; ++i) {
                Face(kx2vcam::DriverFace::Create({Keep(MakeModel(++serial))}, options, &error),
                     error);
            }
            for (int i = 0; i < kGigECameras; ++i) {
                auto model = Keep(MakeModel(++serial));
                kx2vcam::NetworkIdentity identity;
                // The bootstrap identity's last octet matches the face's loopback address.
                identity.ip[3] = uint8_t(2 + i);
                kx2vcam::ApplyBootstrapRegisters(*model, identity);
                kx2vcam::GigEFace::Options gige;
                gige.address = "127.0.0." + std::to_string(2 + i);
                gige.port = port;
                auto face = std::make_unique<kx2vcam::GigEFace>(*model, gige);
                if (!face->Start(&error)) std::fprintf(stderr, "GigE camera: %s\n", error.c_str());
                port = face->Port();
                gigeFaces_.push_back(std::move(face));
            }
        }
        std::ofstream(dir_ + "/ip.ini") << "127.0.0.1\n";
        std::ofstream config(dir_ + "/kx2.conf");
        config << "LoopbackOnly=1\nIpConfigFile=" << dir_ << "/ip.ini\nDeviceRoot=" << deviceRoot
               << "\n";
        // With no cameras the port stays 0, and no GigECameraPort line is written.
        if (port != 0) config << "GigECameraPort=" << port << "\n";
        config.close();
        ::setenv("KX2_CONFIG", (dir_ + "/kx2.conf").c_str(), 1);
        // The settings are reloaded after setenv so that the bus manager constructed in the
        // benchmark reads this rig's file.
        kx2platform::Settings::Instance().Reload();
    }

  private:
    std::shared_ptr<kx2vcam::CameraModel> Keep(std::shared_ptr<kx2vcam::CameraModel> model) {
        models_.push_back(model);
        return model;
    }
    // A failed face is reported but still stored as null, so the rig carries on and the later
    // count check fails the run.
    void Face(std::unique_ptr<kx2vcam::DriverFace> face, const std::string& error) {
        if (!face) std::fprintf(stderr, "driver face: %s\n", error.c_str());
        driverFaces_.push_back(std::move(face));
    }

    kx2test::TempFolder folder{"kx2-bus-bench-"};  // goes last, with what was made in it
    // dir_ must stay declared after folder, because it is initialised from it.
    std::string dir_ = folder.Path();
    std::vector<std::shared_ptr<kx2vcam::CameraModel>> models_;
    std::vector<std::unique_ptr<kx2vcam::DriverFace>> driverFaces_;
    std::vector<std::unique_ptr<kx2vcam::GigEFace>> gigeFaces_;
};

// Each iteration times construction plus GetNumberOfCameras, which returns once the manager is
// attached. Manual time keeps the rig setup and the teardown out of the measurement.
void BM_ConstructionToAttached(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    Rig rig(cameras);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto manager = std::make_unique<BusManager>();
        uint32_t count = 0;
        const Error attached = manager->GetNumberOfCameras(&count);
        const auto end = std::chrono::steady_clock::now();
        // A wrong count or an error ends the whole run instead of recording a misleading time.
        if (attached != ErrorType::Ok || count != static_cast<uint32_t>(cameras)) {
            state.SkipWithError("the bus manager did not attach with every camera");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        manager.reset();  // the stop is not part of the measure
    }
    state.counters["cameras"] = cameras;
}

}  // namespace

// Runs with 0 and with 16 cameras, for at least two seconds of measured time each, reported in
// milliseconds.
BENCHMARK(BM_ConstructionToAttached)
    ->Arg(0)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
