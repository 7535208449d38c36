// The window's camera list and update requests without the toolkit: the texts of a camera's row,
// the update driver's words for a row, the option words, and the progress shown to the user.
// Plain functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/blocks/CameraInfo.h"

namespace kx2app {

// One row of the camera list. The Node text is the row's position; the enumeration index is
// where the camera search found the camera, which is what "-N" must name.
struct CameraRow {
    std::string node;
    std::string name;
    std::string type;
    std::string color;
    std::string firmwareVersion;
    std::string serial;
    uint32_t enumerationIndex = 0;
};

// A firmware path is taken when it has 1 to this many characters.
constexpr size_t kMaxFirmwarePath = 259;
// "-PTN" and the model name together stay below the update driver's limit of 508 characters.
constexpr size_t kMaxModelWord = 507;

// The row for a camera at list position `count`, found at `enumerationIndex`.
CameraRow MakeCameraRow(uint32_t count, uint32_t enumerationIndex, const Korvex2::CameraInfo& info,
                        bool serialPortCamera);

// True when every character is a decimal digit; the empty text counts as all digits.
bool isAllDigits(const std::string& text);

// The words of an option text: runs of blanks separate words, leading and trailing blanks are
// ignored.
std::vector<std::string> SplitOptionWords(const std::string& text);

// The update driver's argument vector for one row, and the log lines that go before the update.
struct RowUpdate {
    bool refused = false;  // the path is empty or too long: log lines only, no update
    std::vector<std::string> logLines;
    std::vector<std::string> words;
};
RowUpdate BuildRowUpdate(const CameraRow& row, const std::string& firmwarePath, bool headSelected,
                         const std::string& optionText);

// The loader's own percentages stop at 97 so that 98 to 100 stay the update driver's (restart
// and done).
unsigned CapLoaderPercent(unsigned globalPercent);
// The action as the window shows it: an action containing "restart" gets "ing. Please wait....".
std::string ProgressActionText(const char* action);
// The warning the loader gives when it cannot tell how to restart the camera: it only marks
// the update as possibly needing a manual restart.
bool IsRebootUnsureWarning(const char* text);

}  // namespace kx2app
