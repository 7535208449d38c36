// The command-line update driver end to end: virtual cameras with a boot monitor on GigE
// (loopback UDP) and on the driver stand-in, real packages, and the verdicts and messages a user
// sees.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/FirmwareCipher.h"
#include "app/VantrelGUICrossPlatform.h"
#include "app/link/BootMonitorLink.h"
#include "library/camera/BusMaster.h"
#include "platform/Settings.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/camera/ListedCamera.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/platform/DeviceRootScope.h"
#include "tests/platform/TempFolder.h"
#include "vcam/BlockRegisters.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

// Serial number written into the camera's ROM and given to its boot monitor; the command lines
// below pick the camera with -SNR4711, which is this same number.
constexpr uint32_t kSerial = 4711;
// The packages below place app.bin at ff020000 in their file list, so the flash is read back from
// this address to compare it with the image.
constexpr uint32_t kAppAddress = 0xFF020000;

// Every UpdateDriverTest case runs once for each value, as instantiated at the end of the file.
enum class Bus { GigEGvcp, Usb, Ieee1394 };

// Lists the entries of a folder, skipping "." and "..". A folder that cannot be opened gives an
// empty list, so an empty result does not tell a missing folder from an empty one. The tests use
// it to check that the driver left nothing in TEMP.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Runs the driver with a command line and captures what it prints.
struct DriverRun {
    // updateCamera's return value: 0 on success, and -1 on the refusals and failures checked
    // below.
    int result;
    // Everything the driver printed to stdout during the call.
    std::string output;
};

// Fixture that builds one virtual camera for the bus under test, with a boot monitor and block
// registers, and a fresh application object. Each case then drives the application through Update.
class UpdateDriverTest : public ::testing::TestWithParam<Bus> {
  protected:
    // Shortened waits and reset globals come first because they outlive a test: one case sets
    // driverCompatible to false, and quietMode and the link timings are process-wide.
    void SetUp() override {
        ShortenLoaderWaits();
        // A short reconnect pause keeps the restarts in each update brief.
        kx2link::linkTimings().reconnectPauseMs = 100;
        // Set here and again in TearDown, so every case starts and ends with the same backend
        // setting.
        kx2link::vlk_set_backend(nullptr);
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        // IncompatibleFirewireDriverRefusesOnlyFirewireCameras clears this flag, so every case
        // sets it back to true.
        kx2app::driverCompatible = true;
        kx2app::quietMode = false;
        dir_ = folder_.Path();
        temp_ = dir_ + "/temp";
        // A private TEMP inside the test folder lets the enciphered-package cases check that the
        // driver leaves no temporary file behind.
        mkdir(temp_.c_str(), 0700);
        setenv("TEMP", temp_.c_str(), 1);

        const Bus bus = GetParam();
        // On GigE the virtual network owns the camera. On the other buses driverModel_ owns it, as
        // a shared pointer because the driver face is handed the same model.
        if (bus == Bus::GigEGvcp) {
            model_ = &network_.AddCamera(true);
        } else {
            driverModel_ = std::make_shared<kx2vcam::CameraModel>();
            model_ = driverModel_.get();
        }
        kx2vcam::ApplyProfile(*model_, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        // The ROM carries the serial number that the camera search and -SNR select by.
        Korvex2::test::PokeRom(*model_, rom);
        kx2vcam::BlockRegistersConfig blockConfig;
        // With the GigE flag the block registers take one more reset word:
        // ClearMemChannelWritesTheResetWordAfterTheUpdate expects 0x1F3C after 0x618 only on GigE.
        blockConfig.gige = bus == Bus::GigEGvcp;
        blocks_ = std::make_unique<kx2vcam::BlockRegisters>(*model_, blockConfig);
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = kSerial;
        // A short rejoin lets a camera come back from its restart quickly, well inside the
        // driver's wait.
        config.rejoinAfterMs = 50;
        monitor_ = kx2vcam::BootMonitor::Install(*model_, config);

        // Short polling and rescans, with no verdict pause and no wait before the loader, keep
        // each update to seconds. These are the same keys that AbsurdWaitSettingsAreRefusedByName
        // checks.
        std::string waits =
            "UpdatePollStepMs=25\nUpdateRescanAfterMs=100\nUpdateVerdictPauseMs=0\n"
            "UpdateWaitBeforeLoaderMs=0\n";
        if (bus == Bus::GigEGvcp) {
            // GigE: the camera gets its bootstrap registers and the network gets the settings. The
            // case does not start until the camera search lists the serial number.
            kx2vcam::ApplyBootstrapRegisters(*model_, kx2vcam::NetworkIdentity());
            network_.Configure(waits + "DeviceRoot=" + settings_.Root() +
                               "\nEnableStrellixEnumeration=1\n");
            ASSERT_TRUE(listed_.Wait(kSerial, Korvex2::InterfaceType::GigE));
        } else {
            // GigE enumeration is switched off, so the only camera found is the one on the driver
            // face.
            settings_.WriteLoopback("DisableGigEEnumeration=1\n" + waits);
            kx2vcam::DriverFaceOptions options;
            // Kind 4 is a single USB camera and kind 3 a 1394 bus.
            options.kind = bus == Bus::Usb ? 4 : 3;
            options.deviceRoot = settings_.Root();
            std::string error;
            face_ = kx2vcam::DriverFace::Create({driverModel_}, options, &error);
            ASSERT_NE(face_, nullptr) << error;
        }
        // The application is built last, after the camera it will search for exists.
        app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
    }

    // The application goes first, so nothing drives the camera while it is taken apart. The
    // monitor's background work is joined before the face, the registers and the model it acts on
    // are released.
    void TearDown() override {
        app_.reset();
        kx2link::vlk_set_backend(nullptr);
        if (monitor_) monitor_->JoinBackground();
        face_.reset();
        blocks_.reset();
        driverModel_.reset();
        unsetenv("TEMP");
    }

    // Writes a package that puts app.bin at ff020000. Every call writes the same path, so a later
    // package replaces an earlier one.
    std::string Package(const std::vector<uint8_t>& image) {
        std::string path = dir_ + "/fw.zim";
        EXPECT_TRUE(PackageBuilder()
                        .FileList("[FileList]\nff020000 10001:ffffffff app.bin\n")
                        .Entry("app.bin", image)
                        .Write(path));
        return path;
    }

    // The words are taken by value so that the pointers from w.data() stay valid for the whole
    // call. argv has no trailing null pointer, and argc is the number of words.
    DriverRun Update(std::vector<std::string> words) {
        // GigE: a restart in an earlier step of the test may have left the camera off the list.
        if (listed_.Manager() != nullptr) {
            EXPECT_TRUE(listed_.WaitListedAgain(kSerial));
        }
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        // Only stdout is captured; GetCapturedStdout ends the capture.
        testing::internal::CaptureStdout();
        int result = app_->updateCamera(int(argv.size()), argv.data());
        return {result, testing::internal::GetCapturedStdout()};
    }

    // Reads n bytes of the monitor's flash from the application address, to compare with a
    // package's image.
    std::vector<uint8_t> Flash(size_t n) {
        return monitor_->GetFlash().Contents(kAppAddress, uint32_t(n));
    }

    // The version the camera reports, as a user's program finds and reads it.
    std::string FirmwareVersion() {
        // A failure in any of the three steps (search, connect, read) gives "no camera", so a
        // missing camera shows up as a version mismatch. Disconnect is only reached on success.
        Korvex2::NRVGuid guid;
        kx2app::GeneralCamera camera;
        Korvex2::CameraInfo info;
        if (app_->GetCameraSearch().getCameraFromSerialNumber(kSerial, &guid, false) != 0 ||
            camera.Connect(&guid, false) != 0 || camera.GetCameraInfo(&info) != 0) {
            return "no camera";
        }
        camera.Disconnect();
        return info.firmwareVersion;
    }

    // Members are destroyed in reverse order. The folder is declared first so that it is removed
    // after everything that writes into it.
    kx2test::TempFolder folder_{"kx2-update-"};  // gone last, with what the test left in it
    kx2test::DeviceRootScope settings_;
    gigetest::VirtualNetwork network_;
    // Waits on the camera search, so it is declared after the network it watches.
    ListedCamera listed_;  // GigE: the updater's search finds the camera listed
    std::shared_ptr<kx2vcam::CameraModel> driverModel_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    // Points either at the network's camera or at driverModel_, and never owns the camera.
    kx2vcam::CameraModel* model_ = nullptr;
    // The block registers and the monitor act on *model_, and TearDown releases them before the
    // model.
    std::unique_ptr<kx2vcam::BlockRegisters> blocks_;
    std::shared_ptr<kx2vcam::BootMonitor> monitor_;
    std::unique_ptr<kx2app::VantrelGUICrossPlatform> app_;
    std::string dir_, temp_;
};

// The camera comes back running the new image, and says so: a re-read of its information
// shows the package's version instead of the one it had.
TEST_P(UpdateDriverTest, UpdatesBySerialNumberAndTheCameraComesBack) {
    // The version the profile and ROM give before any update; it shows that the later check sees a
    // change.
    ASSERT_EQ(FirmwareVersion(), "1.2.0.772");
    ImageSpec spec;
    spec.bodyLength = 30000;
    spec.version = 0x01030305;
    std::vector<uint8_t> image = BuildImage(spec);
    DriverRun run = Update({"VantrelGUI2", Package(image), "-SNR4711", "-Quiet"});
    ASSERT_EQ(run.result, 0) << run.output;
    EXPECT_NE(run.output.find("\nLoading firmware... please wait...\n"), std::string::npos);
    EXPECT_NE(run.output.find("\nAction : "), std::string::npos);
    // This text would mean that the driver could not confirm that the camera restarted.
    EXPECT_EQ(run.output.find("may need manual reboot"), std::string::npos) << run.output;
    EXPECT_EQ(Flash(image.size()), image);
    EXPECT_EQ(FirmwareVersion(), "1.3.0.773");
    // Memory channels are left alone unless asked for.
    EXPECT_TRUE(blocks_->ResetWordsReceived().empty());
}

// The window face's verdict: the last action the driver showed.
class VerdictWindow : public kx2app::WindowFace {
  public:
    // Only the last action is kept; log changes are ignored.
    void logChanged() override {}
    // Each call overwrites lastAction, so after the run it holds the final action shown.
    void showProgress(const char* action, unsigned, unsigned, unsigned) override {
        lastAction = action;
    }
    std::string lastAction;
};

// A camera stops answering as its old firmware the moment its restart is acknowledged, however
// late a loaded machine runs the restart's work: the driver reports it back only once it runs
// the new image.
TEST_P(UpdateDriverTest, ACameraWhoseRestartRunsLateIsNeverReportedBackWithItsOldFirmware) {
    VerdictWindow window;
    // The window is withdrawn after the run so that the application keeps no pointer to this stack
    // object.
    app_->setWindowFace(&window);
    ImageSpec spec;
    spec.bodyLength = 30000;
    spec.version = 0x01030305;
    // Well past the driver's first look for the camera, well within its whole wait.
    monitor_->HoldRestarts(400ms, /*firmwareOnly=*/true);
    DriverRun run =
        Update({"VantrelGUI2", Package(BuildImage(spec)), "-SNR4711", "-Quiet", "-GUI"});
    app_->setWindowFace(nullptr);
    ASSERT_EQ(run.result, 0) << run.output;
    // "Done." as the final action is the driver's success verdict on the window face.
    EXPECT_EQ(window.lastAction, "Done.");
    EXPECT_EQ(FirmwareVersion(), "1.3.0.773") << "reported back before it ran the new image";
}

TEST_P(UpdateDriverTest, UpdatesByNode) {
    std::vector<uint8_t> image = BuildImage(ImageSpec());
    // -N0 picks the first camera of the search, and -OutputOff keeps the "Loading firmware" line
    // off stdout.
    DriverRun run = Update({"VantrelGUI2", Package(image), "-N0", "-OutputOff"});
    ASSERT_EQ(run.result, 0) << run.output;
    EXPECT_EQ(run.output.find("Loading firmware"), std::string::npos);
    EXPECT_EQ(Flash(image.size()), image);
}

TEST_P(UpdateDriverTest, ClearMemChannelWritesTheResetWordAfterTheUpdate) {
    DriverRun run =
        Update({"VantrelGUI2", Package(BuildImage(ImageSpec())), "-SNR4711", "-clearMemChannel"});
    ASSERT_EQ(run.result, 0) << run.output;
    // The reset words in the order the block registers received them.
    std::vector<uint32_t> expected{0x618};
    if (GetParam() == Bus::GigEGvcp) expected.push_back(0x1F3C);
    EXPECT_EQ(blocks_->ResetWordsReceived(), expected);
}

TEST_P(UpdateDriverTest, EncipheredPackageIsDecipheredAndRemoved) {
    ImageSpec spec;
    // Seed 7 gives an image that differs from the default one, so a flash left from an earlier
    // image cannot pass.
    spec.seed = 7;
    std::vector<uint8_t> image = BuildImage(spec);
    // Enciphers the package into an .ez2 file. The driver has to decipher it into TEMP and remove
    // the copy afterwards.
    std::string ez2 = kx2app::convertFirmwareFile(Package(image));
    DriverRun run = Update({"VantrelGUI2", ez2, "-SNR4711"});
    ASSERT_EQ(run.result, 0) << run.output;
    EXPECT_EQ(Flash(image.size()), image);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_P(UpdateDriverTest, DamagedEncipheredPackageFailsAndLeavesNoTemporaryFile) {
    std::string ez2 = dir_ + "/broken.ez2";
    // The file has the .ez2 extension but holds plain text, so deciphering it fails.
    std::ofstream(ez2) << "this is not a firmware package";
    // 64 KiB of flash from before the run; it must be unchanged afterwards.
    std::vector<uint8_t> before = Flash(0x10000);
    DriverRun run = Update({"VantrelGUI2", ez2, "-SNR4711", "-Quiet"});
    EXPECT_EQ(run.result, -1);
    EXPECT_NE(run.output.find("during the firmware update"), std::string::npos) << run.output;
    EXPECT_TRUE(FilesIn(temp_).empty());
    EXPECT_EQ(Flash(0x10000), before);
}

// The failures run one after another on one fixture. On GigE each Update first waits for the
// camera to be listed again.
TEST_P(UpdateDriverTest, CameraSelectionFailures) {
    std::string pkg = Package(BuildImage(ImageSpec()));
    DriverRun wrong = Update({"VantrelGUI2", pkg, "-SNR999"});
    EXPECT_EQ(wrong.result, -1);
    EXPECT_NE(wrong.output.find("Could not find camera serial = 999.\n"), std::string::npos);
    DriverRun node = Update({"VantrelGUI2", pkg, "-N7"});
    EXPECT_EQ(node.result, -1);
    EXPECT_NE(node.output.find("No camera at node = 7.\n"), std::string::npos);
    DriverRun missing = Update({"VantrelGUI2", dir_ + "/missing.zim", "-SNR4711"});
    // Only a non-zero result is required for a missing file, together with the "Update Error"
    // text.
    EXPECT_NE(missing.result, 0);
    EXPECT_NE(missing.output.find("Update Error"), std::string::npos) << missing.output;
    // The .bin file is never created; its extension alone gets the refusal.
    DriverRun extension = Update({"VantrelGUI2", dir_ + "/fw.bin", "-SNR4711"});
    EXPECT_EQ(extension.result, -1);
    EXPECT_NE(extension.output.find("Error : Unsupported File Extension"), std::string::npos);
}

TEST_P(UpdateDriverTest, IncompatibleFirewireDriverRefusesOnlyFirewireCameras) {
    // Only the 1394 bus honours this flag: the 1394 camera is refused, and USB and GigE update as
    // usual.
    kx2app::driverCompatible = false;
    std::vector<uint8_t> image = BuildImage(ImageSpec());
    DriverRun run = Update({"VantrelGUI2", Package(image), "-SNR4711", "-Quiet"});
    if (GetParam() == Bus::Ieee1394) {
        EXPECT_EQ(run.result, -1);
        EXPECT_NE(run.output.find("Could not program camera serial = 4711.\nPlease download the "
                                  "latest non-signed pro drivers and restart the application.\n"),
                  std::string::npos);
        // The refused camera's flash never receives the image.
        EXPECT_NE(Flash(image.size()), image);
    } else {
        EXPECT_EQ(run.result, 0) << run.output;
    }
}

TEST_P(UpdateDriverTest, CalibrationFileMustNameTheCamera) {
    // Model code of a camera whose calibration lives at 0xFF080000.
    model_->PokeQuadlet(0xFFFF, 0xF0F01F24, 0x2508FFF);
    std::string cal = dir_ + "/cam.cal";
    // The file's serial number matches the camera's, so the update is accepted.
    std::ofstream(cal) << "Calibration data\nSerialNumber 4711\ncoefficients 1 2 3\n";
    DriverRun run = Update({"VantrelGUI2", cal, "-SNR4711"});
    ASSERT_EQ(run.result, 0) << run.output;
    EXPECT_NE(run.output.find("\nLoading calibration file... please wait...\n"), std::string::npos);
    std::ifstream in(cal, std::ios::binary);
    std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), {});
    // The text travels as words in the camera's byte order.
    text.resize(text.size() / 4 * 4);
    for (size_t i = 0; i < text.size(); i += 4)
        std::reverse(text.begin() + i, text.begin() + i + 4);
    // The calibration text must appear somewhere within the first 0x200 bytes at the calibration
    // address.
    std::vector<uint8_t> flash = monitor_->GetFlash().Contents(0xFF080000, 0x200);
    EXPECT_NE(std::search(flash.begin(), flash.end(), text.begin(), text.end()), flash.end());

    // The same path is overwritten with serial 12, which does not match camera 4711.
    std::ofstream(cal) << "SerialNumber 12\n";
    DriverRun other = Update({"VantrelGUI2", cal, "-SNR4711"});
    EXPECT_EQ(other.result, -1);
    EXPECT_NE(
        other.output.find("\nThe camera serial number (4711) and the calibration file\nserial "
                          "number (12) do not match."),
        std::string::npos);
}

// Writes the camera saw at the boot monitor's jump register.
size_t JumpWrites(kx2vcam::CameraModel& model) {
    // Counts writes in space 0xFFFF to the monitor's jump register across the model's whole access
    // log, so callers clear the log before the steps they measure.
    size_t n = 0;
    for (const auto& a : model.AccessLog()) {
        if (a.write && a.space == 0xFFFF &&
            a.address == kx2app::GeneralCamera::kMonitorJumpRegister) {
            ++n;
        }
    }
    return n;
}

TEST_P(UpdateDriverTest, AFailedUpdateStartsTheCamerasFirmwareThroughItsMonitor) {
    // The package cannot be read, so the loader never reaches the camera: any jump is the
    // driver's restart.
    std::string broken = dir_ + "/broken.zim";
    std::ofstream(broken) << "this is not a firmware package";
    // Both ways of choosing a camera are checked. The log is cleared each time, and exactly one
    // jump is expected, which is the driver's restart of the camera.
    for (const char* selection : {"-SNR4711", "-N0"}) {
        model_->ClearAccessLog();
        DriverRun run = Update({"VantrelGUI2", broken, selection, "-Quiet"});
        EXPECT_EQ(run.result, -1) << selection;
        EXPECT_NE(run.output.find("Update Error"), std::string::npos) << run.output;
        EXPECT_EQ(JumpWrites(*model_), 1u) << selection;
        // Waits for the monitor's restart to finish before the next selection runs.
        if (monitor_) monitor_->JoinBackground();
    }
}

// Names the three instances GigE, Usb and Ieee1394; the default branch covers Ieee1394.
INSTANTIATE_TEST_SUITE_P(Buses, UpdateDriverTest,
                         ::testing::Values(Bus::GigEGvcp, Bus::Usb, Bus::Ieee1394),
                         [](const ::testing::TestParamInfo<Bus>& info) {
                             switch (info.param) {
                                 case Bus::GigEGvcp:
                                     return std::string("GigE");
                                 case Bus::Usb:
                                     return std::string("Usb");
                                 default:
                                     return std::string("Ieee1394");
                             }
                         });

// Two cameras on one IEEE-1394 bus. The first leaves the bus while its flash is written; the
// restart after the failure must not reach the other one, which now holds the first's node.
class TwoCameraUpdateTest : public ::testing::Test {
  protected:
    // Same resets as UpdateDriverTest. GigE enumeration is off, so only the 1394 face below is
    // searched.
    void SetUp() override {
        ShortenLoaderWaits();
        kx2link::vlk_set_backend(nullptr);
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        kx2app::driverCompatible = true;
        dir_ = folder_.Path();
        settings_.WriteLoopback(
            "DisableGigEEnumeration=1\nUpdatePollStepMs=10\nUpdateRescanAfterMs=100\n"
            "UpdateVerdictPauseMs=0\nUpdateWaitBeforeLoaderMs=0\n");
        // Two cameras with serial numbers 4711 and 4712, each with its own registers and boot
        // monitor.
        for (uint32_t serial : {kSerial, kSerial + 1}) {
            auto model = std::make_shared<kx2vcam::CameraModel>();
            kx2vcam::ApplyProfile(*model, *kx2vcam::FindProfile("Pressane"));
            Korvex2::test::RomOptions rom;
            rom.serial = serial;
            Korvex2::test::PokeRom(*model, rom);
            blocks_.push_back(
                std::make_unique<kx2vcam::BlockRegisters>(*model, kx2vcam::BlockRegistersConfig()));
            kx2vcam::BootMonitorConfig config;
            config.serialNumber = serial;
            monitors_.push_back(kx2vcam::BootMonitor::Install(*model, config));
            models_.push_back(model);
        }
        kx2vcam::DriverFaceOptions options;
        options.kind = 3;
        options.deviceRoot = settings_.Root();
        std::string error;
        // Both models are on one face of kind 3, a single 1394 bus.
        face_ = kx2vcam::DriverFace::Create(models_, options, &error);
        ASSERT_NE(face_, nullptr) << error;
        app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
    }

    void TearDown() override {
        app_.reset();
        // Every monitor's background work is joined before the face that carries both cameras is
        // destroyed.
        for (auto& monitor : monitors_) monitor->JoinBackground();
        face_.reset();
        blocks_.clear();
    }

    kx2test::TempFolder folder_{"kx2-update-"};  // gone last, with what the test left in it
    DeviceRootScope settings_;
    std::vector<std::shared_ptr<kx2vcam::CameraModel>> models_;
    std::vector<std::unique_ptr<kx2vcam::BlockRegisters>> blocks_;
    std::vector<std::shared_ptr<kx2vcam::BootMonitor>> monitors_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    std::unique_ptr<kx2app::VantrelGUICrossPlatform> app_;
    std::string dir_;
};

TEST_F(TwoCameraUpdateTest, TheRestartOfACameraChosenByNodeNeverReachesAnother) {
    ImageSpec spec;
    spec.bodyLength = 30000;
    std::string package = dir_ + "/fw.zim";
    ASSERT_TRUE(PackageBuilder()
                    .FileList("[FileList]\nff020000 10001:ffffffff app.bin\n")
                    .Entry("app.bin", BuildImage(spec))
                    .Write(package));
    // The first camera drops off the bus after 4096 bytes of flash have been written, so the
    // update fails partway.
    monitors_[0]->LosePowerAfterFlashBytes(4096);
    // Only the jumps that reach the second camera during this update are counted.
    models_[1]->ClearAccessLog();
    std::string words[] = {"VantrelGUI2", package, "-N0", "-Quiet"};
    // Four words and no trailing null pointer; argc is 4.
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    testing::internal::CaptureStdout();
    int result = app_->updateCamera(4, argv);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(result, 0) << output;
    // Neither a jump write nor a restart may reach the second camera.
    EXPECT_EQ(JumpWrites(*models_[1]), 0u) << output;
    EXPECT_EQ(monitors_[1]->RestartCount(), 0);
}

// The words that never reach a camera: the usage text and refusals.
TEST(UpdateDriverWords, MalformedCommandLinesPrintTheUsage) {
    // One application object serves every case; each one must be refused before it reaches any
    // camera.
    kx2app::VantrelGUICrossPlatform app;
    struct Case {
        std::vector<std::string> words;
    } cases[] = {
        {{"VantrelGUI2"}},
        {{"VantrelGUI2", "?"}},
        {{"VantrelGUI2", "fw.zim"}},
        {{"VantrelGUI2", "fw.zim", "-Quiet"}},
        {{"VantrelGUI2", "fw.zim", "-N1x"}},
        {{"VantrelGUI2", "fw.zim", "-SNR12a"}},
        {{"VantrelGUI2", "fw.zim", "-SNR4294967297"}},  // would wrap to serial 1
        {{"VantrelGUI2", "fw.zim", ""}},
    };
    // Each malformed line must return -1 and print the usage text; a failure reports the line's
    // last word.
    for (auto& c : cases) {
        std::vector<char*> argv;
        for (auto& w : c.words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int result = app.updateCamera(int(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1) << c.words.back();
        EXPECT_NE(
            out.find("\nSerial Number Usage: VantrelGUI.exe \"<firmware filename>\" -SNR[serial "
                     "Number] \n"),
            std::string::npos)
            << c.words.back() << ": " << out;
    }
    // Thirty words: the program, the file and 28 "-x" options. This many words is refused with the
    // usage text as well.
    std::vector<std::string> many(30, "-x");
    many[0] = "VantrelGUI2";
    many[1] = "fw.zim";
    std::vector<char*> argv;
    for (auto& w : many) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.updateCamera(int(argv.size()), argv.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Serial Number Usage"),
              std::string::npos);
}

// A wait setting is refused by name before any camera is looked for; the limits themselves pass.
TEST(UpdateDriverWords, AbsurdWaitSettingsAreRefusedByName) {
    struct Case {
        const char* setting;
        // Names the key whose refusal is expected.
        const char* refusedKey;  // nullptr: accepted
    } cases[] = {
        {"UpdatePollStepMs=34087043", "UpdatePollStepMs"},  // overflows the elapsed time
        {"UpdatePollStepMs=-250", "UpdatePollStepMs"},
        {"UpdateWaitBeforeLoaderMs=4294967346", "UpdateWaitBeforeLoaderMs"},  // 50 when cut
        {"UpdateRescanAfterMs=99999999999999999999", "UpdateRescanAfterMs"},
        {"UpdateVerdictPauseMs=soon", "UpdateVerdictPauseMs"},
        {"UpdatePollStepMs=60000\nUpdateVerdictPauseMs=0", nullptr},
    };
    for (const Case& c : cases) {
        // Each case writes its own settings under a fresh scope, and builds its application after
        // them, so no setting carries into the next case.
        DeviceRootScope settings;
        settings.WriteLoopback(std::string("DisableGigEEnumeration=1\n") + c.setting + "\n");
        kx2app::VantrelGUICrossPlatform app;
        std::vector<std::string> words{"VantrelGUI2", "fw.zim", "-SNR4711", "-Quiet"};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int result = app.updateCamera(int(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        // Every case returns -1: either a setting is refused or no camera is found.
        EXPECT_EQ(result, -1) << c.setting;
        if (c.refusedKey != nullptr) {
            // The refusal must be at the very start of stdout, so nothing at all is printed before
            // it.
            EXPECT_EQ(out.find("\nError. The setting " + std::string(c.refusedKey) + "="), 0u)
                << c.setting << ": " << out;
        } else {
            // No camera on this bus: the search ran, so the settings were taken.
            EXPECT_NE(out.find("Could not find camera serial = 4711."), std::string::npos)
                << c.setting << ": " << out;
        }
    }
}

}  // namespace
}  // namespace kx2test
