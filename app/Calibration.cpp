// The calibration step: a ".cal" file must name the connected camera's serial number (or its
// spherical head's), and is loaded as a text image at the flash address its model code selects.
#include <cstdio>
#include <fstream>
#include <utility>

#include "app/VantrelGUICrossPlatform.h"

namespace kx2app {

namespace {
constexpr uint32_t kHeadSerialRegister = 0xF0F01F80;
constexpr uint32_t kModelCodeRegister = 0xF0F01F24;
constexpr uint32_t kHeadModelCodeRegister = 0xF0F01F84;
// The loader option names the file in at most this many characters.
constexpr size_t kOptionLimit = 259;

struct CalibrationEntry {
    uint32_t modelCode;
    uint32_t mask;
    uint32_t flashAddress;
    bool enabled;
    bool headRow;
};

constexpr CalibrationEntry kCalibrationTable[] = {
    {0x704FFF, 0xFFFFFFFF, 0, false, false},
    {0xB04FFF, 0xFFFFFFFF, 0, false, false},
    {0xE04FFF, 0xFFFFFFFF, 0, false, false},
    {0x1404FFF, 0xFFFFFFFF, 0, false, false},
    {0x800FF0, 0xFFFE0FF0, 0xFF070000, true, false},
    {0x820FF0, 0xFFFF0FF0, 0xFF070000, true, false},
    {0x1C05FFF, 0xFFFEFFFF, 0xFF170000, true, false},
    {0x1C25FFF, 0xFFFEFFFF, 0xFF170000, true, false},
    {0x1D08FFF, 0xFFFEFFFF, 0xFF170000, true, false},
    {0x1705FF0, 0xFFFFFFF0, 0, false, false},
    {0x2508FFF, 0xFFFFFFFF, 0xFF080000, true, false},
    {0x2518FFF, 0xFFFFFFFF, 0xFF080000, true, false},
    {0x628FFC, 0xFFFFFFFF, 0xFF070000, true, true},
    {0x608FFC, 0xFFFEFFFF, 0xFF070000, false, true},
    {0xC04FFF, 0xFFFFFFFF, 0xFF070000, false, true},
    {0x1304FFF, 0xFFFFFFFF, 0xFF070000, false, true},
    {0x1604FFE, 0xFFFFFFFF, 0xFF170000, true, true},
};

// The number of the first "SerialNumber %u" line; false when the file has none.
bool ReadCalibrationSerial(const std::string& path, uint32_t* serial) {
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > 255) line.resize(255);
        unsigned value;
        if (std::sscanf(line.c_str(), "SerialNumber %u", &value) == 1) {
            *serial = value;
            return true;
        }
    }
    return false;
}

std::string Format(const char* format, uint32_t a, uint32_t b) {
    char text[512];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(a), static_cast<unsigned>(b));
    return text;
}

// The flash address of the first enabled row matching the camera; false when there is none (a
// failed read, no match, or a head row while the head box is not ticked).
bool FindCalibrationRow(GeneralCamera& camera, bool headSelected, uint32_t* flashAddress) {
    for (const CalibrationEntry& row : kCalibrationTable) {
        if (!row.enabled) continue;
        uint32_t code = 0;
        if (camera.ReadRegister(row.headRow ? kHeadModelCodeRegister : kModelCodeRegister, &code) !=
            0) {
            return false;
        }
        if ((code & row.mask) != row.modelCode) continue;
        if (row.headRow && !headSelected) return false;
        *flashAddress = row.flashAddress;
        return true;
    }
    return false;
}

std::string OptionPrefix(uint32_t flashAddress) {
    char text[64];
    std::snprintf(text, sizeof text, "-M%x:TEXT:", static_cast<unsigned>(flashAddress));
    return text;
}

// The loader option that loads `path` at `flashAddress`; false when it would be longer than the
// option limit (refused, never cut).
bool BuildOption(uint32_t flashAddress, const std::string& path, std::string* option) {
    std::string text = OptionPrefix(flashAddress) + path;
    if (text.size() > kOptionLimit) return false;
    *option = std::move(text);
    return true;
}
}  // namespace

bool VantrelGUICrossPlatform::findCalibrationAddress(const std::string& path, std::string* option,
                                                     GeneralCamera& camera) {
    uint32_t flashAddress = 0;
    return FindCalibrationRow(camera, headSelected, &flashAddress) &&
           BuildOption(flashAddress, path, option);
}

bool VantrelGUICrossPlatform::calibrationOption(const std::string& path, GeneralCamera& camera,
                                                uint32_t serialNumber, bool toWindow,
                                                std::string* option) {
    uint32_t fileSerial = 0;
    if (!ReadCalibrationSerial(path, &fileSerial)) {
        logMessage(
            "\nCould not find the serial number in the specified calibration\nfile.  This check is "
            "required before loading a calibration file.\n",
            toWindow);
        return false;
    }
    if (headSelected) {
        uint32_t headSerial = 0;
        lastResult = camera.ReadRegister(kHeadSerialRegister, &headSerial);
        if (lastResult != 0 || headSerial == 0) {
            logMessage("\nError. Can't read head serial number, is this a PMK2? \n", toWindow);
            return false;
        }
        if (headSerial != fileSerial) {
            logMessage(Format("\nThe camera serial number (%u) and the calibration file\nPMK2 head "
                              "serial number (%u) do not match. This appears to be the wrong\n"
                              "calibration file.\n",
                              serialNumber, fileSerial),
                       toWindow);
            return false;
        }
    } else if (fileSerial != serialNumber) {
        logMessage(Format("\nThe camera serial number (%u) and the calibration file\nserial number "
                          "(%u) do not match.  This appears to be the wrong\ncalibration file. \n"
                          "If this is a PMK2, make sure the PMK2 head checkbox head is checked.\n",
                          serialNumber, fileSerial),
                   toWindow);
        return false;
    }
    // The address is looked up here rather than through findCalibrationAddress so that a path
    // too long for the option is told apart from a camera with no calibration address.
    uint32_t flashAddress = 0;
    if (!FindCalibrationRow(camera, headSelected, &flashAddress)) {
        logMessage(
            "Could not get firmware address.  \nIf updating the Pemmick Head, \nmake sure 'Pemmick "
            "Head' is selected",
            toWindow);
        return false;
    }
    if (!BuildOption(flashAddress, path, option)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "\nError. The calibration file path is longer than %zu characters.\n",
                      kOptionLimit - OptionPrefix(flashAddress).size());
        logMessage(text, toWindow);
        return false;
    }
    return true;
}

}  // namespace kx2app
