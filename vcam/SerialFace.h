// The serial face of a virtual camera: a Camera Link camera on a pseudo-terminal. In normal
// operation it answers the text commands "did", "dvn", "dvm" and "dfv" at 9600 baud; "update"
// starts its boot monitor, which serves the line protocol ("R"/"W" with CRC-16, "X") at 115200
// from the camera model until a jump to 0 starts the camera's firmware again. Lines that arrive
// while the host's line speed is not the mode's are garbage to the camera and are ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcam/CameraModel.h"

namespace kx2vcam {

class SerialFace {
  public:
    enum class Fault {
        None,
        Silent,       // answers nothing at all
        WrongVendor,  // "dvn" names another company
        MonitorOnly,  // runs its boot monitor and never the text commands
    };
    struct Options {
        std::string firmwareVersion = "2.1.0";
        Fault fault = Fault::None;
    };

    // The camera (with its boot monitor installed) must outlive the face.
    SerialFace(CameraModel& camera, Options options);
    ~SerialFace();
    SerialFace(const SerialFace&) = delete;
    SerialFace& operator=(const SerialFace&) = delete;

    // Creates the pseudo-terminal and starts answering; false with a message on failure.
    bool Start(std::string* error);
    // Stops answering and removes the link made by LinkAs (also done by the destructor).
    void Stop();
    // The terminal the host opens.
    const std::string& DevicePath() const { return devicePath_; }
    // Makes `path` a symbolic link to the terminal (a COM port under the host's ComPortDir).
    bool LinkAs(const std::string& path, std::string* error);

    bool InMonitorMode();
    void SetFault(Fault fault);
    // Monitor replies: the next `count` are not sent, or carry a damaged CRC.
    void DropNextReplies(int count);
    void CorruptNextCrcs(int count);

    // Text commands received in text mode, in order.
    std::vector<std::string> TextCommands();
    // Lines that arrived at a line speed the current mode does not use.
    int LinesAtWrongSpeed();

  private:
    void Run();
    void HandleLine(const std::string& line);
    void HandleText(const std::string& line);
    void HandleMonitor(const std::string& line);
    void Reply(const std::string& text);
    // False when the camera, restarting, stays silent longer than a restart takes.
    bool WaitUntilAnswering();
    Access Transfer(bool write, uint16_t space, uint32_t address, uint8_t* bytes, uint32_t length);
    uint32_t LineSpeed();

    CameraModel& camera_;
    Options options_;
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees the line hang up
    int wake_ = -1;   // eventfd that ends Run
    std::string devicePath_;
    std::string linkPath_;
    std::thread thread_;

    std::mutex mutex_;  // guards the mode, the faults and the records below
    bool monitorMode_ = false;
    Fault fault_ = Fault::None;
    int dropReplies_ = 0;
    int corruptCrcs_ = 0;
    std::vector<std::string> textCommands_;
    int wrongSpeedLines_ = 0;
};

}  // namespace kx2vcam
