// Settings file: parsing, switches, defaults and reloading.
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using kx2platform::ParseSettings;
using kx2platform::Settings;

TEST(Settings, ParsesKeysValuesAndComments) {
    auto values = ParseSettings(" DeviceRoot = /tmp/dev \n# comment\nbroken line\nA=1 # tail\n=x\n");
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values["DeviceRoot"], "/tmp/dev");
    EXPECT_EQ(values["A"], "1");
}

class SettingsFile : public testing::Test {
protected:
    void Write(const std::string& text) {
        path_ = testing::TempDir() + "/settings-test.conf";
        std::ofstream(path_) << text;
        setenv("KX2_CONFIG", path_.c_str(), 1);
        Settings::Instance().Reload();
    }
    void TearDown() override {
        unsetenv("KX2_CONFIG");
        Settings::Instance().Reload();
    }
    std::string path_;
};

TEST_F(SettingsFile, SwitchesAreOnWhenPresentAndNotZero) {
    Write("Disable1394Enumeration=1\nDisableUSBEnumeration=0\nDisableGigEEnumeration=0x10\n");
    auto& s = Settings::Instance();
    EXPECT_TRUE(s.IsSwitchOn("Disable1394Enumeration"));
    EXPECT_FALSE(s.IsSwitchOn("DisableUSBEnumeration"));
    EXPECT_TRUE(s.IsSwitchOn("DisableGigEEnumeration"));
    EXPECT_FALSE(s.IsSwitchOn("EnableStrellixEnumeration"));
}

TEST_F(SettingsFile, MissingFileGivesDefaults) {
    setenv("KX2_CONFIG", "/nonexistent/korvex2.conf", 1);
    auto& s = Settings::Instance();
    s.Reload();
    EXPECT_EQ(s.DeviceRoot(), "/run/korvex2/devices");
    EXPECT_EQ(s.ComPortDir(), "");
    EXPECT_EQ(s.IpConfigFile(), "/etc/korvex2/kx2IpConfig.ini");
    EXPECT_FALSE(s.LoopbackOnly());
}

TEST_F(SettingsFile, ValuesOverrideDefaults) {
    Write("DeviceRoot=/x/devices\nComPortDir=/x/com\nLoopbackOnly=1\nIpConfigFile=/x/ip.ini\n");
    auto& s = Settings::Instance();
    EXPECT_EQ(s.DeviceRoot(), "/x/devices");
    EXPECT_EQ(s.ComPortDir(), "/x/com");
    EXPECT_EQ(s.IpConfigFile(), "/x/ip.ini");
    EXPECT_TRUE(s.LoopbackOnly());
    EXPECT_EQ(s.GetNumber("Missing", 42), 42);
}

TEST(SettingsTemp, TempDirPrefersTempThenTmpdir) {
    setenv("TEMP", "/a", 1);
    setenv("TMPDIR", "/b", 1);
    EXPECT_EQ(Settings::TempDir(), "/a");
    unsetenv("TEMP");
    EXPECT_EQ(Settings::TempDir(), "/b");
    unsetenv("TMPDIR");
    EXPECT_EQ(Settings::TempDir(), "/tmp");
}
