// The application object, its message path and the console's progress callback.
#include "app/VantrelGUICrossPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Settings.h"

namespace kx2app {

std::string logText;
std::mutex logMutex;
std::string lastConsoleAction;
std::atomic<bool> driverCompatible{true};
std::atomic<bool> forceFind{false};
std::atomic<bool> quietMode{false};
std::atomic<bool> rebootUnsure{false};

int consoleProgress(const char* action, unsigned, unsigned, unsigned) {
    // A new action is a different text: every change of action is shown once.
    std::string text = action != nullptr ? action : "";
    if (text != lastConsoleAction) {
        std::printf("\nAction : %s\n", text.c_str());
        std::fflush(stdout);
        lastConsoleAction = text;
    }
    return 1;
}

UpdateWaits UpdateWaits::FromSettings() {
    auto& s = kx2platform::Settings::Instance();
    UpdateWaits w;
    auto read = [&](const char* key, int* wait) {
        std::string text = s.GetString(key);
        if (text.empty()) return;
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || value < 0 || value > kMaxSettingMs) {
            if (w.problem.empty()) {
                w.problem = "\nError. The setting " + std::string(key) + "=" + text +
                            " is not a wait of 0 to " + std::to_string(kMaxSettingMs) + " ms.\n";
            }
            return;
        }
        *wait = static_cast<int>(value);
    };
    read("UpdateWaitBeforeLoaderMs", &w.beforeLoader);
    read("UpdatePollStepMs", &w.pollStep);
    read("UpdateRescanAfterMs", &w.rescanAfter);
    read("UpdateVerdictPauseMs", &w.verdictPause);
    return w;
}

VantrelGUICrossPlatform::VantrelGUICrossPlatform()
    : search_(busManager_), waits_(UpdateWaits::FromSettings()) {}

void VantrelGUICrossPlatform::logMessage(const std::string& text, bool toWindow) {
    if (toWindow) {
        std::lock_guard<std::mutex> lock(logMutex);
        logText += text;
        if (window_ != nullptr) window_->logChanged();
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kx2app
