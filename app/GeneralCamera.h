// One camera as the updater sees it: a library camera (1394, USB, GigE) or a serial-port camera
// reached over a COM port. Hides the difference for the few operations the update needs.
// Each instance is used by one thread.
#pragma once

#include <cstdint>

#include "app/SerialCamera.h"
#include "library/blocks/CameraInfo.h"
#include "library/camera/Camera.h"

namespace kx2app {

// Result codes of the application's camera operations, besides the library's error types.
namespace AppResult {
constexpr int kOk = 0;
constexpr int kNotSupported = 2;
constexpr int kNotConnected = 4;
constexpr int kMissingIdentifier = 7;
constexpr int kNotFound = 12;
constexpr int kRegisterReadFailed = 28;
constexpr int kPortWriteFailed = 29;
}  // namespace AppResult

enum class CameraKind { None = 0, Library = 1, Serial = 2 };

// The identifier of a serial-port camera: {COM port, serial number, 2, 9600}.
constexpr uint32_t kSerialCameraMark = 2;
constexpr uint32_t kSerialCameraBaud = 9600;
inline bool IsSerialCameraGuid(const Korvex2::NRVGuid& guid) {
    return guid.value[2] == kSerialCameraMark;
}

class GeneralCamera {
  public:
    // The boot monitor's jump register: writing 0 makes the camera start its firmware.
    static constexpr uint32_t kMonitorJumpRegister = 0xF3000060;
    // Library register calls are tried this many times before giving up.
    static constexpr int kRegisterAttempts = 3;

    GeneralCamera() = default;
    // Closes a serial-port camera's port too, so an early return never leaves it locked.
    virtual ~GeneralCamera();
    GeneralCamera(const GeneralCamera&) = delete;
    GeneralCamera& operator=(const GeneralCamera&) = delete;

    // Connecting an object that is already connected disconnects it first.
    int Connect(const Korvex2::NRVGuid* guid, bool probeMonitor);
    virtual bool IsConnected();
    int Disconnect();
    int GetCameraInfo(Korvex2::CameraInfo* info);
    int GetSerialNumber(uint32_t* serialNumber);
    int SendUpdateCommand();
    int ReadRegister(uint32_t address, uint32_t* value);
    int WriteMonitorJump(uint32_t value);
    int WriteResetWord(uint32_t registerOffset);

    CameraKind Kind() const { return kind_; }
    const SerialCamera& Serial() const { return serial_; }

  private:
    CameraKind kind_ = CameraKind::None;
    Korvex2::Camera camera_;
    SerialCamera serial_;
};

}  // namespace kx2app
