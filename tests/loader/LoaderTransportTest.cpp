// loadFirmware over the camera library's C interface and the real transports against virtual
// cameras carrying a boot monitor: GigE (UDP on loopback, GVCP and native-only) and USB and
// IEEE-1394 (the driver stand-in's device sockets).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/link/BootMonitorLink.h"
#include "library/camera/BusMaster.h"
#include "platform/Settings.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/camera/ListedCamera.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

// The same serial number goes into the ROM, the boot monitor and each run's -R4711.
constexpr uint32_t kSerial = 4711;
// Matches the "ff020000" address in the package's file list.
constexpr uint32_t kAppAddress = 0xFF020000;

enum class Bus { GigEGvcp, GigENative, Usb, Ieee1394 };

class LoaderTransportTest : public ::testing::TestWithParam<Bus> {
  protected:
    // The model is made, given the profile, ROM and boot monitor first; then it is exposed on the
    // chosen bus. GigE cameras must be listed before SetUp returns, and driver buses must have a
    // device face.
    void SetUp() override {
        ShortenLoaderWaits();
        kx2link::linkTimings().reconnectPauseMs = 100;  // the bus master must find it again
        kx2link::vlk_set_backend(nullptr);              // the library's C interface
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        const Bus bus = GetParam();
        if (bus == Bus::GigEGvcp || bus == Bus::GigENative) {
            // The network keeps its own model. On driver buses driverModel_ owns it, because
            // DriverFace::Create takes shared pointers.
            model_ = &network_.AddCamera(bus == Bus::GigEGvcp);
        } else {
            driverModel_ = std::make_shared<kx2vcam::CameraModel>();
            model_ = driverModel_.get();
        }
        kx2vcam::ApplyProfile(*model_, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        Korvex2::test::PokeRom(*model_, rom);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        // After an update the monitor answers again 50 ms later, which WaitForCamera polls for.
        config.rejoinAfterMs = 50;
        monitor_ = kx2vcam::BootMonitor::Install(*model_, config);
        if (bus == Bus::GigEGvcp || bus == Bus::GigENative) {
            kx2vcam::NetworkIdentity identity;
            if (bus == Bus::GigEGvcp) {
                kx2vcam::ApplyBootstrapRegisters(*model_, identity);
            } else {
                kx2vcam::ApplyNativeNetworkRegisters(*model_, identity);
            }
            network_.Configure("DeviceRoot=" + settings_.Root() +
                               "\nEnableStrellixEnumeration=1\n");
            // The native-only GigE camera is expected to be listed with interface type Ieee1394;
            // the GVCP one with GigE. GigE needs no driver face, hence the early return.
            ASSERT_TRUE(listed_.Wait(kSerial, bus == Bus::GigEGvcp
                                                  ? Korvex2::InterfaceType::GigE
                                                  : Korvex2::InterfaceType::Ieee1394));
            return;
        }
        settings_.WriteLoopback("DisableGigEEnumeration=1\n");
        kx2vcam::DriverFaceOptions options;
        // Kind 4 is used for USB and 3 for IEEE-1394.
        options.kind = bus == Bus::Usb ? 4 : 3;
        options.deviceRoot = settings_.Root();
        std::string error;
        face_ = kx2vcam::DriverFace::Create({driverModel_}, options, &error);
        ASSERT_NE(face_, nullptr) << error;
    }
    // Resets the backend and joins the monitor's background work before the driver face and model
    // are destroyed.
    void TearDown() override {
        kx2link::vlk_set_backend(nullptr);
        if (monitor_) monitor_->JoinBackground();
        face_.reset();
        driverModel_.reset();
    }
    // Until the camera is back and, behind the driver stand-in, its device socket is in place
    // again: the camera counts as present a moment before its socket is, and a run started in
    // that moment finds no camera.
    bool WaitForCamera() {
        monitor_->JoinBackground();
        // For GigE face_ is null, so only the model's answering counts.
        auto back = [this] { return model_->IsAnswering() && (!face_ || !face_->Path().empty()); };
        // Generous: the rejoin comes after a few milliseconds, unless the machine is very busy.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!back() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return back();
    }

    kx2test::DeviceRootScope settings_;  // made first, gone last
    // Declared after settings_, so it is destroyed before the settings are restored.
    gigetest::VirtualNetwork network_;
    ListedCamera listed_;  // GigE: the loader's camera search finds the camera listed
    std::shared_ptr<kx2vcam::CameraModel> driverModel_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    kx2vcam::CameraModel* model_ = nullptr;
    std::shared_ptr<kx2vcam::BootMonitor> monitor_;
    TempDir dir_;
};

// The first run must write the image with one erase. After the camera is back, an identical second
// run must succeed with no further erase and the same flash.
TEST_P(LoaderTransportTest, UpdatesFlashAndSecondRunFindsNothingToDo) {
    ImageSpec spec;
    spec.bodyLength = 20000;
    std::vector<uint8_t> app = BuildImage(spec);
    std::string path = dir_.Path("fw.zim");
    ASSERT_TRUE(PackageBuilder()
                    .FileList("[FileList]\nff020000 10001:ffffffff app.bin\n")
                    .Entry("app.bin", app)
                    .Write(path));
    LoaderResult first = RunLoader({"-R4711", "-U", "-P", "-B", path});
    ASSERT_FALSE(first.fatal) << first.text;
    ASSERT_EQ(first.code, 0);
    EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
    const int erases = monitor_->EraseCount();
    EXPECT_EQ(erases, 1);

    // Without this wait the second run could start before the rejoin and find no camera.
    ASSERT_TRUE(WaitForCamera());
    LoaderResult second = RunLoader({"-R4711", "-U", "-P", "-B", path});
    ASSERT_FALSE(second.fatal) << second.text;
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(monitor_->EraseCount(), erases);
    EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
}

// The package lists only device 20002:ffffffff. The run must refuse before touching the flash, so
// the whole megabyte from 0xFF000000 is compared before and after.
TEST_P(LoaderTransportTest, WrongModelLeavesTheFlashAlone) {
    std::string path = dir_.Path("other.zim");
    ASSERT_TRUE(PackageBuilder()
                    .FileList("[DeviceList]\n20002:ffffffff\n[FileList]\nff020000 0:0 app.bin\n")
                    .Entry("app.bin", BuildImage(ImageSpec()))
                    .Write(path));
    std::vector<uint8_t> before = monitor_->GetFlash().Contents(0xFF000000, 0x100000);
    LoaderResult r = RunLoader({"-R4711", "-U", "-P", "-B", path});
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.text, "unsupported device for this firmware\n");
    EXPECT_EQ(monitor_->GetFlash().Contents(0xFF000000, 0x100000), before);
}

// The name function gives each instance a readable suffix such as
// "Buses/LoaderTransportTest.WrongModelLeavesTheFlashAlone/Usb".
INSTANTIATE_TEST_SUITE_P(Buses, LoaderTransportTest,
                         ::testing::Values(Bus::GigEGvcp, Bus::GigENative, Bus::Usb, Bus::Ieee1394),
                         [](const ::testing::TestParamInfo<Bus>& info) {
                             switch (info.param) {
                                 case Bus::GigEGvcp:
                                     return std::string("GigEGvcp");
                                 case Bus::GigENative:
                                     return std::string("GigENative");
                                 case Bus::Usb:
                                     return std::string("Usb");
                                 default:
                                     return std::string("Ieee1394");
                             }
                         });

}  // namespace
}  // namespace kx2test
