// Serial-port camera stand-in: no serial-port camera can be connected on this platform.
#include "app/SerialCamera.h"

namespace kx2app {

bool SerialCamera::Connect(const Korvex2::NRVGuid&, bool) { return false; }
int SerialCamera::Disconnect() { return 0; }
int SerialCamera::GetSerialNumber(uint32_t* serialNumber) const {
    if (serialNumber != nullptr) *serialNumber = guid.value[1];
    return 0;
}
int SerialCamera::GetCameraInfo(Korvex2::CameraInfo*) const { return 4; }
int SerialCamera::SendUpdateCommand() { return 4; }

}  // namespace kx2app
