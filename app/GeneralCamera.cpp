// Library and serial-port cameras behind one set of update operations.
#include "app/GeneralCamera.h"

#include "library/foundation/CameraConstants.h"

namespace kx2app {

using Korvex2::Error;
using Korvex2::ErrorType;

namespace {
// The library's error type is reported as its enum value, and the callers here treat 0 as success.
int Code(const Error& e) { return static_cast<int>(e.GetType()); }

template <typename Call>
int WithRetries(Call call) {
    int result = AppResult::kNotConnected;
    for (int i = 0; i < GeneralCamera::kRegisterAttempts; ++i) {
        result = Code(call());
        if (result == 0) break;
    }
    return result;
}
}  // namespace

// Only a serial-port camera is disconnected here; the library camera is left as it is.
GeneralCamera::~GeneralCamera() {
    if (kind_ == CameraKind::Serial) serial_.Disconnect();
}

int GeneralCamera::Connect(const Korvex2::NRVGuid* guid, bool probeMonitor) {
    // A null identifier is refused before anything is disconnected, so an existing connection
    // stays up.
    if (guid == nullptr) return AppResult::kMissingIdentifier;
    if (kind_ != CameraKind::None) Disconnect();
    // Word 2 of the identifier picks the backend; on either failure kind_ stays None, since any
    // earlier connection was dropped above.
    if (IsSerialCameraGuid(*guid)) {
        // The serial camera's own failure codes (1 or 7) are all reported as kNotConnected.
        if (serial_.Connect(guid, probeMonitor) != 0) return AppResult::kNotConnected;
        kind_ = CameraKind::Serial;
        return AppResult::kOk;
    }
    if (camera_.Connect(guid) != ErrorType::Ok) return AppResult::kNotConnected;
    kind_ = CameraKind::Library;
    return AppResult::kOk;
}

bool GeneralCamera::IsConnected() {
    bool connected = false;
    if (kind_ == CameraKind::Library) connected = camera_.IsConnected();
    if (kind_ == CameraKind::Serial) connected = serial_.IsOpen();
    // A lost link resets kind_, so the next calls return kNotConnected instead of reaching a
    // camera that is gone.
    if (!connected) kind_ = CameraKind::None;
    return connected;
}

int GeneralCamera::Disconnect() {
    int result = AppResult::kNotConnected;
    if (kind_ == CameraKind::Library) result = Code(camera_.Disconnect());
    if (kind_ == CameraKind::Serial) result = serial_.Disconnect();
    // kind_ is cleared even when the backend's disconnect fails; with nothing connected the result
    // is kNotConnected.
    kind_ = CameraKind::None;
    return result;
}

int GeneralCamera::GetCameraInfo(Korvex2::CameraInfo* info) {
    if (kind_ == CameraKind::Library) return Code(camera_.GetCameraInfo(info));
    if (kind_ == CameraKind::Serial) return serial_.GetCameraInfo(info);
    return AppResult::kNotConnected;
}

int GeneralCamera::GetSerialNumber(uint32_t* serialNumber) {
    if (kind_ == CameraKind::Library) {
        Korvex2::CameraInfo info;
        int result = Code(camera_.GetCameraInfo(&info));
        // The serial number comes from a full camera-info read; with a null pointer the read's
        // code is still returned.
        if (result == 0 && serialNumber != nullptr) *serialNumber = info.serialNumber;
        return result;
    }
    if (kind_ == CameraKind::Serial) return serial_.GetSerialNumber(serialNumber);
    return AppResult::kNotConnected;
}

int GeneralCamera::SendUpdateCommand() {
    // Only serial-port cameras take the text "update" command.
    if (kind_ == CameraKind::Library) return AppResult::kNotSupported;
    if (kind_ == CameraKind::Serial) return serial_.SendUpdateCommand();
    return AppResult::kNotConnected;
}

int GeneralCamera::ReadRegister(uint32_t address, uint32_t* value) {
    // Register access exists only for library cameras, so a connected serial camera gets
    // kNotSupported rather than kNotConnected.
    if (kind_ == CameraKind::Serial) return AppResult::kNotSupported;
    if (kind_ != CameraKind::Library) return AppResult::kNotConnected;
    return WithRetries([&] { return camera_.ReadRegisterBlock(0xFFFF, address, value, 1); });
}

int GeneralCamera::WriteMonitorJump(uint32_t value) {
    if (kind_ == CameraKind::Serial) return AppResult::kNotSupported;
    if (kind_ != CameraKind::Library) return AppResult::kNotConnected;
    // The lambda captures the by-value parameter by reference, so every attempt writes from the
    // same stack word.
    return WithRetries(
        [&] { return camera_.WriteRegisterBlock(0xFFFF, kMonitorJumpRegister, &value, 1); });
}

int GeneralCamera::WriteResetWord(uint32_t registerOffset) {
    if (kind_ == CameraKind::Serial) return AppResult::kNotSupported;
    if (kind_ != CameraKind::Library) return AppResult::kNotConnected;
    return WithRetries(
        [&] { return camera_.WriteRegister(registerOffset, kx2shared::kMonitorArmedWord, false); });
}

}  // namespace kx2app
