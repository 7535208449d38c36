// The updater's application object: its bus manager, the one message path shared by both faces,
// the command-line update driver and the calibration check. Lives on main's stack for the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/CameraSearch.h"
#include "app/GeneralCamera.h"
#include "app/WindowFace.h"
#include "library/camera/BusManager.h"

namespace kx2app {

// Process-wide state shared by the faces and the update driver.
extern std::string logText;  // the window's log; guarded by logMutex
extern std::mutex logMutex;
extern std::string lastConsoleAction;  // the last action consoleProgress printed
extern std::atomic<bool> driverCompatible;
extern std::atomic<bool> forceFind;
extern std::atomic<bool> quietMode;
extern std::atomic<bool> rebootUnsure;

// The console's progress callback: prints "\nAction : %s\n" whenever the action changes.
int consoleProgress(const char* action, unsigned id, unsigned globalPercent, unsigned localPercent);

// The waits of the update driver, in milliseconds. Settings may shorten them (tests do).
struct UpdateWaits {
    int beforeLoader = 50;
    int pollStep = 250;
    int pollRounds = 64;
    int rescanAfter = 8000;
    int verdictPause = 1000;
    // Why the settings file was refused, naming the file and the line or key; empty when every
    // setting is usable.
    std::string problem;
    static UpdateWaits FromSettings();
};

class VantrelGUICrossPlatform {
  public:
    static constexpr const char* kLoaderProgramName = "VantrelGUI2.exe";
    // Register offsets (IIDC) that the memory-channel reset word is written to.
    static constexpr uint32_t kMemorySaveOffset = 0x618;
    static constexpr uint32_t kGigEMemorySaveOffset = 0x1F3C;

    VantrelGUICrossPlatform();

    // Updates one camera as the command line asks; the result is the console's exit code.
    int updateCamera(int argc, char** argv);
    // The window face: runs the window until it is closed. 0 after the main loop, 1 when the UI
    // file cannot be loaded, -1 when it has no "mainWindow". Defined with the window (kx2_window).
    int runGui(int argc, char** argv);
    // Sends a message to the window's log or to the console, unchanged (never a format).
    void logMessage(const std::string& text, bool toWindow);
    // Writes "-M%x:TEXT:%s" for the camera's calibration address into *option.
    bool findCalibrationAddress(const std::string& path, std::string* option,
                                GeneralCamera& camera);
    // The calibration step: checks the file belongs to the camera and yields the loader option.
    bool calibrationOption(const std::string& path, GeneralCamera& camera, uint32_t serialNumber,
                           bool toWindow, std::string* option);

    Korvex2::BusManager& GetBusManager() { return busManager_; }
    CameraSearch& GetCameraSearch() { return search_; }
    // The running window, or null (console face, or before and after the window). Set and cleared
    // on the main thread while no update worker runs; "-GUI" is honoured only while it is set.
    void setWindowFace(WindowFace* face) { window_ = face; }
    int lastResult = 0;
    // The window's spherical-head box; the console face has none.
    bool headSelected = false;
    // The window's erase-memory-channels box, captured when Update is pressed.
    bool eraseMemChannelsSelected = false;

  private:
    Korvex2::BusManager busManager_;
    CameraSearch search_;
    UpdateWaits waits_;
    WindowFace* window_ = nullptr;
};

// True when the command line asks for the window face: no argument, or only "-FORCE_FIND".
bool wantsWindow(int argc, char** argv);
// Refuses to start over an unusable settings file: the message on standard output and, on the
// window face when a display can be opened, in a message box until it is closed (started from a
// desktop, the window face has no console to read it on). Returns the exit code, -1. Defined
// with the window (kx2_window).
int refuseSettings(int argc, char** argv, const std::string& problem);

// The driver-file version line for one driver, and whether that driver is compatible.
std::string checkDriverVersion(const std::string& fileName, const std::string& label,
                               bool* incompatible);
// The version lines of every maker driver file; clears driverCompatible when the IEEE-1394
// driver is too old.
std::string checkDriverVersions();
// True when the IEEE-1394 driver version is too old for this program.
bool Is1394DriverIncompatible(unsigned major, unsigned minor, unsigned build, unsigned revision);

}  // namespace kx2app
