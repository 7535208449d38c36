// The window's row texts, the update words built for a row, the option words and the progress
// texts, without the toolkit.
#include <gtest/gtest.h>

#include <cstring>

#include "app/CameraListRows.h"

namespace kx2test {
namespace {

using kx2app::CameraRow;

// Fills only the fields a row uses. strcpy needs each text to fit the record's fixed arrays.
Korvex2::CameraInfo Info(uint32_t serial, Korvex2::InterfaceType type, bool color,
                         const char* firmware) {
    Korvex2::CameraInfo info;
    info.serialNumber = serial;
    info.interfaceType = type;
    info.isColorCamera = color;
    std::strcpy(info.modelName, "KX Test Camera");
    std::strcpy(info.firmwareVersion, firmware);
    return info;
}

// Checks that the interface type maps to its text. The serial-port flag turns Unknown into "Camera
// Link", the color text has fixed padding, and empty firmware shows "Reboot may be required".
TEST(CameraListRows, RowTexts) {
    struct Case {
        Korvex2::InterfaceType type;
        bool serialPort;
        bool color;
        const char* firmware;
        const char* expectType;
        const char* expectColor;
        const char* expectFirmware;
    } cases[] = {
        {Korvex2::InterfaceType::Ieee1394, false, true, "1.2.3", "IEEE-1394", "Color  ", "1.2.3"},
        {Korvex2::InterfaceType::Usb, false, false, "2.0", "USB 2.0", " B/W    ", "2.0"},
        {Korvex2::InterfaceType::GigE, false, false, "", "GigE", " B/W    ",
         "Reboot may be required"},
        {Korvex2::InterfaceType::Unknown, false, false, "1", "Unknown interface", " B/W    ", "1"},
        {Korvex2::InterfaceType::Unknown, true, false, "1", "Camera Link", " B/W    ", "1"},
    };
    for (const Case& c : cases) {
        CameraRow row =
            kx2app::MakeCameraRow(3, 5, Info(4711, c.type, c.color, c.firmware), c.serialPort);
        // The node becomes text, while the enumeration index is kept as a number.
        EXPECT_EQ(row.node, "3");
        EXPECT_EQ(row.enumerationIndex, 5u);
        EXPECT_EQ(row.name, "KX Test Camera");
        EXPECT_EQ(row.type, c.expectType);
        EXPECT_EQ(row.color, c.expectColor);
        EXPECT_EQ(row.firmwareVersion, c.expectFirmware);
        EXPECT_EQ(row.serial, "4711");
    }
    // A camera whose information could not be read still gets a row, from the unset record.
    CameraRow unread = kx2app::MakeCameraRow(0, 0, Korvex2::CameraInfo(), false);
    EXPECT_EQ(unread.serial, "0");
    EXPECT_EQ(unread.firmwareVersion, "Reboot may be required");
}

TEST(CameraListRows, OptionWords) {
    using Words = std::vector<std::string>;
    // Runs of blanks separate words, and empty pieces are dropped. Blank-only input gives no
    // words.
    EXPECT_EQ(kx2app::SplitOptionWords("  -a  -b "), (Words{"-a", "-b"}));
    EXPECT_EQ(kx2app::SplitOptionWords(""), Words{});
    EXPECT_EQ(kx2app::SplitOptionWords("   "), Words{});
    EXPECT_EQ(kx2app::SplitOptionWords("-x"), Words{"-x"});
    // The empty string counts as all digits, while a leading blank does not.
    EXPECT_TRUE(kx2app::isAllDigits(""));
    EXPECT_TRUE(kx2app::isAllDigits("0123456789"));
    EXPECT_FALSE(kx2app::isAllDigits("12a"));
    EXPECT_FALSE(kx2app::isAllDigits(" 1"));
}

TEST(CameraListRows, UpdateWordsForARow) {
    using Words = std::vector<std::string>;
    CameraRow row;
    row.node = "1";
    row.name = "KX Test Camera";
    row.serial = "4711";
    row.enumerationIndex = 2;

    // The words are the program, the file, -GUI, then -SNR with the serial and -PTN with the model
    // name.
    kx2app::RowUpdate bySerial = kx2app::BuildRowUpdate(row, "/fw.zim", false, "");
    EXPECT_FALSE(bySerial.refused);
    EXPECT_TRUE(bySerial.logLines.empty());
    EXPECT_EQ(bySerial.words,
              (Words{"VantrelGUI2", "/fw.zim", "-GUI", "-SNR4711", "-PTNKX Test Camera"}));

    // The head flag adds "-O" and then the split option words.
    kx2app::RowUpdate head = kx2app::BuildRowUpdate(row, "/fw.zim", true, "  -a  -b ");
    EXPECT_EQ(head.words, (Words{"VantrelGUI2", "/fw.zim", "-GUI", "-SNR4711", "-PTNKX Test Camera",
                                 "-O", "-a", "-b"}));

    // Without a usable serial number the camera is named by where the search found it, not by
    // its position in the list (which differs after a camera seen twice was listed once).
    for (const char* serial : {"0", "12x"}) {
        row.serial = serial;
        kx2app::RowUpdate byNode = kx2app::BuildRowUpdate(row, "/fw.zim", false, "");
        EXPECT_EQ(byNode.words, (Words{"VantrelGUI2", "/fw.zim", "-GUI", "-N2"})) << serial;
        EXPECT_EQ(byNode.logLines, (Words{"Failed to get serial number from camera\n",
                                          "Attempting to program by node Number\n"}));
    }

    row.serial = "4711";
    // 259 characters is accepted. 260 characters and the empty path are both refused, with no
    // words and a single log line.
    std::string longest(259, 'a'), tooLong(260, 'a');
    EXPECT_FALSE(kx2app::BuildRowUpdate(row, longest, false, "").refused);
    for (const std::string& path : {tooLong, std::string()}) {
        kx2app::RowUpdate refused = kx2app::BuildRowUpdate(row, path, false, "");
        EXPECT_TRUE(refused.refused);
        EXPECT_TRUE(refused.words.empty());
        EXPECT_EQ(refused.logLines, Words{"\nPlease Select a file\n"});
    }

    // A model name that fills the camera's text field is cut below the update driver's limit.
    row.name = std::string(511, 'M');
    kx2app::RowUpdate longName = kx2app::BuildRowUpdate(row, "/fw.zim", false, "");
    EXPECT_EQ(longName.words[4].size(), kx2app::kMaxModelWord);
    EXPECT_LT(longName.words[4].size(), 508u);
}

TEST(CameraListRows, ProgressTexts) {
    // Any percentage from 98 to 100 is reported as 97.
    EXPECT_EQ(kx2app::CapLoaderPercent(0), 0u);
    EXPECT_EQ(kx2app::CapLoaderPercent(97), 97u);
    for (unsigned percent : {98u, 99u, 100u}) EXPECT_EQ(kx2app::CapLoaderPercent(percent), 97u);
    // Only "restart" is rewritten. Other actions pass through unchanged, and null gives empty
    // text.
    EXPECT_EQ(kx2app::ProgressActionText("restart"), "restarting. Please wait....");
    EXPECT_EQ(kx2app::ProgressActionText("erase"), "erase");
    EXPECT_EQ(kx2app::ProgressActionText(nullptr), "");
    // Recognised by the "not sure how to reset" phrase. Null is never a warning.
    EXPECT_TRUE(kx2app::IsRebootUnsureWarning("camera: not sure how to reset it"));
    EXPECT_FALSE(kx2app::IsRebootUnsureWarning("flash verify failed"));
    EXPECT_FALSE(kx2app::IsRebootUnsureWarning(nullptr));
}

}  // namespace
}  // namespace kx2test
