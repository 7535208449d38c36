// The updater's entry: builds the application object, then runs the window (no argument, or
// only "-FORCE_FIND") or checks the driver versions and runs the command-line update driver.
// Its exit code is the face's result, or -1 when the settings file is refused.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/VantrelGUICrossPlatform.h"
#include "platform/Settings.h"

namespace {

bool WantsWindow(int argc, char** argv) {
    return argc == 1 || (argc == 2 && std::strcmp(argv[1], "-FORCE_FIND") == 0);
}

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
    if (!problem.empty()) {
        std::fputs(problem.c_str(), stdout);
        std::fflush(stdout);
        return -1;
    }
    kx2app::VantrelGUICrossPlatform app;
    if (WantsWindow(argc, argv)) return app.runGui(argc, argv);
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
