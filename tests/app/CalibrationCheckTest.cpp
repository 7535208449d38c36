// The calibration check and the camera operations under it, against one virtual camera on the
// driver stand-in: the model-code table, the file's serial number against the camera's (or its
// head's), the option's length, and the register calls' three attempts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "app/GeneralCamera.h"
#include "app/VantrelGUICrossPlatform.h"
#include "library/camera/BusMaster.h"
#include "library/foundation/CameraConstants.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/platform/DeviceRootScope.h"
#include "tests/platform/TempFolder.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

// Written into the camera's ROM, and used to find the camera through the camera search.
constexpr uint32_t kSerial = 4711;
// Quadlet addresses in register space 0xFFFF: camera model code, head serial and head model code.
// CalibrationRegisterAccesses counts the whole range from the first to the last.
constexpr uint16_t kRegisterSpace = 0xFFFF;
constexpr uint32_t kModelCode = 0xF0F01F24;
constexpr uint32_t kHeadSerial = 0xF0F01F80;
constexpr uint32_t kHeadModelCode = 0xF0F01F84;

class CalibrationCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        settings_.WriteLoopback("DisableGigEEnumeration=1\n");
        model_ = std::make_shared<kx2vcam::CameraModel>();
        // The profile is applied first, and the ROM poke then sets the serial on top of it.
        kx2vcam::ApplyProfile(*model_, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = kSerial;
        Korvex2::test::PokeRom(*model_, rom);
        kx2vcam::DriverFaceOptions options;
        options.kind = 4;
        options.deviceRoot = settings_.Root();
        std::string error;
        face_ = kx2vcam::DriverFace::Create({model_}, options, &error);
        ASSERT_NE(face_, nullptr) << error;
        app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
        Korvex2::NRVGuid guid;
        // A failed ASSERT ends SetUp, but TearDown still runs on the partly built fixture.
        ASSERT_EQ(app_->GetCameraSearch().getCameraFromSerialNumber(kSerial, &guid, false), 0);
        ASSERT_EQ(camera_.Connect(&guid, false), 0);
        dir_ = folder_.Path();
    }

    void TearDown() override {
        camera_.Disconnect();
        app_.reset();
        face_.reset();
    }

    void SetModelCodes(uint32_t camera, uint32_t head) {
        // Writes straight into the model, bypassing the camera interface.
        model_->PokeQuadlet(kRegisterSpace, kModelCode, camera);
        model_->PokeQuadlet(kRegisterSpace, kHeadModelCode, head);
    }

    // A file of `text` whose path is `length` characters long (0: a short one).
    std::string CalibrationFile(const std::string& text, size_t length = 0) {
        std::string path = dir_ + "/cam";
        // The path is dir_ + "/cam", then filler 'c's, then ".cal". With a 20-character dir_ and
        // length 243, that is 20 + 4 + 219 + 4 = 243. When length is 0 or no more than 4 beyond
        // the prefix, no filler is added.
        if (length > path.size() + 4) path += std::string(length - path.size() - 4, 'c');
        path += ".cal";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is used.
        std::ofstream(path) << text;
        return path;
    }

    // Accesses to the calibration registers since the log was cleared.
    size_t CalibrationRegisterAccesses() {
        size_t n = 0;
        for (const auto& a : model_->AccessLog()) {
            // The range includes kHeadSerial, which lies between the two model-code addresses.
            if (a.space == kRegisterSpace && a.address >= kModelCode && a.address <= kHeadModelCode)
                ++n;
        }
        return n;
    }

    // Declared first so it is destroyed last, after every member that uses its files.
    kx2test::TempFolder folder_{"kx2-cal-"};  // gone last, with the calibration files
    DeviceRootScope settings_;
    std::shared_ptr<kx2vcam::CameraModel> model_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    std::unique_ptr<kx2app::VantrelGUICrossPlatform> app_;
    kx2app::GeneralCamera camera_;
    std::string dir_;
};

TEST_F(CalibrationCheckTest, TheModelCodeTableGivesTheFlashAddress) {
    struct Case {
        const char* name;
        uint32_t modelCode, headModelCode;
        bool headBox;
        // Expected address text in the option. Rows whose code differs from the table only in
        // masked bits must still match.
        const char* address;  // nullptr: no address
    } cases[] = {
        {"camera row 4", 0x800FF0, 0, false, "ff070000"},
        {"camera row 4, masked bits set", 0x81AFF0, 0, false, "ff070000"},
        {"camera row 6, masked bit set", 0x1C15FFF, 0, false, "ff170000"},
        {"camera row 10", 0x2508FFF, 0, false, "ff080000"},
        {"camera rows before head rows", 0x2508FFF, 0x628FFC, true, "ff080000"},
        {"head row 12 with the head box", 0, 0x628FFC, true, "ff070000"},
        {"head row 12 without the head box", 0, 0x628FFC, false, nullptr},
        {"head row 16 with the head box", 0, 0x1604FFE, true, "ff170000"},
        {"a head's code in the camera's register", 0x628FFC, 0, true, nullptr},
        {"disabled camera row 0", 0x704FFF, 0, true, nullptr},
        {"disabled camera row 9", 0x1705FF7, 0, true, nullptr},
        {"disabled head row 13, masked bit set", 0, 0x618FFC, true, nullptr},
        {"disabled head row 14", 0, 0xC04FFF, true, nullptr},
        {"disabled head row 15", 0, 0x1304FFF, true, nullptr},
        {"unknown model", 0x12345678, 0x12345678, true, nullptr},
    };
    for (const Case& c : cases) {
        SetModelCodes(c.modelCode, c.headModelCode);
        app_->headSelected = c.headBox;
        // The "untouched" marker shows that a failed lookup leaves the option as it was.
        std::string option = "untouched";
        // The lookup only builds the option text, so the path need not exist.
        bool found = app_->findCalibrationAddress("/c/cam.cal", &option, camera_);
        EXPECT_EQ(found, c.address != nullptr) << c.name;
        // A found address gives "-M<address>:TEXT:<path>".
        EXPECT_EQ(option, c.address != nullptr ? "-M" + std::string(c.address) + ":TEXT:/c/cam.cal"
                                               : "untouched")
            << c.name;
    }
    // A failed read ends the walk.
    SetModelCodes(0x2508FFF, 0);
    // With the model-code read failing, no row matches, even though the code is in the table.
    model_->FailAddress(kRegisterSpace, kModelCode);
    std::string option;
    EXPECT_FALSE(app_->findCalibrationAddress("/c/cam.cal", &option, camera_));
}

TEST_F(CalibrationCheckTest, TheFileMustNameTheCameraAndFitTheOption) {
    const std::string kNoSerial =
        "\nCould not find the serial number in the specified calibration\nfile.  This check is "
        "required before loading a calibration file.\n";
    const std::string kNoAddress =
        "Could not get firmware address.  \nIf updating the Pemmick Head, \nmake sure 'Pemmick "
        "Head' is selected";
    const std::string kTooLong =
        "\nError. The calibration file path is longer than 243 characters.\n";
    struct Case {
        const char* name;
        const char* text;
        uint32_t serialNumber;
        bool headBox;
        uint32_t headSerial;
        uint32_t modelCode, headModelCode;
        size_t pathLength;    // 0: a short path
        std::string message;  // empty: the option is made
    } cases[] = {
        {"no SerialNumber line", "Calibration data\nserial 4711\n", 4711, false, 0, 0x2508FFF, 0, 0,
         kNoSerial},
        {"blanks and a tail around the number", "data\nSerialNumber   12 x\n", 12, false, 0,
         0x2508FFF, 0, 0, ""},
        {"another camera's file", "SerialNumber   12 x\n", 13, false, 0, 0x2508FFF, 0, 0,
         "\nThe camera serial number (13) and the calibration file\nserial number (12) do not "
         "match.  This appears to be the wrong\ncalibration file. \n"},
        {"the head's file", "SerialNumber 77\n", 4711, true, 77, 0, 0x628FFC, 0, ""},
        {"another head's file", "SerialNumber 77\n", 4711, true, 78, 0, 0x628FFC, 0,
         "\nThe camera serial number (4711) and the calibration file\nPMK2 head serial number "
         "(77) do not match."},
        {"head box without a head", "SerialNumber 77\n", 4711, true, 0, 0, 0x628FFC, 0,
         "\nError. Can't read head serial number, is this a PMK2? \n"},
        {"no calibration address", "SerialNumber 4711\n", 4711, false, 0, 0x12345678, 0, 0,
         kNoAddress},
        {"the longest path the option holds", "SerialNumber 4711\n", 4711, false, 0, 0x2508FFF, 0,
         243, ""},
        {"one character too many", "SerialNumber 4711\n", 4711, false, 0, 0x2508FFF, 0, 244,
         kTooLong},
        {"a path the loader could never take", "SerialNumber 4711\n", 4711, false, 0, 0x2508FFF, 0,
         259, kTooLong},
    };
    for (const Case& c : cases) {
        SetModelCodes(c.modelCode, c.headModelCode);
        model_->PokeQuadlet(kRegisterSpace, kHeadSerial, c.headSerial);
        app_->headSelected = c.headBox;
        // The file is rewritten for each case. Its length is checked, so the 243 and 244 boundary
        // cases really test those lengths.
        std::string path = CalibrationFile(c.text, c.pathLength);
        if (c.pathLength != 0) {
            ASSERT_EQ(path.size(), c.pathLength);
        }
        // Cleared after the pokes, so the count covers only calibrationOption's own accesses.
        model_->ClearAccessLog();
        std::string option;
        // Messages go to stdout and are captured for comparison.
        testing::internal::CaptureStdout();
        bool made = app_->calibrationOption(path, camera_, c.serialNumber, false, &option);
        std::string output = testing::internal::GetCapturedStdout();
        if (c.message.empty()) {
            EXPECT_TRUE(made) << c.name << ": " << output;
            EXPECT_EQ(option.rfind("-Mff0", 0), 0u) << c.name;
            EXPECT_EQ(option.substr(option.size() - path.size()), path) << c.name;
            // The longest accepted path fills the limit exactly: "-Mff070000:TEXT:" is 16
            // characters, and 16 + 243 = 259. One character more gives 260, which is refused.
            EXPECT_LE(option.size(), 259u) << c.name;
            EXPECT_EQ(output, "") << c.name;
        } else {
            EXPECT_FALSE(made) << c.name;
            // The expected message must start the output, not merely appear in it.
            EXPECT_EQ(output.find(c.message), 0u) << c.name << ": " << output;
        }
        // When the file has no serial number, no calibration register is touched. The file is
        // checked before the camera.
        if (c.message == kNoSerial) {
            EXPECT_EQ(CalibrationRegisterAccesses(), 0u) << c.name;
        }
        // Removed so that the next case writes a fresh file.
        std::remove(path.c_str());
    }
}

// Library register calls are tried three times; a fourth failure is never reached.
TEST_F(CalibrationCheckTest, RegisterCallsAreTriedThreeTimes) {
    // The same address as kModelCode, primed with a model code from the table.
    constexpr uint32_t kScratch = 0xF0F01F24;
    model_->PokeQuadlet(kRegisterSpace, kScratch, 0x2508FFF);
    struct Operation {
        const char* name;
        uint32_t address;  // where the camera sees the call
        std::function<int()> call;
    } operations[] = {
        {"register read", kScratch,
         [&] {
             uint32_t value = 0;
             int result = camera_.ReadRegister(kScratch, &value);
             if (result == 0) {
                 EXPECT_EQ(value, 0x2508FFFu);
             }
             return result;
         }},
        {"monitor jump", kx2app::GeneralCamera::kMonitorJumpRegister,
         [&] { return camera_.WriteMonitorJump(0); }},
        {"reset word", 0xF0F00618, [&] { return camera_.WriteResetWord(0x618); }},
    };
    for (const Operation& op : operations) {
        // From 0 to 4 failures: fewer than 3 must succeed. Calls equal min(failures + 1, 3). For
        // example, 2 failures give 3 calls and success, and 4 failures give 3 calls and failure,
        // so the fourth injected failure is never used.
        for (int failures = 0; failures <= 4; ++failures) {
            model_->ClearAccessLog();
            model_->FailNext(failures);
            int result = op.call();
            // Cleared so that failures still pending do not spill into the next run.
            model_->ClearFaults();
            EXPECT_EQ(result == 0, failures < 3) << op.name << ", " << failures << " failures";
            size_t calls = 0;
            for (const auto& a : model_->AccessLog()) {
                if (a.space == kRegisterSpace && a.address == op.address) ++calls;
            }
            EXPECT_EQ(calls, size_t(std::min(failures + 1, 3)))
                << op.name << ", " << failures << " failures";
        }
    }
    // After the successful writes, the reset-word register must hold kMonitorArmedWord.
    EXPECT_EQ(model_->PeekQuadlet(kRegisterSpace, 0xF0F00618), kx2shared::kMonitorArmedWord);
}

}  // namespace
}  // namespace kx2test
