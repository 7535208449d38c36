// The firmware loader over a COM port: a serial-port camera, sent "update" at 9600 baud, runs
// its boot monitor at 115200 and is programmed byte for byte through the line protocol; the
// final restart brings back its text commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/CSerialPort.h"
#include "app/link/BootMonitorLink.h"
#include "tests/link/SerialTestSupport.h"
#include "tests/loader/LoaderFixture.h"
#include "vcam/BootMonitor.h"
#include "vcam/SerialFace.h"

namespace kx2test {
namespace {

// The scope below links the camera's serial side as COM5; StartMonitor opens the same port by that
// number.
constexpr unsigned kPort = 5;
constexpr uint32_t kSerial = 51234;
// Both addresses match the first column of the [FileList] lines, which is where the package places
// app.bin and data.bin; the test reads the flash back there.
constexpr uint32_t kAppAddress = 0xFF020000;
constexpr uint32_t kDataAddress = 0xFF060000;

// Each [FileList] line pairs an address with an entry name that the test's PackageBuilder must
// also add.
const char* const kFileList =
    "[Setup]\n"
    "SyntaxVersion=100\n"
    "UpdateVersion=101\n"
    "[DeviceList]\n"
    "10001:ffffffff\n"
    "[FileList]\n"
    "ff020000 10001:ffffffff app.bin\n"
    "ff060000 10001:ffffffff data.bin\n";

class SerialLoader : public ::testing::Test {
  protected:
    // The waits are shortened first, so that every later wait in the camera, the monitor and the
    // loader uses the short limits.
    void SetUp() override {
        ShortenLoaderWaits();
        ShortenSerialWaits();
        progressCallback = nullptr;
        warningCallback = nullptr;
        camera = std::make_unique<kx2vcam::CameraModel>();
        camera->SetSerialNumber(kSerial);
        camera->SetModelName("VRX-CL4");
        PokeBusInfo(*camera);
        // Puts kSerial into the quadlet at 0xF0000410, the same number config.serialNumber gives
        // the boot monitor, so that either source reports one serial number.
        camera->PokeQuadlet(0xFFFF, 0xF0000410, kSerial);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        config.leaveAfterMs = 2;
        config.rejoinAfterMs = 5;
        monitor = kx2vcam::BootMonitor::Install(*camera, config);
        face = std::make_unique<kx2vcam::SerialFace>(*camera, kx2vcam::SerialFace::Options());
        std::string error;
        // Start must succeed before LinkAs points the scope's COM5 path at the camera; otherwise
        // opening "COM5" would reach nothing.
        ASSERT_TRUE(face->Start(&error)) << error;
        ASSERT_TRUE(face->LinkAs(scope.PortPath(kPort), &error)) << error;
    }
    // The face goes first so that no more serial traffic arrives. The monitor's background work is
    // joined while the camera it was installed on still exists.
    void TearDown() override {
        face.reset();
        if (monitor) monitor->JoinBackground();
        monitor.reset();
        camera.reset();
    }
    // What the updater does before it calls the loader: "update" in the text protocol.
    void StartMonitor() {
        // "COM5" resolves through the ComPortDir that the scope wrote into the configuration.
        kx2app::CSerialPort port(("COM" + std::to_string(kPort)).c_str());
        ASSERT_EQ(port.LastError(), 0u);
        port.SetBaudRate(9600);
        port.SetFlowControl(0, 100, 100, 17, 19);
        // All 7 bytes of "update\n" must be accepted in one write.
        ASSERT_EQ(port.Write("update\n", 7), 7u);
        // The loop polls at most 1000 times, 5 ms apart, so it gives the camera about 5 s to
        // switch.
        for (int i = 0; i < 1000 && !face->InMonitorMode(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(face->InMonitorMode());
    }

    // The scope is declared first, so its configuration is in force before the port paths and the
    // camera are set up.
    ComPortDirScope scope;
    TempDir dir;
    std::unique_ptr<kx2vcam::CameraModel> camera;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
    std::unique_ptr<kx2vcam::SerialFace> face;
};

TEST_F(SerialLoader, ComLinkProgramsFlashByteForByteAndRestartsTheCamera) {
    ImageSpec appSpec;
    appSpec.bodyLength = 20000;
    appSpec.seed = 5;
    ImageSpec dataSpec;
    dataSpec.bodyLength = 1500;
    dataSpec.seed = 11;
    // Different lengths and seeds give the two images different contents, so data written to the
    // wrong address would show in the comparisons.
    std::vector<uint8_t> app = BuildImage(appSpec), data = BuildImage(dataSpec);
    std::string path = dir.Path("fw.zim");
    ASSERT_TRUE(PackageBuilder()
                    .FileList(kFileList)
                    .Entry("app.bin", app)
                    .Entry("data.bin", data)
                    .Write(path));

    StartMonitor();
    LoaderResult r = RunLoader({"-N5", "-RCOM", "-U", "-P", "-B", path});
    ASSERT_FALSE(r.fatal) << r.text;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(monitor->GetFlash().Contents(kAppAddress, uint32_t(app.size())), app);
    EXPECT_EQ(monitor->GetFlash().Contents(kDataAddress, uint32_t(data.size())), data);
    // Both images were written, so at least two erases are expected.
    EXPECT_GE(monitor->EraseCount(), 2);
    // The final jump to 0 starts the camera's firmware: text commands at 9600 again.
    EXPECT_FALSE(face->InMonitorMode());
    // Every line that reached the camera arrived at the speed it was listening at.
    EXPECT_EQ(face->LinesAtWrongSpeed(), 0);
}

TEST_F(SerialLoader, CameraStillInItsTextCommandsIsNoMonitor) {
    std::string path = dir.Path("fw.zim");
    // StartMonitor is not called here, so the camera still speaks its text commands at 9600.
    ASSERT_TRUE(PackageBuilder().FileList(kFileList).Entry("app.bin", BuildImage({})).Write(path));
    // The 1 MiB window from 0xFF000000 to 0xFF100000 covers both 0xFF020000 and 0xFF060000, so any
    // write to either address would show.
    std::vector<uint8_t> before = monitor->GetFlash().Contents(0xFF000000, 0x100000);
    LoaderResult r = RunLoader({"-N5", "-RCOM", "-U", "-P", "-B", path});
    // Either kind of failure is accepted, as long as the run does not succeed.
    EXPECT_TRUE(r.fatal || r.code != 0);
    EXPECT_EQ(monitor->GetFlash().Contents(0xFF000000, 0x100000), before);
    EXPECT_GT(face->LinesAtWrongSpeed(), 0);  // the monitor lines reached a camera at 9600
    // The port is opened exclusively, as SecondOpenOfAHeldPortFails shows, so this open only
    // succeeds after the loader has released COM5.
    kx2app::CSerialPort port("COM5");
    EXPECT_EQ(port.LastError(), 0u);  // the failed run closed the port
}

}  // namespace
}  // namespace kx2test
