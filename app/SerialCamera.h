// A camera reached over a COM port: proves it is one of the maker's cameras with its text
// commands at 9600 baud, reads its identity, starts its boot monitor with "update", and can find
// a camera that already runs its boot monitor. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/CSerialPort.h"
#include "app/link/BootMonitorLink.h"
#include "library/blocks/CameraInfo.h"
#include "library/foundation/Types.h"

namespace kx2app {

// Pauses and poll budgets of the text protocol; tests may change them.
struct SerialCameraTimings {
    unsigned pollPauseMs = 1;      // after a poll that brought nothing
    unsigned quietPauseMs = 16;    // between the empty reads that end a reply
    unsigned closeRetryMs = 600;   // before a failed close of the monitor port is tried again
    unsigned firstBytePolls = 20;  // polls (after the first) a reply may take to begin
    unsigned replyPolls = 60;      // polls (after the first) a begun reply may take in all
};
SerialCameraTimings& serialCameraTimings();

class SerialCamera {
  public:
    static constexpr size_t kReplySize = 1024;
    static constexpr uint32_t kMonitorSerialRegister = 0xF0000410;
    // COM ports the monitor probe may reach (the link's port numbers).
    static constexpr uint32_t kMaxMonitorPort = 63;

    SerialCamera() = default;
    // Closes whatever is still open.
    ~SerialCamera();
    SerialCamera(const SerialCamera&) = delete;
    SerialCamera& operator=(const SerialCamera&) = delete;

    // 7 without identifier, 1 when no camera answers, 0 connected (text-command or monitor mode).
    int Connect(const Korvex2::NRVGuid* identifier, bool probeMonitor);
    int Disconnect();
    int GetSerialNumber(uint32_t* serialNumber) const;
    int GetCameraInfo(Korvex2::CameraInfo* info);
    int SendUpdateCommand();
    int ReadMonitorSerialNumber(uint32_t* serialNumber);
    // `reply` holds kReplySize bytes.
    bool SendCommand(const char* command, char* reply);
    bool ReadReply(char* reply);

    bool IsOpen() const { return port_ != nullptr || monitorLink_ != nullptr; }
    bool InMonitorMode() const { return monitorLink_ != nullptr; }

    // The identifier words {COM port, serial number, 2, baud rate}; zero while closed.
    uint32_t comPort = 0;
    uint32_t serialNumber = 0;
    uint32_t kind = 0;
    uint32_t baudRate = 0;

  private:
    bool SendLine(const char* command);
    void Fill(const Korvex2::NRVGuid& identifier, uint32_t serial);

    std::unique_ptr<CSerialPort> port_;            // text-command mode
    kx2link::LinkContext* monitorLink_ = nullptr;  // monitor mode; the record is the link's
};

}  // namespace kx2app
