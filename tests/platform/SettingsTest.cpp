// Settings file: parsing, switches, defaults and reloading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"

using kx2platform::ParseSettings;
using kx2platform::Settings;
using namespace std::string_literals;

// The result holds two entries. Spaces around keys and values are trimmed, "#" lines and trailing
// "# tail" comments are dropped, and a line without "=" or with an empty key is ignored.
TEST(Settings, ParsesKeysValuesAndComments) {
    auto values =
        ParseSettings(" DeviceRoot = /tmp/dev \n# comment\nbroken line\nA=1 # tail\n=x\n");
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values["DeviceRoot"], "/tmp/dev");
    EXPECT_EQ(values["A"], "1");
}

// Write points KX2_CONFIG at a fresh file and reloads the shared Settings. TearDown unsets the
// variable and reloads, so the next test starts from the default file.
class SettingsFile : public testing::Test {
  protected:
    void Write(const std::string& text) {
        path_ = folder_.Path("settings-test.conf");
        std::ofstream(path_) << text;
        // The path is read from KX2_CONFIG only on Reload, so it must be set first.
        setenv("KX2_CONFIG", path_.c_str(), 1);
        Settings::Instance().Reload();
    }
    void TearDown() override {
        unsetenv("KX2_CONFIG");
        Settings::Instance().Reload();
    }
    kx2test::TempFolder folder_{"kx2-settings-"};
    std::string path_;
};

// "0x10" counts as on and "0" as off. A key that is absent is off.
TEST_F(SettingsFile, SwitchesAreOnWhenPresentAndNotZero) {
    Write("Disable1394Enumeration=1\nDisableUSBEnumeration=0\nDisableGigEEnumeration=0x10\n");
    auto& s = Settings::Instance();
    EXPECT_TRUE(s.IsSwitchOn("Disable1394Enumeration"));
    EXPECT_FALSE(s.IsSwitchOn("DisableUSBEnumeration"));
    EXPECT_TRUE(s.IsSwitchOn("DisableGigEEnumeration"));
    EXPECT_FALSE(s.IsSwitchOn("EnableStrellixEnumeration"));
}

TEST_F(SettingsFile, MissingFileGivesDefaults) {
    // A named file that does not exist still leaves every default in place, though Problem reports
    // it, as a later test checks.
    setenv("KX2_CONFIG", "/nonexistent/korvex2.conf", 1);
    auto& s = Settings::Instance();
    s.Reload();
    EXPECT_EQ(s.DeviceRoot(), "/run/korvex2/devices");
    EXPECT_EQ(s.ComPortDir(), "");
    EXPECT_EQ(s.IpConfigFile(), "/etc/korvex2/kx2IpConfig.ini");
    EXPECT_FALSE(s.LoopbackOnly());
}

// The byte order mark before the first key is dropped, so LoopbackOnly is recognized and Problem
// stays empty.
TEST_F(SettingsFile, ALeadingByteOrderMarkIsSkipped) {
    Write("\xEF\xBB\xBFLoopbackOnly=1\nDeviceRoot=/x/devices\n");
    EXPECT_EQ(Settings::Instance().Problem(), "");
    EXPECT_TRUE(Settings::Instance().LoopbackOnly());
    EXPECT_EQ(Settings::Instance().DeviceRoot(), "/x/devices");
}

TEST_F(SettingsFile, ValuesOverrideDefaults) {
    Write("DeviceRoot=/x/devices\nComPortDir=/x/com\nLoopbackOnly=1\nIpConfigFile=/x/ip.ini\n");
    auto& s = Settings::Instance();
    EXPECT_EQ(s.DeviceRoot(), "/x/devices");
    EXPECT_EQ(s.ComPortDir(), "/x/com");
    EXPECT_EQ(s.IpConfigFile(), "/x/ip.ini");
    EXPECT_TRUE(s.LoopbackOnly());
    // GetNumber gives the caller's default for a key the file lacks.
    EXPECT_EQ(s.GetNumber("Missing", 42), 42);
}

// Every line must be a key that something reads, with a value of its kind; the message names
// the key and the line, or the line alone when it is no setting at all. Bytes that would not
// show, or would cut the message short where it passes as a C string, are shown escaped.
TEST_F(SettingsFile, UnusableLinesAreNamed) {
    // The stream-port counter's name: "/" and at most 250 bytes, no other "/", no NUL, and not
    // "." or "..", which shm_open refuses.
    const std::string longestName = "/" + std::string(250, 'c');
    // 126 two-byte characters make 252 bytes, and 253 with the "/": over the 250-byte limit though
    // far fewer characters, so the limit counts bytes.
    std::string twoByteName = "/";
    for (int i = 0; i < 126; ++i) twoByteName += "\xC3\xA9";  // 126 characters, 252 bytes
    // `named` is a piece the message must contain. Every rejected case must also start with
    // "\nError. " and name the file's path.
    struct Case {
        std::string text;
        const char* named;  // nullptr: the file is usable
    } cases[] = {
        {"GigECameraPort=abc\n", "The setting GigECameraPort=abc on line 1 of "},
        {"GigECameraPort=0\n", "The setting GigECameraPort=0 on line 1 of "},
        {"GigECameraPort=65536\n", "The setting GigECameraPort=65536 on line 1 of "},
        {"GigEStreamFirstPort=65530\n", "The setting GigEStreamFirstPort=65530 on line 1 of "},
        {"LoopbackOnly=1\nDisableGigEEnumeration=false\n",
         "The setting DisableGigEEnumeration=false on line 2 of "},
        {"DisableUSBEnumeration=no\n", "The setting DisableUSBEnumeration=no on line 1 of "},
        {"LoopbackOnly=yes\n", "The setting LoopbackOnly=yes on line 1 of "},
        {"# loopback\n\nLoopBackOnly=1\n", "The setting LoopBackOnly=1 on line 3 of "},
        {"UpdatePollStepMs=-250\n", "The setting UpdatePollStepMs=-250 on line 1 of "},
        {"UpdateRescanAfterMs=99999999999999999999\n", "The setting UpdateRescanAfterMs="},
        {"IpConfigFile=\n", "The setting IpConfigFile= on line 1 of "},
        {"DeviceRoot=/x\nLoopbackOnly\n", "Line 2 of the settings file "},
        {"=1\n", "Line 1 of the settings file "},
        {"GigEStreamCounterName=KX2Counter\n", "The setting GigEStreamCounterName=KX2Counter on "},
        {"GigEStreamCounterName=/\n", "The setting GigEStreamCounterName=/ on line 1 of "},
        {"GigEStreamCounterName=/kx2/counter\n", "The setting GigEStreamCounterName=/kx2/counter"},
        {"GigEStreamCounterName=" + longestName + "c\n", "The setting GigEStreamCounterName=/ccc"},
        {"GigEStreamCounterName=" + longestName + "\n", nullptr},
        {"GigEStreamCounterName=" + twoByteName + "\n",
         "The setting GigEStreamCounterName=/\xC3\xA9"},
        {"GigEStreamCounterName=/.\n", "The setting GigEStreamCounterName=/. on line 1 of "},
        {"GigEStreamCounterName=/..\n", "The setting GigEStreamCounterName=/.. on line 1 of "},
        {"GigEStreamCounterName=/...\n", nullptr},
        {"GigEStreamCounterName=/kx2\0counter\n"s,
         "The setting GigEStreamCounterName=/kx2\\x00counter on line 1 of "},
        {"DeviceRoot=/x\nLoopbackOnly=1\x7F\n", "The setting LoopbackOnly=1\\x7F on line 2 of "},
        // A mark of a UTF-8 file before the first key is no part of it; anywhere else it is.
        {"\xEF\xBB\xBFLoopbackOnly=1\n", nullptr},
        {"LoopbackOnly=1\n\xEF\xBB\xBF"
         "DeviceRoot=/x\n",
         "The setting \\uFEFFDeviceRoot=/x on line 2 of "},
        // Another encoding: an editor's "Unicode" (UTF-16 with its mark), or one byte of Latin-1.
        {"\xFF\xFEL\0o\0o\0p\0b\0a\0c\0k\0O\0n\0l\0y\0=\0\x31\0\r\0\n\0"s,
         "is not UTF-8 text: line 1 holds bytes that are not UTF-8."},
        {"DeviceRoot=/x\n# caf\xE9\n", "is not UTF-8 text: line 2 holds bytes"},
        {"Disable1394Enumeration=0x10 # on\nDisableUSBEnumeration=0\nLoopbackOnly=-1\n"
         "GigECameraPort=65535\nGigEStreamFirstPort=65525\nUpdateVerdictPauseMs=60000\n"
         "UpdatePollStepMs=0\nCipherPassPhrase1=a b=c\nGigEStreamCounterName=/KX2Test\n  \n"
         "# note\n",
         nullptr},
    };
    // Each case rewrites the same file and reloads, so the problems of one case do not carry into
    // the next.
    for (const Case& c : cases) {
        Write(c.text);
        std::string problem = Settings::Instance().Problem();
        if (c.named == nullptr) {
            EXPECT_EQ(problem, "") << c.text;
            continue;
        }
        // rfind from position 0 matches only at the start, so this checks the message's prefix.
        EXPECT_EQ(problem.rfind("\nError. ", 0), 0u) << c.text << problem;
        EXPECT_NE(problem.find(c.named), std::string::npos) << c.text << problem;
        EXPECT_NE(problem.find(path_), std::string::npos) << c.text << problem;
    }
}

// A file named by KX2_CONFIG must be readable; only the default file may be absent.
TEST_F(SettingsFile, UnreadableNamedFileIsRefusedAbsentDefaultIsNot) {
    // A missing file and a directory (TempDir) are both named files that cannot be read.
    for (std::string path : {std::string("/nonexistent/korvex2.conf"), testing::TempDir()}) {
        setenv("KX2_CONFIG", path.c_str(), 1);
        Settings::Instance().Reload();
        std::string problem = Settings::Instance().Problem();
        EXPECT_NE(problem.find("The settings file " + path + " cannot be read"), std::string::npos)
            << problem;
    }
    unsetenv("KX2_CONFIG");
    // With a default file present, reloading would read it, so the check that an absent default is
    // accepted cannot run.
    if (std::ifstream(Settings::ConfigPath())) GTEST_SKIP() << "this machine has a default file";
    Settings::Instance().Reload();
    EXPECT_EQ(Settings::Instance().Problem(), "");
}

// TEMP wins over TMPDIR, and "/tmp" is used when neither is set.
TEST(SettingsTemp, TempDirPrefersTempThenTmpdir) {
    setenv("TEMP", "/a", 1);
    setenv("TMPDIR", "/b", 1);
    EXPECT_EQ(Settings::TempDir(), "/a");
    unsetenv("TEMP");
    EXPECT_EQ(Settings::TempDir(), "/b");
    unsetenv("TMPDIR");
    EXPECT_EQ(Settings::TempDir(), "/tmp");
}
