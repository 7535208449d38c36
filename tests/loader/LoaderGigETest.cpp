// loadFirmware over the camera library's C interface and the GigE transport (UDP on
// loopback) against a virtual GigE camera carrying a boot monitor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/link/BootMonitorLink.h"
#include "library/camera/BusMaster.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/loader/LoaderFixture.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

// Matches the -R4711 argument of the runs below, and is given to the ROM layout, the camera model
// and the boot monitor alike.
constexpr uint32_t kSerial = 4711;
// The same address as the ff020000 entry in the package's file list.
constexpr uint32_t kAppAddress = 0xFF020000;

// The bool parameter goes to AddCamera and names the instances Gvcp for true and NativeOnly for
// false.
class LoaderGigETest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ShortenLoaderWaits();
        // Raised again after ShortenLoaderWaits set it to 10 ms.
        kx2link::linkTimings().reconnectPauseMs = 100;  // the bus master must find it again
        kx2link::vlk_set_backend(nullptr);              // the library's C interface
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        gigetest::RomLayout rom;
        rom.serial = kSerial;
        model_ = &network_.AddCamera(GetParam(), rom);
        model_->SetSerialNumber(kSerial);
        PokeBusInfo(*model_);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        // The camera rejoins 50 ms after a restart, well inside the 100 ms reconnect pause set
        // above.
        config.rejoinAfterMs = 50;
        monitor_ = kx2vcam::BootMonitor::Install(*model_, config);
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array; a null
        // result ends SetUp through the ASSERT.
        char pattern[] = "/tmp/kx2-loader-devices-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        deviceRoot_ = made;
        network_.Configure("DeviceRoot=" + deviceRoot_ + "\nEnableStrellixEnumeration=1\n");
    }
    void TearDown() override {
        kx2link::vlk_set_backend(nullptr);
        // The monitor's background work is joined before the temporary directory is removed; rmdir
        // removes it only if it is empty.
        monitor_->JoinBackground();
        ::rmdir(deviceRoot_.c_str());
    }
    // Polls IsPresent every 5 ms for up to three seconds and returns the outcome, so the test
    // itself decides to assert.
    bool WaitForCamera() {
        monitor_->JoinBackground();
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!model_->IsPresent() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return model_->IsPresent();
    }

    gigetest::VirtualNetwork network_;
    kx2vcam::CameraModel* model_ = nullptr;
    std::shared_ptr<kx2vcam::BootMonitor> monitor_;
    std::string deviceRoot_;
    TempDir dir_;
};

TEST_P(LoaderGigETest, UpdatesFlashAndSecondRunFindsNothingToDo) {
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
    // A 20000-byte image is expected to need exactly one erase; that count is kept to compare with
    // the second run.
    const int erases = monitor_->EraseCount();
    EXPECT_EQ(erases, 1);

    // The first run leaves the camera restarting, so the second run would otherwise start before
    // it is back.
    ASSERT_TRUE(WaitForCamera());
    LoaderResult second = RunLoader({"-R4711", "-U", "-P", "-B", path});
    ASSERT_FALSE(second.fatal) << second.text;
    EXPECT_EQ(second.code, 0);
    // An unchanged erase count shows the second run erased nothing, while the flash still holds
    // the same image.
    EXPECT_EQ(monitor_->EraseCount(), erases);
    EXPECT_EQ(monitor_->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
}

INSTANTIATE_TEST_SUITE_P(Protocols, LoaderGigETest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Gvcp" : "NativeOnly");
                         });

}  // namespace
}  // namespace kx2test
