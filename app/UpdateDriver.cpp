// The command-line update driver: reads the words, finds and connects the camera, prepares the
// package, runs the firmware loader, restarts the camera after a failure, waits for it to come
// back and reports the verdict.
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "app/FirmwareCipher.h"
#include "app/VantrelGUICrossPlatform.h"
#include "app/loader/FirmwareLoader.h"
#include "app/loader/LoaderReporting.h"

namespace kx2app {

namespace {

// A command line of 30 words or more is answered with the usage text.
constexpr int kMaxArguments = 30;
// Checked only after the scan, when the camera may already be found and connected; a larger number
// still gets the usage text.
constexpr uint32_t kMaxSerialNumber = 900000000;
// kMaxFileArgument is compared with the package path given to the loader; the other two limits are
// compared with the whole word, dash included.
constexpr size_t kMaxFileArgument = 259;
constexpr size_t kMaxModelArgument = 508;
constexpr size_t kMaxSerialArgument = 60;
// The window's progress while the camera restarts: 98 % up to this point of the wait, then 99 %;
// the local bar advances one percent per this many milliseconds.
constexpr int kLastEarlyRestartMs = 5333;
// Example: 3200 ms into the wait shows 98 % with 20 on the bar, and 6400 ms shows 99 % with 40.
constexpr int kRestartMsPerPercent = 160;
constexpr const char* kUsageText =
    "\nSerial Number Usage: VantrelGUI.exe \"<firmware filename>\" -SNR[serial Number] \nNode Id "
    "Usage: VantrelGUI.exe <firmware filename> -N[NodeId] \nQuite option-> -[Quiet] (will limit "
    "user input in case of error)\nHide console window option -> -[HideConsole]";

// The attribute lets the compiler check the arguments against the format; the text is cut at 1023
// characters.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool StartsWith(const char* text, const char* prefix) {
    // This is a prefix match, so "GUIx" counts as "GUI" and "SNR12" as "SNR".
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // Equal only when both strings end together: "HideConsoleX" fails at its last character.
    return *a == *b;
}

// Digits only (none counts as 0); a number that does not fit 32 bits is refused, never wrapped.
bool ParseNumber(const char* digits, uint32_t* value) {
    // The check after each digit keeps n within 64 bits, since at most 4294967295 × 10 + 9 is ever
    // formed; "4294967296" fails on its last digit. *value is written only on success.
    uint64_t n = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + uint64_t(*p - '0');
        if (n > std::numeric_limits<uint32_t>::max()) return false;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Removes the deciphered package however the update ends.
struct TemporaryFile {
    std::string path;
    ~TemporaryFile() {
        // Declared inside updateCamera, so every return, thrown or not, removes the deciphered
        // file; an empty path (plain or calibration package) removes nothing.
        if (!path.empty()) std::remove(path.c_str());
    }
};

// Its text is searched for "1394" to decide the driver check.
const char* InterfaceName(Korvex2::InterfaceType type) {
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

int VantrelGUICrossPlatform::updateCamera(int argc, char** argv) {
    // Words start at argv[2], since argv[1] is the package path; the first character of each word,
    // its dash, is skipped.
    bool usageError = false, byNode = false, bySerial = false, windowMode = false;
    bool hideConsole = false, outputOn = true, clearMemChannels = false;
    uint32_t serialNumber = 0, node = 0xFFFFFFFF, nodeSerial = 0;
    std::string modelName;
    std::vector<std::string> loaderArgs{kLoaderProgramName};
    GeneralCamera camera;
    Korvex2::NRVGuid guid;
    TemporaryFile tempFile;

    // Pre-scan: "Quiet" must hold even when the main scan stops early, and a refused setting
    // is reported to the window when there is one.
    for (int i = 2; i < argc; ++i) {
        // An empty word ends both scans as a usage error.
        if (argv[i][0] == '\0') {
            usageError = true;
            break;
        }
        const char* word = argv[i] + 1;
        // Set here so that "FORCE" changes the camera lookups of the main scan even when it comes
        // after -N or -SNR.
        if (StartsWith(word, "FORCE")) forceFind = true;
        if (StartsWith(word, "Quiet")) quietMode = true;
        if (StartsWith(word, "GUI")) windowMode = window_ != nullptr;
    }

    // Messages go to the window's log only in window mode; otherwise they go to the console.
    auto report = [&](const std::string& text) { logMessage(text, windowMode); };
    auto fail = [&](const std::string& text) {
        report(text);
        return -1;
    };
    // A wait setting out of all proportion is a mistake to name before any camera is touched.
    if (!waits_.problem.empty()) return fail(waits_.problem);

    for (int i = 2; i < argc && !usageError; ++i) {
        if (argv[i][0] == '\0') {
            usageError = true;
            break;
        }
        const char* word = argv[i] + 1;
        if (StartsWith(word, "FORCE")) continue;
        if (StartsWith(word, "GUI")) {
            // Only the window's worker has a window to report to; on a console command line the
            // word is accepted and messages stay on the console.
            windowMode = window_ != nullptr;
            continue;
        }
        if (EqualsIgnoringCase(word, "HideConsole")) {
            hideConsole = true;
            continue;
        }
        // e.g. "-N3" looks up node 3. A serial-port camera is handed to the loader as its COM port
        // with -RCOM; any other camera keeps the word as given.
        if (word[0] == 'N') {
            if (!ParseNumber(word + 1, &node)) {
                usageError = true;
                break;
            }
            // The restart after a failure finds the camera by its serial number: by then the
            // list may have changed, and its node may belong to another camera.
            if (search_.getCameraFromIndex(node, &guid, nullptr, forceFind, &nodeSerial) != 0) {
                return fail(Format("No camera at node = %u.\n", node));
            }
            // Connect closes whatever an earlier -N or -SNR word connected, so the last such word
            // decides the camera, while the loader words of both stay.
            if (camera.Connect(&guid, forceFind) != 0) {
                return fail(Format("Could not initialise camera at node = %u.\n", node));
            }
            if (IsSerialCameraGuid(guid)) {
                loaderArgs.push_back(Format("-N%u", guid.value[0]));
                loaderArgs.push_back("-RCOM");
            } else {
                loaderArgs.push_back(argv[i]);
            }
            byNode = true;
            continue;
        }
        if (std::strcmp(word, "OutputOff") == 0) {
            outputOn = false;
            continue;
        }
        if (StartsWith(word, "PTN")) {
            // A model word that is too long is a usage error but does not stop the scan, unlike a
            // bad number.
            if (std::strlen(argv[i]) >= kMaxModelArgument)
                usageError = true;
            else
                modelName = word + 3;
            continue;
        }
        // Words beginning with Q or R are not passed on: "Quiet" was taken by the pre-scan, and
        // the loader's -R word is built here.
        if (word[0] == 'Q' || word[0] == 'R') continue;
        // e.g. "-SNR12345" finds the camera with serial number 12345 and gives the loader -R12345.
        if (StartsWith(word, "SNR")) {
            if (std::strlen(argv[i]) >= kMaxSerialArgument ||
                !ParseNumber(word + 3, &serialNumber)) {
                usageError = true;
                break;
            }
            if (search_.getCameraFromSerialNumber(serialNumber, &guid, forceFind) != 0) {
                return fail(Format("Could not find camera serial = %u.\n", serialNumber));
            }
            if (camera.Connect(&guid, forceFind) != 0) {
                return fail(Format("Could not initialise camera serial = %u.\n", serialNumber));
            }
            if (IsSerialCameraGuid(guid)) {
                loaderArgs.push_back(Format("-N%u", guid.value[0]));
                loaderArgs.push_back("-RCOM");
            } else {
                loaderArgs.push_back(Format("-R%u", serialNumber));
            }
            bySerial = true;
            continue;
        }
        if (std::strcmp(word, "clearMemChannel") == 0) {
            clearMemChannels = true;
            continue;
        }
        // Any other word is passed to the loader unchanged.
        loaderArgs.push_back(argv[i]);
    }
    (void)hideConsole;  // no console window to hide on this platform

    // The usage text is shown for a missing or "?" path, too many words, a bad word, no -N or -SNR
    // word, or a serial number beyond the limit.
    if (argc < 2 || std::strcmp(argv[1], "?") == 0 || argc >= kMaxArguments || usageError ||
        (!byNode && !bySerial) || serialNumber > kMaxSerialNumber) {
        report(kUsageText);
        return -1;
    }
    // Checked after the scan; IsConnected also notices a link that was lost in the meantime.
    if (!camera.IsConnected()) return fail("\nError. Missing arguments.\nTry again.\n");

    // These are appended after the passed-through words and before the package path, which stays
    // the loader's last word.
    loaderArgs.push_back("-U");
    loaderArgs.push_back("-P");
    loaderArgs.push_back("-B");

    std::string path = argv[1];
    std::string fileArgument;
    bool isCalibration = false;
    switch (PackageKindOf(path)) {
        case PackageKind::Plain:
            fileArgument = path;
            break;
        case PackageKind::Enciphered: {
            bool failed = false;
            std::string text;
            // The converter returns either a temporary path or a refusal text with failed set; a
            // thrown file error is turned into the access message.
            try {
                text = convertFirmwareFile(path, &failed);
            } catch (...) {
                failed = true;
                text =
                    "\n\nError. File may not not exists or you dont have permission to access "
                    "it.\n";
            }
            if (failed) return fail(text);
            // Only a deciphered path is handed to tempFile, so it is removed however the update
            // ends.
            tempFile.path = text;
            fileArgument = text;
            break;
        }
        case PackageKind::Calibration:
            // calibrationOption also produces the loader's file argument; its false return ends
            // the update without a message here.
            if (!calibrationOption(path, camera, serialNumber, windowMode, &fileArgument))
                return -1;
            isCalibration = true;
            break;
        case PackageKind::Unknown:
            // The camera is disconnected before the refusal is reported.
            camera.Disconnect();
            return fail("Error : Unsupported File Extension");
    }
    // Checked after deciphering, so a temporary path counts too; a path of 260 characters or more
    // fails.
    if (fileArgument.size() > kMaxFileArgument) {
        return fail(
            Format("\nError. The file path is longer than %zu characters.\n", kMaxFileArgument));
    }
    loaderArgs.push_back(fileArgument);

    if (outputOn) {
        report(isCalibration ? "\nLoading calibration file... please wait...\n"
                             : "\nLoading firmware... please wait...\n");
        // The console bar is used only with output on and no window; it is removed again once the
        // loader returns.
        if (!windowMode) progressCallback = consoleProgress;
    }
    // Cleared before the loader runs, so only a value set during this update counts in the
    // verdict.
    rebootUnsure = false;

    Korvex2::CameraInfo info;
    // The second query runs only when the first fails; if both fail, the driver check and the
    // update command are skipped and the update still goes on.
    if (camera.GetCameraInfo(&info) == 0 || camera.GetCameraInfo(&info) == 0) {
        if (std::strstr(InterfaceName(info.interfaceType), "1394") != nullptr &&
            !driverCompatible) {
            camera.Disconnect();
            return fail(bySerial
                            ? Format("Could not program camera serial = %u.\nPlease download the "
                                     "latest non-signed pro drivers and restart the "
                                     "application.\n",
                                     serialNumber)
                            : Format("Could not program camera node = %u.\nPlease download the "
                                     "latest non-signed pro drivers and restart the "
                                     "application.\n",
                                     node));
        }
        // A serial-port camera is told "update" to start its boot monitor before the loader
        // reaches it; one already in its monitor returns 0 at once.
        if (camera.Kind() == CameraKind::Serial && camera.SendUpdateCommand() != 0) {
            camera.Disconnect();
            return fail(Format("Monitor failed for camera at node = %u.\n", node));
        }
    }
    // The loader is given only words, not this connection, so the camera must be released first.
    if (camera.Disconnect() != 0) {
        return fail(Format("Could not disconnect camera at node = %u.\n", node));
    }

    SleepMs(waits_.beforeLoader);
    std::string message;
    int v;
    std::vector<char*> loaderArgv;
    // loaderArgv points into the strings of loaderArgs, which must not change until the loader
    // returns; the null entry ends the list like argv.
    for (auto& a : loaderArgs) loaderArgv.push_back(a.data());
    loaderArgv.push_back(nullptr);
    try {
        // A nonzero return and a throw both leave v nonzero: a throw sets -1, and a thrown const
        // char* text is shown in the message.
        v = loadFirmware(static_cast<int>(loaderArgs.size()), loaderArgv.data());
        if (v == 0) {
            if (outputOn) {
                message = bySerial ? Format("\nCamera (Serial Number = %u) successfully updated.",
                                            serialNumber)
                                   : std::string("\nCamera successfully updated");
            }
        } else {
            message = bySerial
                          ? Format(
                                "Update Error on camera serial number = %u :\nCamera failed to "
                                "start.\nThe device must be unplugged before attempting again.",
                                serialNumber)
                          : Format(
                                "Update Error on camera node = %u :\nCamera failed to start.\n"
                                "The device must be unplugged before attempting again.",
                                node);
        }
    } catch (const char* text) {
        v = -1;
        message = bySerial
                      ? Format(
                            "\nUpdate Error:\nThe following error occurred on camera serial number "
                            "= %u during the firmware update: \n%sThe device must be unplugged "
                            "before attempting again.",
                            serialNumber, text != nullptr ? text : "")
                      : Format(
                            "\nUpdate Error:\nThe following error occurred on camera node Id = %u "
                            "during the firmware update: \n%sThe device must be unplugged before "
                            "attempting again.",
                            node, text != nullptr ? text : "");
    } catch (...) {
        v = -1;
        message = bySerial ? Format(
                                 "Update Error on camera serial number = %u :\nUnknown firmware "
                                 "update error!.\nThe device must be unplugged before attempting "
                                 "again.",
                                 serialNumber)
                           : Format(
                                 "Update Error on camera node Id = %u :\nUnknown firmware update "
                                 "error!.\nThe device must be unplugged before attempting again.",
                                 node);
    }
    // The console bar is removed; a window's callback stays in place.
    if (!windowMode) progressCallback = nullptr;

    // The camera is found again by serial number when one is known (given, or read for the node),
    // otherwise by node, and its boot monitor is told to jump into its firmware; the write's
    // result is not used.
    if (v != 0) {
        // Start the camera's firmware through its boot monitor so it is usable again.
        Korvex2::NRVGuid again;
        if (bySerial) {
            // Lookups here ignore FORCE.
            lastResult = search_.getCameraFromSerialNumber(serialNumber, &again, false);
        } else if (nodeSerial != 0) {
            lastResult = search_.getCameraFromSerialNumber(nodeSerial, &again, false);
        } else {
            lastResult = search_.getCameraFromIndex(node, &again, nullptr, false);
        }
        if (lastResult == 0) {
            GeneralCamera restart;
            lastResult = restart.Connect(&again, false);
            if (lastResult == 0) {
                restart.WriteMonitorJump(0);
                restart.Disconnect();
            }
        }
    }

    bool found = false;
    // Waits pollRounds rounds of pollStep ms. Only an update by serial number looks for the
    // camera, so an update by node never sets found, and a successful update by node is always
    // reported as possibly needing a manual reboot.
    for (int round = 0; round < waits_.pollRounds; ++round) {
        int elapsed = round * waits_.pollStep;
        if (windowMode) {
            window_->showProgress("restart", 0, elapsed <= kLastEarlyRestartMs ? 98 : 99,
                                  static_cast<unsigned>(elapsed / kRestartMsPerPercent));
        } else {
            std::fputs(".", stdout);
            std::fflush(stdout);
        }
        // From rescanAfter ms on, each round rescans the bus before looking for the camera.
        if (bySerial && elapsed > waits_.rescanAfter) {
            search_.rescanBus();
            Korvex2::NRVGuid back;
            GeneralCamera returned;
            Korvex2::CameraInfo backInfo;
            if (search_.getCameraFromSerialNumber(serialNumber, &back, false) == 0 &&
                (lastResult = returned.Connect(&back, false)) == 0 &&
                (lastResult = returned.GetCameraInfo(&backInfo)) == 0) {
                // Memory channels are reset only after a successful update of a library camera,
                // and only when the clearMemChannel word or the window's option asks for it; a
                // GigE camera takes a second reset word.
                if (v == 0 && returned.Kind() != CameraKind::Serial &&
                    (clearMemChannels || (windowMode && eraseMemChannelsSelected))) {
                    bool restored = returned.WriteResetWord(kMemorySaveOffset) == 0;
                    if (restored && backInfo.interfaceType == Korvex2::InterfaceType::GigE) {
                        restored = returned.WriteResetWord(kGigEMemorySaveOffset) == 0;
                    }
                    if (!restored) message = "Warning : failed to restore default memory channels";
                }
                modelName = backInfo.modelName;
                returned.Disconnect();
                found = true;
                // Leaving here skips the round's sleep.
                break;
            }
        }
        SleepMs(waits_.pollStep);
    }

    if (v == 0) {
        // A success counts as a clean restart only when the camera came back and rebootUnsure
        // stayed false; otherwise the reboot message replaces any earlier one, including the
        // memory-channel warning.
        if (found && !rebootUnsure) {
            if (windowMode) window_->showProgress("Done.", 0, 100, 100);
        } else {
            if (windowMode) {
                window_->showProgress("Failed to reboot. This camera may need manual reboot.", 0,
                                      100, 100);
            }
            message =
                bySerial
                    ? Format(
                          "Camera (Serial Number = %u), successfully updated but may "
                          "need manual reboot.\n",
                          serialNumber)
                    : std::string("\nCamera successfully updated, but may need manual reboot.\n");
        }
        // Applies only after a successful update.
        SleepMs(waits_.verdictPause);
    }

    // Ends the line of dots on the console.
    if (!windowMode) report("\n");
    if (!message.empty()) {
        // A failure is reported on either face; on the console a success shows as the exit code
        // and the dots, and its text goes to the window's log only.
        if (v != 0 || windowMode) report(message);
    }
    // Returns 0 on success; otherwise the loader's nonzero result, or -1.
    return v;
}

}  // namespace kx2app
