// The window's row texts, a row's update words and the progress texts, without the toolkit.
#include "app/CameraListRows.h"

#include <cstring>

namespace kx2app {

namespace {
const char* InterfaceText(Korvex2::InterfaceType type) {
    switch (type) {
        case Korvex2::InterfaceType::Ieee1394:
            return "IEEE-1394";
        case Korvex2::InterfaceType::Usb:
            return "USB 2.0";
        case Korvex2::InterfaceType::GigE:
            return "GigE";
        default:
            return "Unknown interface";
    }
}
}  // namespace

CameraRow MakeCameraRow(uint32_t count, uint32_t enumerationIndex, const Korvex2::CameraInfo& info,
                        bool serialPortCamera) {
    CameraRow row;
    row.node = std::to_string(count);
    row.name = info.modelName;
    // A serial-port camera is labelled "Camera Link" whatever interface its info reports.
    row.type = serialPortCamera ? "Camera Link" : InterfaceText(info.interfaceType);
    row.color = info.isColorCamera ? "Color  " : " B/W    ";
    // An empty version, one whose first character is the terminator, shows a reboot hint instead
    // of a blank text.
    row.firmwareVersion =
        info.firmwareVersion[0] != '\0' ? info.firmwareVersion : "Reboot may be required";
    row.serial = std::to_string(info.serialNumber);
    row.enumerationIndex = enumerationIndex;
    return row;
}

bool isAllDigits(const std::string& text) {
    // Only the ASCII digits 0 to 9 pass; a sign, blank or any other byte ends the check at once.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::vector<std::string> SplitOptionWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    // Only the space character separates words, so a tab stays inside a word. For "  -A  -B " the
    // loop skips to index 2, takes "-A", skips two blanks, takes "-B", and the trailing blank adds
    // no empty word.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

RowUpdate BuildRowUpdate(const CameraRow& row, const std::string& firmwarePath, bool headSelected,
                         const std::string& optionText) {
    RowUpdate update;
    if (firmwarePath.empty() || firmwarePath.size() > kMaxFirmwarePath) {
        update.refused = true;
        update.logLines.push_back("\nPlease Select a file\n");
        return update;
    }
    // The words keep a fixed order: program name, firmware path and "-GUI", then the camera's
    // identity, then "-O" for the head, then the option words last.
    update.words = {"VantrelGUI2", firmwarePath, "-GUI"};
    // A serial of "0" or one with non-digits cannot name the camera, so the row is named by its
    // search index instead.
    if (row.serial != "0" && isAllDigits(row.serial)) {
        update.words.push_back("-SNR" + row.serial);
        // The model name is only carried along; a name too long for the driver is cut.
        update.words.push_back(("-PTN" + row.name).substr(0, kMaxModelWord));
    } else {
        update.logLines.push_back("Failed to get serial number from camera\n");
        update.logLines.push_back("Attempting to program by node Number\n");
        // The camera search's index, not the row's position: they differ after a camera seen on
        // two buses was listed once.
        update.words.push_back("-N" + std::to_string(row.enumerationIndex));
    }
    if (headSelected) update.words.push_back("-O");
    for (std::string& word : SplitOptionWords(optionText)) update.words.push_back(std::move(word));
    return update;
}

unsigned CapLoaderPercent(unsigned globalPercent) {
    // For example 99 becomes 97 and 50 stays 50.
    return globalPercent > 97 ? 97 : globalPercent;
}

std::string ProgressActionText(const char* action) {
    std::string text = action != nullptr ? action : "";
    // The suffix goes on the end of the whole text, so "Camera restart" becomes "Camera
    // restarting. Please wait...."; a null action gives the empty text.
    if (text.find("restart") != std::string::npos) text += "ing. Please wait....";
    return text;
}

bool IsRebootUnsureWarning(const char* text) {
    // A plain substring match anywhere in the text; a null text is never the warning.
    return text != nullptr && std::strstr(text, "not sure how to reset") != nullptr;
}

}  // namespace kx2app
