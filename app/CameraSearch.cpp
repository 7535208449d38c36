// Camera search over the bus manager and the COM ports.
#include "app/CameraSearch.h"

#include "app/GeneralCamera.h"

namespace kx2app {

using Korvex2::ErrorType;
using Korvex2::NRVGuid;

bool CameraSearch::ProbeComPort(uint32_t port, NRVGuid* guid, bool probeMonitor) {
    // The identifier is built from a copy of *guid, so fields other than 0, 2 and 3 carry over
    // from the caller's value.
    GeneralCamera probe;
    NRVGuid id = *guid;
    id.value[0] = port;
    id.value[2] = kSerialCameraMark;
    id.value[3] = kSerialCameraBaud;
    uint32_t serial = 0;
    if (probe.Connect(&id, probeMonitor) == 0 && probe.GetSerialNumber(&serial) == 0) {
        // Field 1 takes the serial number the camera reported; getCameraFromIndex and
        // scanComPortsBySerial read it back from there.
        id.value[1] = serial;
        *guid = id;
        probe.Disconnect();
        return true;
    }
    *guid = NRVGuid();
    return false;
}

int CameraSearch::getCameraFromIndex(uint32_t index, NRVGuid* guid, uint32_t* resumeHint,
                                     bool probeMonitor, uint32_t* serialNumber) {
    if (guid == nullptr) return AppResult::kMissingIdentifier;
    uint32_t count = 0;
    // A failed count is taken as zero library cameras, so the whole index then counts COM-port
    // cameras.
    if (busManager_.GetNumberOfCameras(&count) != ErrorType::Ok) count = 0;
    uint32_t serial = 0;
    // A library camera is found in two steps: index to serial number, then serial number to
    // identifier.
    if (busManager_.GetSerialNumberFromIndex(index, &serial) == ErrorType::Ok &&
        busManager_.GetCameraFromSerialNumber(serial, guid) == ErrorType::Ok) {
        if (serialNumber != nullptr) *serialNumber = serial;
        return AppResult::kOk;
    }
    // Unsigned on purpose: an index below the library count whose lookup failed finds nothing.
    if (scanComPortsByIndex(index - count, guid, resumeHint, probeMonitor) != 0) {
        return AppResult::kNotFound;
    }
    if (serialNumber != nullptr) *serialNumber = guid->value[1];
    return AppResult::kOk;
}

int CameraSearch::getCameraFromSerialNumber(uint32_t serialNumber, NRVGuid* guid,
                                            bool probeMonitor) {
    if (guid == nullptr) return AppResult::kMissingIdentifier;
    if (busManager_.GetCameraFromSerialNumber(serialNumber, guid) == ErrorType::Ok) {
        return AppResult::kOk;
    }
    // The library is asked first; COM ports are probed only when it does not know the serial
    // number.
    return scanComPortsBySerial(serialNumber, guid, probeMonitor) == 0 ? AppResult::kOk
                                                                       : AppResult::kNotFound;
}

int CameraSearch::rescanBus() { return static_cast<int>(busManager_.RescanBus().GetType()); }

int CameraSearch::scanComPortsBySerial(uint32_t serialNumber, NRVGuid* guid, bool probeMonitor) {
    if (guid == nullptr) return AppResult::kMissingIdentifier;
    for (uint32_t port = 0; port < kComPortCount; ++port) {
        if (ProbeComPort(port, guid, probeMonitor)) {
            // A camera with another serial number is cleared and the scan goes on, so the lowest
            // matching port wins.
            if (guid->value[1] == serialNumber) return AppResult::kOk;
            *guid = NRVGuid();
        }
    }
    return AppResult::kNotFound;
}

int CameraSearch::scanComPortsByIndex(uint32_t n, NRVGuid* guid, uint32_t* resumeHint,
                                      bool probeMonitor) {
    if (guid == nullptr) return AppResult::kMissingIdentifier;
    uint32_t start = resumeHint != nullptr ? *resumeHint : 0;
    for (uint32_t port = start; port < kComPortCount; ++port) {
        if (!ProbeComPort(port, guid, probeMonitor)) continue;
        // With a resume hint, n is ignored: the first answering port at or after *resumeHint is
        // returned and the hint moves past it, so repeated calls walk the ports one camera at a
        // time.
        if (resumeHint != nullptr) {
            *resumeHint = port + 1;
            return AppResult::kOk;
        }
        // Without a hint, n counts answering ports from zero: if ports 3 and 7 answer, n of 1
        // skips port 3 and returns port 7.
        if (n == 0) return AppResult::kOk;
        *guid = NRVGuid();
        --n;
    }
    return AppResult::kNotFound;
}

}  // namespace kx2app
