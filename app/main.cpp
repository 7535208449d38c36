// The updater's entry: builds the application object, then runs the window (no argument, or
// only "-FORCE_FIND") or checks the driver versions and runs the command-line update driver.
// Its exit code is the face's result, or -1 when the settings file is refused.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/VantrelGUICrossPlatform.h"
#include "platform/Settings.h"

namespace {

void WaitForKeyPress() {
    // Only a person at a terminal can press a key; scripts and CI never wait.
    if (!isatty(STDIN_FILENO)) return;
    std::fputs("Press Enter to continue . . . ", stdout);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
    // The bus manager's first enumeration already reaches cameras, and a mistyped switch may
    // mean the opposite (discovery on every interface): refuse the file before it starts.
    const std::string problem = kx2platform::Settings::Instance().Problem();
    if (!problem.empty()) return kx2app::refuseSettings(argc, argv, problem);
    kx2app::VantrelGUICrossPlatform app;
    if (kx2app::wantsWindow(argc, argv)) return app.runGui(argc, argv);
    std::fputs("Checking driver versions...\n", stdout);
    std::fputs(kx2app::checkDriverVersions().c_str(), stdout);
    std::fputs("Done.\n", stdout);
    std::fflush(stdout);
    int result = app.updateCamera(argc, argv);
    if (result != 0) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        if (!kx2app::quietMode) WaitForKeyPress();
    }
    return result;
}
