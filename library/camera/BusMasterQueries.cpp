// The bus master's read operations over its camera and 1394 device lists, and the operations on
// one device through its interface: PHY registers, bus reset, and the request for a new pass.
#include "library/camera/BusMaster.h"

namespace Korvex2 {

static const char* const kErrorModule = "BusMaster";

namespace {

constexpr uint16_t kRegisterSpace = 0xFFFF;
// A GVCP camera's current IP address register.
constexpr uint32_t kCurrentIpAddressRegister = 0x24;

// The register holds the address with its first byte most significant; callers give it with
// its first byte least significant.
uint32_t SwapBytes(uint32_t value) {
    // Reverses byte order, for example 0x04030201 becomes 0x01020304.
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
           (value >> 24);
}

}  // namespace

// Initialization is checked before the pointer here. When both are wrong the caller gets
// NotInitialized, whereas the index queries report InvalidParameter first.
Error BusMaster::GetNumberOfCameras(uint32_t* pNumDevices) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!IsInitialized()) {
        return KX2_ERROR(ErrorType::NotInitialized, "Bus Manager Object not initialized.");
    }
    if (pNumDevices == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid number of devices parameter.");
    }
    *pNumDevices = static_cast<uint32_t>(cameraList_.size());
    return ErrorOk();
}

Error BusMaster::GetNumberOfDevices(uint32_t* pNumDevices) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!IsInitialized()) {
        return KX2_ERROR(ErrorType::NotInitialized, "Bus Manager Object not initialized.");
    }
    if (pNumDevices == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid number of devices parameter.");
    }
    *pNumDevices = static_cast<uint32_t>(deviceList_.size());
    return ErrorOk();
}

Error BusMaster::GetCameraFromIndex(uint32_t index, NRVGuid* pGuid) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid guid parameter.");
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    *pGuid = NRVGuid();
    const uint32_t count = static_cast<uint32_t>(cameraList_.size());
    if (index >= count) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid index parameter (%u/%u).", index,
                         count);
    }
    *pGuid = cameraList_[index]->guid;
    return ErrorOk();
}

Error BusMaster::GetDeviceFromIndex(uint32_t index, NRVGuid* pGuid) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid guid parameter.");
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    const uint32_t count = static_cast<uint32_t>(deviceList_.size());
    if (index >= count) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid index parameter (%u/%u).", index,
                         count);
    }
    *pGuid = deviceList_[index]->guid;
    return ErrorOk();
}

Error BusMaster::GetCameraFromSerialNumber(uint32_t serialNumber, NRVGuid* pGuid) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid guid parameter.");
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    *pGuid = NRVGuid();
    // The first camera in list order with this serial number wins. Failed is returned when none
    // matches.
    for (const auto& handle : cameraList_) {
        if (handle->serialNumber == serialNumber) {
            *pGuid = handle->guid;
            return ErrorOk();
        }
    }
    return KX2_ERROR(ErrorType::Failed, "Camera with specified serial number was not found.");
}

Error BusMaster::GetSerialNumberFromIndex(uint32_t index, uint32_t* pSerialNumber) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pSerialNumber == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid serial number parameter.");
    }
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    const uint32_t count = static_cast<uint32_t>(cameraList_.size());
    if (index >= count) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid index parameter (%u/%u).", index,
                         count);
    }
    *pSerialNumber = cameraList_[index]->serialNumber;
    return ErrorOk();
}

Error BusMaster::GetCameraFromIpAddress(uint32_t ipAddress, NRVGuid* pGuid) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid NRVGuid.");
    *pGuid = NRVGuid();
    // Converted once so each register value can be compared directly.
    const uint32_t wanted = SwapBytes(ipAddress);
    for (const auto& handle : cameraList_) {
        HardwareInterface* camera = handle->interface.get();
        // Cameras that speak only the native protocol report 1394 and are never found here.
        if (camera == nullptr || camera->GetInterfaceType() != InterfaceType::GigE) continue;
        uint32_t value = 0;
        if (camera->ReadQuadlet(kCurrentIpAddressRegister, kRegisterSpace, &value) !=
            HalStatus::kOk) {
            continue;
        }
        if (value == wanted) {
            *pGuid = handle->guid;
            return ErrorOk();
        }
    }
    return KX2_ERROR(ErrorType::NotFound, "Device with matching NRVGuid was not found.");
}

// Camera list first, then device list. The caller must hold apiMutex_, and the pointer is valid
// only while it does.
BusMasterHandle* BusMaster::FindHandle(const NRVGuid& guid) {
    for (HandleList* list : {&cameraList_, &deviceList_}) {
        for (auto& handle : *list) {
            if (handle->guid == guid) return handle.get();
        }
    }
    return nullptr;
}

Error BusMaster::GetInterfaceFromGuid(NRVGuid guid,
                                      std::shared_ptr<HardwareInterface>* pInterface) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    if (pInterface == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid interface address.");
    }
    // Cleared first, so every failure leaves the caller with an empty pointer.
    pInterface->reset();
    BusMasterHandle* handle = FindHandle(guid);
    if (handle == nullptr) {
        return KX2_ERROR(ErrorType::NotFound, "Camera not found with specified guid.");
    }
    if (!handle->interface) {
        return KX2_ERROR(ErrorType::NotFound, "Hardware interface to camera was NULL.");
    }
    *pInterface = handle->interface;
    return ErrorOk();
}

Error BusMaster::GetInterfaceTypeFromGuid(NRVGuid guid, InterfaceType* pInterfaceType) {
    if (pInterfaceType == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid interface type address.");
    }
    *pInterfaceType = InterfaceType::Unknown;
    std::shared_ptr<HardwareInterface> interface;
    // GetInterfaceFromGuid takes the API mutex itself, so this method and the PHY and reset
    // operations below must not be called with apiMutex_ held.
    const Error lookup = GetInterfaceFromGuid(guid, &interface);
    // NotFound is re-reported with its own message; any other failure passes through unchanged.
    if (lookup == ErrorType::NotFound) {
        return KX2_ERROR(ErrorType::NotFound, "Device with matching NRVGuid was not found.");
    }
    if (lookup != ErrorType::Ok) return lookup;
    *pInterfaceType = interface->GetInterfaceType();
    return ErrorOk();
}

Error BusMaster::ReadPhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                 uint32_t* pValue) {
    if (pValue == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    }
    std::shared_ptr<HardwareInterface> interface;
    const Error lookup = GetInterfaceFromGuid(guid, &interface);
    if (lookup != ErrorType::Ok) return lookup;
    // The hardware access runs with no lock held, so a slow PHY access does not hold up a pass or
    // other queries.
    const HALResult result = interface->ReadPhyRegister(page, port, address, pValue);
    if (result != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Unable to read phy register. Error 0x%x",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

Error BusMaster::WritePhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                  uint32_t value) {
    std::shared_ptr<HardwareInterface> interface;
    const Error lookup = GetInterfaceFromGuid(guid, &interface);
    if (lookup != ErrorType::Ok) return lookup;
    const HALResult result = interface->WritePhyRegister(page, port, address, value);
    // Mapped to NotImplemented here; ReadPhyRegister reports every failure as LowLevelFailure.
    if (result == HalStatus::kNotImplemented) {
        return KX2_ERROR(ErrorType::NotImplemented, "This function has not been implemented.");
    }
    if (result != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Unable to write phy register. Error 0x%x",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

Error BusMaster::FireBusReset(const NRVGuid* pGuid) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    std::shared_ptr<HardwareInterface> interface;
    const Error lookup = GetInterfaceFromGuid(*pGuid, &interface);
    if (lookup != ErrorType::Ok) return lookup;
    // No pass is requested here; the list changes only when the reset reaches the worker as a bus
    // event.
    const HALResult result = interface->FireBusReset();
    if (result != HalStatus::kOk) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Unable to fire bus reset. Error 0x%x",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

// Always Ok. The pass runs later on the worker, so the lists may be unchanged when this returns.
Error BusMaster::RescanBus() {
    RequestPass();
    return ErrorOk();
}

}  // namespace Korvex2
