// The updater program against USB and IEEE-1394 camera processes: the common cases on USB, and
// the runs that end early: refusals, failures with their messages and exit codes, the usage text,
// the window face's exit codes and the IEEE-1394 driver check.
#include <vector>

#include "tests/app/ProcessFixture.h"
#include "tests/app/XvfbServer.h"

namespace kx2test {

INSTANTIATE_TEST_SUITE_P(Usb, ProcessUpdateTest, ::testing::Values(ProcessBus::Usb));

namespace {

constexpr const char* kUsageLine =
    "\nSerial Number Usage: VantrelGUI.exe \"<firmware filename>\" -SNR[serial Number] \n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// None of these runs says -Quiet without a failure, so each also shows that the program never
// waits for a key when no one is at a terminal (the runs are bounded).
using ProcessFailureTest = ProcessFixture;
using ProcessWindowTest = ProcessFixture;

// Each failure ends with its message and a failure code, leaves no deciphered package behind and
// never touches the flash.
TEST_F(ProcessFailureTest, FailuresEndWithAMessageACodeAndNoTemporaryFile) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    WriteFile(Path("damaged.zim"), "PK\x03\x04 this is not a whole zip archive");
    WriteFile(Path("damaged.ez2"), "neither is this, once deciphered");
    WriteFile(Path("firmware.bin"), "no package at all");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {"wrong serial number", {package, "-SNR999"}, "Could not find camera serial = 999.\n"},
        // The window's word on the console: messages stay on the console, nothing crashes.
        {"window word", {package, "-GUI", "-SNR999"}, "Could not find camera serial = 999.\n"},
        {"no camera at the node", {package, "-N5"}, "No camera at node = 5.\n"},
        {"missing package", {Path("missing.zim"), "-SNR4711"}, "during the firmware update"},
        {"missing enciphered package",
         {Path("missing.ez2"), "-SNR4711"},
         "\n\nError. File may not not exists or you dont have permission to access it.\n"},
        {"damaged package", {Path("damaged.zim"), "-SNR4711"}, "during the firmware update"},
        {"damaged enciphered package",
         {Path("damaged.ez2"), "-SNR4711"},
         "during the firmware update"},
        {"unsupported file",
         {Path("firmware.bin"), "-SNR4711"},
         "Error : Unsupported File Extension"},
    };
    StartCamera(ProcessBus::Usb);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        words.push_back("-Quiet");
        UpdaterRun run = RunUpdater(words);
        EXPECT_EQ(run.exitCode, kFailed) << run.output;
        EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
        EXPECT_FALSE(Contains(run.output, "\nAction : write\n")) << run.output;
        EXPECT_TRUE(TemporaryFiles().empty());
    }
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), std::vector<uint8_t>(image.size(), 0xFF));
}

TEST_F(ProcessFailureTest, MalformedCommandLinesPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"?"},
        {"firmware.zim"},
        {"firmware.zim", "-SNR12a"},
        {"firmware.zim", "-SNR4294967297"},  // would wrap to serial number 1
        {"firmware.zim", "-N1x"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(words.back());
        UpdaterRun run = RunUpdater(words);
        EXPECT_EQ(run.exitCode, kFailed) << run.output;
        EXPECT_TRUE(Contains(run.output, kUsageLine)) << run.output;
    }
    // Without a file the program opens its window; with no display to open it on, it says so
    // and fails.
    unsetenv("DISPLAY");
    UpdaterRun bare = RunUpdater({});
    EXPECT_EQ(bare.exitCode, 1) << bare.output;
    EXPECT_TRUE(Contains(bare.output, "Error:")) << bare.output;
}

// A settings file that does not parse, holds a key nothing reads, is not UTF-8 text or cannot be
// read stops both faces before the bus manager starts: the message names the key and the file,
// whole even where the file holds a NUL, and the camera, which the run would otherwise find and
// update, keeps its flash.
TEST_F(ProcessFailureTest, UnusableSettingsStopBothFacesBeforeAnyCameraIsTouched) {
    using namespace std::string_literals;
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    StartCamera(ProcessBus::Usb);
    const std::vector<uint8_t> good = ReadFile(Path("korvex2.conf"));
    // What an editor saves as "Unicode": UTF-16 with its byte-order mark.
    WriteFile(Path("unicode.conf"), "\xFF\xFEL\0o\0o\0p\0b\0a\0c\0k\0O\0n\0l\0y\0=\0\x31\0\n\0"s);
    struct Case {
        std::string line;         // added to the usable settings
        const char* environment;  // or a KX2_CONFIG entry
        std::string named;
    } cases[] = {
        {"DisableGigEEnumeration=no\n", nullptr, "The setting DisableGigEEnumeration=no"},
        {"LoopBackOnly=1\n", nullptr, "The setting LoopBackOnly=1"},
        {"GigECameraPort=abc\n", nullptr, "The setting GigECameraPort=abc"},
        {"UpdatePollStepMs=soon\n", nullptr, "The setting UpdatePollStepMs=soon"},
        {"GigEStreamCounterName=/kx2\0counter\n"s, nullptr,
         "The setting GigEStreamCounterName=/kx2\\x00counter on line "},
        {"\xEF\xBB\xBFLoopbackOnly=1\n", nullptr, "The setting \\uFEFFLoopbackOnly=1 on line "},
        {"", "unicode.conf", "The settings file " + Path("unicode.conf") + " is not UTF-8 text"},
        {"", "missing.conf", "The settings file " + Path("missing.conf") + " cannot be read"},
    };
    unsetenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        WriteFile(Path("korvex2.conf"), std::string(good.begin(), good.end()) + c.line);
        std::vector<std::string> environment;
        if (c.environment != nullptr) environment.push_back("KX2_CONFIG=" + Path(c.environment));
        const std::string file = Path(c.environment != nullptr ? c.environment : "korvex2.conf");
        for (const auto& words : {std::vector<std::string>{package, "-SNR4711", "-Quiet"},
                                  std::vector<std::string>{}}) {
            UpdaterRun run = RunUpdater(words, environment);
            EXPECT_EQ(run.exitCode, kFailed) << run.output;
            EXPECT_EQ(run.output.rfind("\nError. ", 0), 0u) << run.output;
            EXPECT_TRUE(Contains(run.output, c.named)) << run.output;
            EXPECT_TRUE(Contains(run.output, file)) << run.output;
            EXPECT_EQ(run.output.find('\0'), std::string::npos) << run.output;
            EXPECT_FALSE(Contains(run.output, "Checking driver versions")) << run.output;
        }
    }
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), std::vector<uint8_t>(image.size(), 0xFF));
}

// The window face's exit codes from the program itself, on a private X server: 0 once its window
// is closed, 1 when its UI file cannot be loaded, -1 when that file has no main window, and -1
// when its settings are refused, which it also shows in a message box until that is closed.
TEST_F(ProcessWindowTest, WindowFaceExitCodes) {
    XvfbServer xvfb;
    if (xvfb.Display().empty()) GTEST_SKIP() << xvfb.Problem();
    WriteFile(Path("other.glade"),
              "<?xml version=\"1.0\"?>\n<glade-interface>\n"
              "  <widget class=\"GtkWindow\" id=\"otherWindow\"/>\n</glade-interface>\n");
    const std::vector<uint8_t> good = ReadFile(Path("korvex2.conf"));
    struct Case {
        const char* name;
        std::string setting;  // added to the usable settings
        bool window;          // shows a window, which the test closes
        int exitCode;
        const char* says;
    } cases[] = {
        {"closed", "", true, 0, ""},
        {"missing UI file", "UiFile=" + Path("missing.glade") + "\n", false, 1, "Error:"},
        {"no main window", "UiFile=" + Path("other.glade") + "\n", false, kFailed, ""},
        {"refused settings", "LoopBackOnly=1\n", true, kFailed, "The setting LoopBackOnly=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("korvex2.conf"), std::string(good.begin(), good.end()) + c.setting);
        int closed = 0;
        UpdaterRun run = RunUpdater({}, {"DISPLAY=" + xvfb.Display(), "NO_AT_BRIDGE=1"}, [&] {
            if (closed == 0) closed = xvfb.CloseWindows();
        });
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(closed > 0, c.window) << run.output;
        EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
    }
}

// An IEEE-1394 driver marked incompatible keeps IEEE-1394 cameras from being programmed; with a
// compatible driver the same camera is updated.
TEST_F(ProcessFailureTest, Ieee1394CamerasAreRefusedWhileTheDriverIsIncompatible) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    StartCamera(ProcessBus::Ieee1394);
    SetDriverVersion("NRV1394.sys", "1.8.2.16");
    UpdaterRun refused = RunUpdater({package, "-SNR4711", "-Quiet"});
    EXPECT_EQ(refused.exitCode, kFailed) << refused.output;
    EXPECT_TRUE(Contains(refused.output,
                         "Cindrel driver - 1.8.2.16\nWARNING. The version of Cindrel driver on "
                         "this machine is not compatible with this software.\n"))
        << refused.output;
    EXPECT_TRUE(Contains(refused.output,
                         "Could not program camera serial = 4711.\nPlease download the latest "
                         "non-signed pro drivers and restart the application.\n"))
        << refused.output;
    EXPECT_FALSE(Contains(refused.output, "\nAction : ")) << refused.output;

    SetDriverVersion("NRV1394.sys", "1.8.3.0");
    UpdaterRun updated = RunUpdater({package, "-SNR4711", "-Quiet"});
    EXPECT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_TRUE(Contains(updated.output, "Cindrel driver - 1.8.3.0\n")) << updated.output;
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), image);
}

}  // namespace
}  // namespace kx2test
