// BusManager: argument checks, the attach check, and the mapping of the bus master's results.
#include "library/camera/BusManager.h"

#include "library/camera/BusMaster.h"

namespace Korvex2 {

static const char* const kErrorModule = "BusManager";

// attached is true only while busMaster holds the reference taken in the constructor; the
// destructor releases that reference once.
struct BusManager::Impl {
    bool attached = false;
    BusMaster* busMaster = nullptr;  // one reference held while attached
};

namespace {

// Each forwarding operation returns this when the manager is unattached, but only after its own
// argument check has passed.
Error InvalidBusManager() {
    return KX2_ERROR(ErrorType::InvalidBusManager, "Invalid Bus Manager object.");
}

// The bus master's failure under a type-19 error of our own.
Error Wrapped(const Error& result, const char* text) {
    // Ok passes through unchanged; any other result is reported under BusMasterFailed with the
    // given text, keeping the bus master's error as its cause.
    if (result == ErrorType::Ok) return ErrorOk();
    return KX2_ERROR_CAUSE(ErrorType::BusMasterFailed, result, "%s", text);
}

// The bus master's failure with its own type and text, as cause.
Error SameType(const Error& result) {
    // Ok passes through; any other result keeps the bus master's own type and text.
    if (result == ErrorType::Ok) return ErrorOk();
    return KX2_ERROR_PASS(result);
}

}  // namespace

// The reference is taken before Initialize, so a start failure must give it back at once;
// otherwise an unattached manager would keep the bus master alive with nothing to release it.
BusManager::BusManager() : impl_(std::make_unique<Impl>()) {
    BusMaster* master = BusMaster::AcquireInstance();
    impl_->busMaster = master;
    if (master->Initialize() == ErrorType::Ok) {
        impl_->attached = true;
    } else {
        impl_->busMaster = nullptr;
        BusMaster::ReleaseInstance();
    }
}

// Releases only when attached: a failed constructor has already released, so each AcquireInstance
// is matched by exactly one ReleaseInstance.
BusManager::~BusManager() {
    if (impl_ && impl_->attached) {
        impl_->attached = false;
        impl_->busMaster = nullptr;
        BusMaster::ReleaseInstance();
    }
}

// Placed after the argument checks, so FireBusReset(nullptr) on an unattached manager answers
// InvalidParameter rather than InvalidBusManager.
#define KX2_REQUIRE_ATTACHED()                                           \
    do {                                                                 \
        if (!impl_ || !impl_->attached || impl_->busMaster == nullptr) { \
            return InvalidBusManager();                                  \
        }                                                                \
    } while (0)

Error BusManager::FireBusReset(const NRVGuid* pGuid) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    KX2_REQUIRE_ATTACHED();
    // The bus master's error comes back with its own type, not wrapped.
    return SameType(impl_->busMaster->FireBusReset(pGuid));
}

Error BusManager::GetNumberOfCameras(uint32_t* pNumDevices) {
    if (pNumDevices == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pNumDevices.");
    }
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->GetNumberOfCameras(pNumDevices),
                   "Failed to get the number of cameras.");
}

Error BusManager::GetCameraFromIpAddress(uint32_t ipAddress, NRVGuid* pGuid) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->GetCameraFromIpAddress(ipAddress, pGuid),
                   "Failed to get the camera from the IP address.");
}

Error BusManager::GetCameraFromIndex(uint32_t index, NRVGuid* pGuid) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->GetCameraFromIndex(index, pGuid),
                   "Failed to get the camera from the index.");
}

Error BusManager::GetCameraFromSerialNumber(uint32_t serialNumber, NRVGuid* pGuid) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->GetCameraFromSerialNumber(serialNumber, pGuid),
                   "Failed to get the camera from the serial number.");
}

Error BusManager::GetSerialNumberFromIndex(uint32_t index, uint32_t* pSerialNumber) {
    if (pSerialNumber == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pSerialNumber.");
    }
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->GetSerialNumberFromIndex(index, pSerialNumber),
                   "Failed to get the serial number from the index.");
}

// The guid is passed by value after the null check; pInterfaceType is handed on unchecked, for the
// bus master to judge.
Error BusManager::GetInterfaceTypeFromGuid(const NRVGuid* pGuid, InterfaceType* pInterfaceType) {
    if (pGuid == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid pGuid.");
    KX2_REQUIRE_ATTACHED();
    return SameType(impl_->busMaster->GetInterfaceTypeFromGuid(*pGuid, pInterfaceType));
}

// No argument check and no wrapping: the pointer and the bus master's result pass through as they
// are.
Error BusManager::GetNumberOfDevices(uint32_t* pNumDevices) {
    KX2_REQUIRE_ATTACHED();
    return impl_->busMaster->GetNumberOfDevices(pNumDevices);
}

Error BusManager::GetDeviceFromIndex(uint32_t index, NRVGuid* pGuid) {
    KX2_REQUIRE_ATTACHED();
    return impl_->busMaster->GetDeviceFromIndex(index, pGuid);
}

// page, port and address reach the bus master unchecked; their ranges are its to enforce.
Error BusManager::ReadPhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                  uint32_t* pValue) {
    KX2_REQUIRE_ATTACHED();
    return impl_->busMaster->ReadPhyRegister(guid, page, port, address, pValue);
}

Error BusManager::WritePhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                                   uint32_t value) {
    KX2_REQUIRE_ATTACHED();
    return impl_->busMaster->WritePhyRegister(guid, page, port, address, value);
}

Error BusManager::GetTopology(TopologyNode* pNode) {
    KX2_REQUIRE_ATTACHED();
    return SameType(impl_->busMaster->GetTopology(pNode));
}

// The function is checked before attachment but the type only after it, so an unattached manager
// given a bad type answers InvalidBusManager. The bus master itself also rejects a null
// pCallbackHandle.
Error BusManager::RegisterCallback(BusEventCallback busEventCallback, BusEventType callbackType,
                                   void* pCallbackData, CallbackHandle* pCallbackHandle) {
    if (busEventCallback == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid busEventCallback.");
    }
    KX2_REQUIRE_ATTACHED();
    if (callbackType != BusEventType::BusReset && callbackType != BusEventType::Arrival &&
        callbackType != BusEventType::Removal) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callback type specified.");
    }
    return Wrapped(impl_->busMaster->RegisterCallback(busEventCallback, callbackType, pCallbackData,
                                                      pCallbackHandle),
                   "Failed to register callback.");
}

// The handle is the entry's address; the bus master searches all three lists for it. This may
// block until a call under way returns, except when the callback unregisters itself on its own
// thread.
Error BusManager::UnregisterCallback(CallbackHandle callbackHandle) {
    if (callbackHandle == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callbackHandle.");
    }
    KX2_REQUIRE_ATTACHED();
    return Wrapped(impl_->busMaster->UnregisterCallback(callbackHandle),
                   "Failed to unregister callback.");
}

// Only asks the bus master for a pass and returns its result unchanged; the cameras found appear
// in later queries once the worker's pass has run.
Error BusManager::RescanBus() {
    KX2_REQUIRE_ATTACHED();
    return impl_->busMaster->RescanBus();
}

#undef KX2_REQUIRE_ATTACHED

}  // namespace Korvex2
