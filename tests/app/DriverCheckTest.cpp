// The driver version check: the compatibility rule and the line for each state of a driver file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/VantrelGUICrossPlatform.h"
#include "platform/Settings.h"
#include "tests/platform/TempFolder.h"

using namespace kx2app;

TEST(DriverCheck, IncompatibleVersionsAreMatchedComponentWise) {
    struct Case {
        unsigned v[4];
        bool incompatible;
    } cases[] = {
        {{1, 8, 2, 16}, true}, {{2, 0, 1, 6}, true},   {{0, 9, 9, 9}, true},
        {{1, 7, 5, 0}, false}, {{1, 8, 3, 0}, false},  {{2, 0, 2, 0}, false},
        {{3, 0, 0, 0}, false}, {{1, 8, 2, 17}, false}, {{2, 0, 1, 7}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Is1394DriverIncompatible(c.v[0], c.v[1], c.v[2], c.v[3]), c.incompatible)
            << c.v[0] << "." << c.v[1] << "." << c.v[2] << "." << c.v[3];
    }
}

class DriverFiles : public testing::Test {
  protected:
    // Points the settings singleton at a private configuration whose DeviceRoot is the temporary
    // folder, so the check reads the version files written under drivers/. Reload is needed
    // because the singleton would otherwise keep the settings it had already loaded.
    void SetUp() override {
        root_ = folder_.Path();
        mkdir((root_ + "/drivers").c_str(), 0700);
        std::ofstream(root_ + "/korvex2.conf") << "DeviceRoot=" << root_ << "\n";
        setenv("KX2_CONFIG", (root_ + "/korvex2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
    }
    void TearDown() override {
        // Unsetting and reloading again keeps the temporary root out of later tests that use the
        // same singleton.
        unsetenv("KX2_CONFIG");
        kx2platform::Settings::Instance().Reload();
    }
    void Version(const std::string& file, const std::string& text) {
        std::ofstream(root_ + "/drivers/" + file + ".version") << text;
    }
    kx2test::TempFolder folder_{"kx2drv"};
    std::string root_;
};

TEST_F(DriverFiles, OneLinePerState) {
    Version("nrvcam.sys", "2.3.1.4\n");
    Version("NRV1394.sys", "1.8.2.16\n");
    // Text that is not a version, so the check takes its unreadable path.
    Version("NRVUSBCam.sys", "garbage\n");
    bool incompatible = false;
    EXPECT_EQ(checkDriverVersion("nrvcam.sys", "NRVCam driver", &incompatible),
              "NRVCam driver - 2.3.1.4\n");
    EXPECT_FALSE(incompatible);
    std::string line = checkDriverVersion("NRV1394.sys", "Cindrel driver", &incompatible);
    EXPECT_EQ(
        line.rfind("Cindrel driver - 1.8.2.16\nWARNING. The version of Cindrel driver on this "
                   "machine is not compatible with this software.\n",
                   0),
        0u);
    EXPECT_TRUE(incompatible);
    // A driver with no version file is reported as not installed, and a null flag pointer is
    // accepted.
    EXPECT_EQ(checkDriverVersion("missing.sys", "NRV USB driver", nullptr),
              "NRV USB driver - Not installed\n");
    std::string unreadable = checkDriverVersion("NRVUSBCam.sys", "NRV USB driver", nullptr);
    // Both lines are accepted, so the test does not fix which of the two the check gives for text
    // that is not a version.
    EXPECT_TRUE(unreadable == "NRV USB driver  Version: N/A\n" ||
                unreadable == "NRV USB driver - Unknown error\n")
        << unreadable;
    // The same old version under another label is only reported.
    checkDriverVersion("NRV1394.sys", "NRVCam driver", &incompatible);
    // The flag was true after the earlier call, so false here shows that the check writes the flag
    // rather than only setting it.
    EXPECT_FALSE(incompatible);
}

TEST(ConsoleProgress, PrintsEveryChangeOfAction) {
    // Cleared first so the first action differs from whatever an earlier test left. A repeat of
    // the same action then prints nothing, so six calls give four lines.
    lastConsoleAction.clear();
    testing::internal::CaptureStdout();
    for (const char* action : {"check", "check", "erase", "write", "write", "restart"}) {
        consoleProgress(action, 0, 0, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nAction : check\n\nAction : erase\n\nAction : write\n\nAction : restart\n");
}
