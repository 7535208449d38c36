// The application object, its message path and the console's progress callback.
#include "app/VantrelGUICrossPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool wantsWindow(int argc, char** argv) {
    return argc == 1 || (argc == 2 && std::strcmp(argv[1], "-FORCE_FIND") == 0);
}

UpdateWaits UpdateWaits::FromSettings() {
    auto& s = kx2platform::Settings::Instance();
    UpdateWaits w;
    // The settings check covers every key: a wait is read only from a file found usable whole.
    w.problem = s.Problem();
    if (!w.problem.empty()) return w;
    auto read = [&](const char* key, int* wait) { *wait = int(s.GetNumber(key, *wait)); };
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
