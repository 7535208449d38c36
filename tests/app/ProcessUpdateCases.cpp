// What a user sees when the updater program updates a camera process on one bus: by serial
// number and by node, plain, enciphered and calibration files, the memory-channel reset, and the
// exit codes of updates that fail.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/app/ProcessFixture.h"

namespace kx2test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every run ends the same way when it succeeds: exit code 0, the progress on the console, no
// failure text and nothing left in the temporary folder.
void ExpectSuccess(const UpdaterRun& run, const std::vector<std::string>& temporaryFiles) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "\nAction : write\n")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Error")) << run.output;
    EXPECT_TRUE(temporaryFiles.empty());
}

TEST_P(ProcessUpdateTest, UpdatesBySerialNumberAndLeavesTheMemoryChannelsAlone) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    StartCamera(GetParam());
    UpdaterRun run = RunUpdater({package, "-SNR4711", "-Quiet"});
    ExpectSuccess(run, TemporaryFiles());
    EXPECT_TRUE(Contains(run.output, "Checking driver versions...\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "\nLoading firmware... please wait...\n")) << run.output;
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), image);
    EXPECT_EQ(Resets(), "");
}

TEST_P(ProcessUpdateTest, UpdatesByNode) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    StartCamera(GetParam());
    UpdaterRun run = RunUpdater({package, "-N0"});
    ExpectSuccess(run, TemporaryFiles());
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), image);
}

TEST_P(ProcessUpdateTest, ClearMemChannelWritesTheResetWord) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    StartCamera(GetParam());
    UpdaterRun run = RunUpdater({package, "-SNR4711", "-clearMemChannel"});
    ExpectSuccess(run, TemporaryFiles());
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), image);
    // A GigE camera takes the word at its own register too.
    EXPECT_EQ(Resets(), GetParam() == ProcessBus::GigE ? "618 1F3C" : "618");
}

// The enciphered package is made by openssl from the documented key and vector, not by the
// program, so the program is checked against the format itself.
TEST_P(ProcessUpdateTest, EncipheredPackageFromOpensslIsDecipheredAndRemoved) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    std::string ez2 = Path("sample.ez2");
    std::string command =
        "K=$(printf '%s' 'qwpz;ke;;RM3148!~@&52+~!7x31hrbunk' | openssl dgst -sha256 -r | cut "
        "-c1-64) && I=$(printf '%s' 'M00NR1S3SW1TH0UT2093!57&~+6214pldq' | openssl dgst "
        "-sha256 -r | cut -c1-32) && openssl enc -aes-256-cfb -K $K -iv $I -in '" +
        package + "' -out '" + ez2 + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(ReadFile(ez2).size(), ReadFile(package).size());
    StartCamera(GetParam());
    // A temporary folder whose name holds "Error" is still just a folder.
    std::string temp = Path("temp/Error");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    UpdaterRun run = RunUpdater({ez2, "-SNR4711", "-Quiet"}, {"TEMP=" + temp, "TMPDIR=" + temp});
    ExpectSuccess(run, {});
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{"Error"});
    EXPECT_EQ(rmdir(temp.c_str()), 0) << "the deciphered package was left behind";
    StopCamera();
    EXPECT_EQ(FlashAt(kAppAddress, image.size()), image);
}

TEST_P(ProcessUpdateTest, CalibrationFileGoesToTheModelsAddressOnlyForItsCamera) {
    // A model whose calibration lives at 0xFF080000.
    StartCamera(GetParam(), {"--model-code", "0x2508FFF"});
    std::string text = "Calibration data\nSerialNumber 4711\ncoefficients 1 2 3 4\n";
    WriteFile(Path("camera.cal"), text);
    UpdaterRun run = RunUpdater({Path("camera.cal"), "-SNR4711"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "\nLoading calibration file... please wait...\n"))
        << run.output;

    WriteFile(Path("other.cal"), "SerialNumber 12\n");
    UpdaterRun other = RunUpdater({Path("other.cal"), "-SNR4711", "-Quiet"});
    EXPECT_EQ(other.exitCode, kFailed);
    EXPECT_TRUE(Contains(other.output,
                         "\nThe camera serial number (4711) and the calibration file\nserial "
                         "number (12) do not match."))
        << other.output;
    EXPECT_FALSE(Contains(other.output, "Loading calibration file")) << other.output;

    StopCamera();
    // The text travels as words in the camera's byte order, after the image's 64-byte header.
    std::vector<uint8_t> expected(text.begin(), text.end());
    expected.resize(expected.size() / 4 * 4);
    for (size_t i = 0; i < expected.size(); i += 4) {
        std::reverse(expected.begin() + long(i), expected.begin() + long(i) + 4);
    }
    EXPECT_EQ(FlashAt(0xFF080000 + 64, expected.size()), expected);
}

// The exit codes of an update that fails once the camera is found: the loader's own results
// come out unchanged (2 for a word it does not know, after its usage line; 1 when it cannot open
// its link, here to a camera whose ROM allows no block transfer), a fatal loader error gives -1.
// Each is reported after the restart and leaves the flash as it was.
TEST_P(ProcessUpdateTest, FailedUpdatesExitWithTheLoadersCodeOrMinusOne) {
    std::vector<uint8_t> image;
    std::string package = SamplePackage(&image);
    struct Case {
        const char* name;
        std::vector<std::string> camera;  // kx2-vcam options
        bool monitor;
        std::string word;  // added to the command line
        int exitCode;
        std::vector<std::string> says;
    } cases[] = {
        {"a word the loader does not know",
         {},
         true,
         "-k",
         2,
         {"usage: VantrelGUI2.exe [options] zip\n",
          "Update Error on camera serial number = 4711 :\nCamera failed to start.\n"}},
        {"no block transfer",
         {"--max-rec", "0"},
         true,
         "",
         1,
         {"Update Error on camera serial number = 4711 :\nCamera failed to start.\n"}},
        {"no boot monitor",
         {},
         false,
         "",
         kFailed,
         {"Fatal Error: unsupported monitor: 000000/000000\n",
          "error occurred on camera serial number = 4711 during the firmware update: "
          "\nunsupported monitor: 000000/000000\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera(GetParam(), c.camera, c.monitor);
        std::vector<std::string> words{package, "-SNR4711", "-Quiet"};
        if (!c.word.empty()) words.push_back(c.word);
        UpdaterRun run = RunUpdater(words);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& text : c.says)
            EXPECT_TRUE(Contains(run.output, text)) << run.output;
        StopCamera();
        // A camera without a boot monitor has no flash to look at.
        if (c.monitor) {
            EXPECT_EQ(FlashAt(kAppAddress, image.size()), std::vector<uint8_t>(image.size(), 0xFF));
        }
    }
}

}  // namespace
}  // namespace kx2test
