// Serial-port cameras end to end: virtual Camera Link cameras on pseudo-terminals under a
// private ComPortDir, found by the COM scans by index and by serial number, their fault modes,
// the camera abstraction over them, and a whole update by serial number through the updater.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "app/SerialCamera.h"
#include "app/VantrelGUICrossPlatform.h"
#include "app/link/BootMonitorLink.h"
#include "library/camera/BusMaster.h"
#include "tests/link/SerialTestSupport.h"
#include "tests/loader/LoaderFixture.h"
#include "vcam/BootMonitor.h"
#include "vcam/SerialFace.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;
using kx2vcam::SerialFace;

// Flash address where the package's FileList places app.bin (ff020000); the update test compares
// the flash there with the image.
constexpr uint32_t kAppAddress = 0xFF020000;
// Settings text handed to each ComPortDirScope. It turns GigE enumeration off and shortens the
// update's poll, rescan, verdict and loader waits, given in milliseconds.
const char* const kWaits =
    "DisableGigEEnumeration=1\nUpdatePollStepMs=25\nUpdateRescanAfterMs=100\n"
    "UpdateVerdictPauseMs=0\nUpdateWaitBeforeLoaderMs=200\n";

// One serial-port camera with its boot monitor, answering on a COM port of the scope.
struct SerialRig {
    // The quadlet poked at 0xFFFF:0xF0000410 holds the serial number, at the address the monitor
    // probe's "R ffff f0000410 4" read asks for. `started` is true only if Start succeeds and the
    // link to `comPath` is made; LinkAs is skipped once Start fails.
    SerialRig(const std::string& comPath, uint32_t serial, SerialFace::Fault fault) {
        camera = std::make_unique<kx2vcam::CameraModel>();
        camera->SetSerialNumber(serial);
        camera->SetModelName("VRX-CL4M");
        PokeBusInfo(*camera);
        camera->PokeQuadlet(0xFFFF, 0xF0000410, serial);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = serial;
        config.leaveAfterMs = 2;
        config.rejoinAfterMs = 5;
        monitor = kx2vcam::BootMonitor::Install(*camera, config);
        SerialFace::Options options;
        options.fault = fault;
        face = std::make_unique<SerialFace>(*camera, options);
        std::string error;
        started = face->Start(&error) && face->LinkAs(comPath, &error);
        EXPECT_TRUE(started) << error;
    }
    // The face is dropped first, so no more serial traffic arrives, and only then is the monitor's
    // background work joined.
    ~SerialRig() {
        face.reset();
        monitor->JoinBackground();
    }
    std::unique_ptr<kx2vcam::CameraModel> camera;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
    std::unique_ptr<SerialFace> face;
    bool started = false;
};

// Serial timings, link backends, bus wait limits (15 s and 5 s) and the app's driver, quiet and
// find flags are process-wide. SetUp resets each of them so every test starts from the same state.
class SerialSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        ShortenLoaderWaits();
        ShortenSerialWaits();
        // The virtual camera answers from another thread: allow its first byte longer than a
        // real camera needs (some 400 ms), so busy sanitizer runs stay steady. A begun reply's
        // polls count from the start of the read, so the reply budget covers that latest start
        // and still leaves the reply its own 60 polls.
        kx2app::serialCameraTimings() = kx2app::SerialCameraTimings();
        kx2app::serialCameraTimings().firstBytePolls = 400;
        kx2app::serialCameraTimings().replyPolls = 400 + 60;
        kx2link::vlk_set_backend(nullptr);
        kx2link::vlk_set_serial_opener(nullptr);
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        kx2app::driverCompatible = true;
        kx2app::quietMode = false;
        kx2app::forceFind = false;
    }
    // Teardown undoes setup in reverse: the app first, then the cameras, and last the scope whose
    // folder holds their port links.
    void TearDown() override {
        app.reset();
        rigs.clear();
        scope.reset();
    }
    // The scope, with or without its COM folder and always with kWaits, exists before the app
    // object is made.
    void Start(bool withComPorts = true) {
        scope = std::make_unique<ComPortDirScope>(withComPorts, kWaits);
        app = std::make_unique<kx2app::VantrelGUICrossPlatform>();
    }
    // Links the new camera at the scope's path for COM<port>. The rig lives until TearDown, and
    // the reference stays valid because rigs are held by unique_ptr.
    SerialRig& AddCamera(unsigned port, uint32_t serial,
                         SerialFace::Fault fault = SerialFace::Fault::None) {
        rigs.push_back(std::make_unique<SerialRig>(scope->PortPath(port), serial, fault));
        return *rigs.back();
    }
    kx2app::CameraSearch& Search() { return app->GetCameraSearch(); }

    std::unique_ptr<ComPortDirScope> scope;
    std::vector<std::unique_ptr<SerialRig>> rigs;
    std::unique_ptr<kx2app::VantrelGUICrossPlatform> app;
};

// Cameras on COM2 and COM7 are indices 0 and 1, and index 2 gives 12. A found GUID holds the port
// in value[0], the serial number in value[1], then 2 and 9600. The hint starts at 0: the first
// scan finds COM2 and sets the hint to 3; the next scan from 3 finds COM7 and sets it to 8; a
// third finds nothing.
TEST_F(SerialSearch, ScansFindCamerasByIndexAndBySerialNumber) {
    Start();
    AddCamera(2, 1001);
    AddCamera(7, 1002);
    Korvex2::NRVGuid guid;
    struct Case {
        uint32_t index;
        int result;
        uint32_t port, serial;
    };
    for (const Case& c : {Case{0, 0, 2, 1001}, Case{1, 0, 7, 1002}, Case{2, 12, 0, 0}}) {
        EXPECT_EQ(Search().getCameraFromIndex(c.index, &guid, nullptr, false), c.result);
        if (c.result == 0) {
            EXPECT_EQ(guid.value[0], c.port);
            EXPECT_EQ(guid.value[1], c.serial);
            EXPECT_EQ(guid.value[2], 2u);
            EXPECT_EQ(guid.value[3], 9600u);
        }
    }
    uint32_t hint = 0;
    ASSERT_EQ(Search().scanComPortsByIndex(0, &guid, &hint, false), 0);
    EXPECT_EQ(hint, 3u);
    ASSERT_EQ(Search().scanComPortsByIndex(0, &guid, &hint, false), 0);
    EXPECT_EQ(guid.value[0], 7u);
    EXPECT_EQ(hint, 8u);
    EXPECT_NE(Search().scanComPortsByIndex(0, &guid, &hint, false), 0);

    ASSERT_EQ(Search().getCameraFromSerialNumber(1002, &guid, false), 0);
    EXPECT_EQ(guid.value[0], 7u);
    EXPECT_EQ(Search().getCameraFromSerialNumber(999, &guid, false), 12);
    // Every scan closed what it opened.
    kx2app::CSerialPort port2("COM2"), port7("COM7");
    EXPECT_EQ(port2.LastError(), 0u);
    EXPECT_EQ(port7.LastError(), 0u);
}

// A camera linked as COM1 in a folder no setting names is found neither by serial number nor by
// index, even with the probe. Its empty text command log shows nothing ever talked to it.
TEST_F(SerialSearch, WithoutComPortDirThereAreNoComPorts) {
    Start(false);
    // A camera exists, linked as COM1 in a folder no setting names.
    ::mkdir((scope->Root() + "/com").c_str(), 0700);
    SerialRig rig(scope->Root() + "/com/COM1", 1001, SerialFace::Fault::None);
    Korvex2::NRVGuid guid;
    EXPECT_EQ(Search().getCameraFromSerialNumber(1001, &guid, true), 12);
    EXPECT_EQ(Search().getCameraFromIndex(0, &guid, nullptr, true), 12);
    EXPECT_TRUE(rig.face->TextCommands().empty());
}

TEST_F(SerialSearch, FaultModesAndTheMonitorProbe) {
    Start();
    struct Case {
        SerialFace::Fault fault;
        bool foundWithoutProbe, foundWithProbe;
    };
    const Case cases[] = {{SerialFace::Fault::None, true, true},
                          {SerialFace::Fault::Silent, false, false},
                          {SerialFace::Fault::WrongVendor, false, false},
                          {SerialFace::Fault::MonitorOnly, false, true}};
    // Each case gets its own port, counting up from 1, with serial number 3000 + port. Its rig is
    // destroyed at the end of the iteration. MonitorOnly is found only when the monitor probe is
    // asked for.
    unsigned port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        SerialRig rig(scope->PortPath(port), 3000 + port, c.fault);
        Korvex2::NRVGuid guid;
        EXPECT_EQ(Search().getCameraFromSerialNumber(3000 + port, &guid, false) == 0,
                  c.foundWithoutProbe);
        EXPECT_EQ(Search().getCameraFromSerialNumber(3000 + port, &guid, true) == 0,
                  c.foundWithProbe);
        if (c.foundWithProbe) {
            EXPECT_EQ(guid.value[0], port);
        }
        ++port;
    }
}

// A GeneralCamera built from a GUID the serial search returned works as a serial camera. The
// update command switches the virtual camera into its monitor, polled for up to about 5 s. The
// camera object holds COM4 until its destructor runs.
TEST_F(SerialSearch, GeneralCameraOverAComPort) {
    Start();
    SerialRig& rig = AddCamera(4, 4711);
    Korvex2::NRVGuid guid;
    ASSERT_EQ(Search().getCameraFromSerialNumber(4711, &guid, false), 0);
    {
        kx2app::GeneralCamera camera;
        ASSERT_EQ(camera.Connect(&guid, false), 0);
        EXPECT_EQ(camera.Kind(), kx2app::CameraKind::Serial);
        Korvex2::CameraInfo info;
        ASSERT_EQ(camera.GetCameraInfo(&info), 0);
        EXPECT_STREQ(info.modelName, "VRX-CL4M");
        EXPECT_STREQ(info.firmwareVersion, "2.1.0");
        EXPECT_EQ(info.serialNumber, 4711u);
        EXPECT_EQ(camera.SendUpdateCommand(), 0);
        for (int i = 0; i < 1000 && !rig.face->InMonitorMode(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(rig.face->InMonitorMode());
        kx2app::CSerialPort busy("COM4");
        EXPECT_NE(busy.LastError(), 0u);  // held by the camera
    }
    kx2app::CSerialPort free("COM4");
    EXPECT_EQ(free.LastError(), 0u);  // the destructor closed it
}

// A package with one image of 12000 body bytes placed at ff020000 is driven through updateCamera
// by serial number.
TEST_F(SerialSearch, UpdaterUpdatesASerialCameraBySerialNumber) {
    Start();
    SerialRig& rig = AddCamera(6, 5150);
    ImageSpec spec;
    spec.bodyLength = 12000;
    spec.seed = 7;
    std::vector<uint8_t> image = BuildImage(spec);
    TempDir dir;
    std::string path = dir.Path("fw.zim");
    ASSERT_TRUE(PackageBuilder()
                    .FileList("[Setup]\nSyntaxVersion=100\nUpdateVersion=101\n[DeviceList]\n"
                              "10001:ffffffff\n[FileList]\nff020000 10001:ffffffff app.bin\n")
                    .Entry("app.bin", image)
                    .Write(path));

    // argv is built as main would get it: the program name first, writable word buffers and a
    // closing null pointer.
    std::vector<std::string> words = {"VantrelGUI2", path, "-SNR5150"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(app->updateCamera(int(words.size()), argv.data()), 0);
    // The update must leave the image in flash at kAppAddress and the camera back on its text
    // commands. No lines may have arrived at the wrong speed, the "update" command must have been
    // sent and COM6 must be free.
    EXPECT_EQ(rig.monitor->GetFlash().Contents(kAppAddress, uint32_t(image.size())), image);
    EXPECT_FALSE(rig.face->InMonitorMode());  // restarted into its text commands
    EXPECT_EQ(rig.face->LinesAtWrongSpeed(), 0);
    std::vector<std::string> commands = rig.face->TextCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "update"), commands.end());
    kx2app::CSerialPort port("COM6");
    EXPECT_EQ(port.LastError(), 0u);  // nothing left holding the port
}

// An unsupported extension and a missing enciphered package each make updateCamera return -1. In
// both cases the port is left free and the camera is never sent into its monitor.
TEST_F(SerialSearch, UpdaterEarlyFailuresLeaveThePortClosed) {
    Start();
    SerialRig& rig = AddCamera(6, 5150);
    TempDir dir;
    std::ofstream(dir.Path("notes.txt")) << "not firmware";
    for (const std::string& file : {dir.Path("notes.txt"), dir.Path("missing.ez2")}) {
        SCOPED_TRACE(file);
        std::vector<std::string> words = {"VantrelGUI2", file, "-SNR5150"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        EXPECT_EQ(app->updateCamera(int(words.size()), argv.data()), -1);
        kx2app::CSerialPort port("COM6");
        EXPECT_EQ(port.LastError(), 0u);
        EXPECT_FALSE(rig.face->InMonitorMode());
    }
}

}  // namespace
}  // namespace kx2test
