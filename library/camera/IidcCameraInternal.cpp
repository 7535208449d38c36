// IIDC camera connect and disconnect: finds the camera's interface through the bus master,
// attaches it to the blocks with the camera's register bases, records the bus generation,
// takes and releases GigE control and sets a 1394 camera's stream speed.
#include "library/camera/IidcCameraInternal.h"

#include <new>

#include "library/camera/BusMaster.h"
#include "library/foundation/GvcpRegisterAccess.h"
#include "library/foundation/IEEE1394Interface.h"

namespace Korvex2 {

static const char* const kErrorModule = "IidcCameraInternal";

namespace {

constexpr uint32_t kNameLength = 512;

// One counted reference to the bus master for the length of a Connect. Holds none when the bus
// master could not be created.
class BusMasterReference {
  public:
    BusMasterReference() {
        try {
            busMaster_ = Singleton<BusMaster>::AcquireInstance();
        } catch (const std::bad_alloc&) {
            busMaster_ = nullptr;
        }
    }
    ~BusMasterReference() {
        if (busMaster_ != nullptr) Singleton<BusMaster>::ReleaseInstance();
    }
    BusMasterReference(const BusMasterReference&) = delete;
    BusMasterReference& operator=(const BusMasterReference&) = delete;

    BusMaster* operator->() const { return busMaster_; }
    explicit operator bool() const { return busMaster_ != nullptr; }

  private:
    BusMaster* busMaster_ = nullptr;
};

// What the configuration query tells Connect about a camera.
struct CameraIdentity {
    uint32_t commandRegisterOffset = 0;
    uint32_t serialNumber = 0;
};

HALResult QueryIdentity(HardwareInterface* interface, CameraIdentity* identity) {
    char vendorName[kNameLength] = {};
    char modelName[kNameLength] = {};
    uint32_t vendorLength = kNameLength;
    uint32_t modelLength = kNameLength;
    uint32_t secondValue = 0;
    return interface->GetConfigInfo(&identity->commandRegisterOffset, &secondValue,
                                    &identity->serialNumber, vendorName, modelName, &vendorLength,
                                    &modelLength);
}

}  // namespace

IidcCameraInternal::~IidcCameraInternal() { Disconnect(); }

uint32_t IidcCameraInternal::IsoSpeedValue(BusSpeed speed, uint32_t read) {
    using namespace IsoSpeedRegister;
    uint32_t value = read & kSpeedFieldsMask;
    switch (speed) {
        case BusSpeed::S200:
        case BusSpeed::S400: {
            // The legacy layout: the code in both fields, as the camera expects below S800.
            const uint32_t code = speed == BusSpeed::S200 ? 1 : 2;
            return value | (code << kLegacyShift) | code;
        }
        case BusSpeed::S800:
        case BusSpeed::S1600:
        case BusSpeed::S3200: {
            // Only the 1394b layout can say S800 and faster; the legacy field would read as a
            // slower speed.
            HALSpeed code = HALSpeed::S100;
            BusSpeedToHalSpeed(speed, &code);
            return value | kOperationModeB | static_cast<uint32_t>(code);
        }
        default:
            return value;
    }
}

Error IidcCameraInternal::Connect(const NRVGuid* pGuid) {
    // Changing cameras must stop the old stream and release the old camera's GigE control.
    if (IsConnected()) Disconnect();

    BusMasterReference busMaster;
    if (!busMaster) {
        return KX2_ERROR(ErrorType::BusManagerConnectFailed,
                         "Failed to connect to the Bus Manager object.");
    }
    Error error = busMaster->Initialize();
    if (error != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::InitFailed, error,
                               "Failed to initialize Bus Manager object.");
    }

    NRVGuid guid;
    if (pGuid != nullptr) {
        guid = *pGuid;
    } else {
        error = busMaster->GetCameraFromIndex(0, &guid);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::BusMasterFailed, error,
                                   "Failed to retrieve NRVGuid of the first camera.");
        }
    }

    // The generation must be read before the interface that gets attached is fetched: a
    // removal after the read then moves the count and the next check fails, where a removal
    // between fetch and read would leave the object checking fine against a dead interface.
    // The serial number that keys the count comes from the camera, so the interface is fetched
    // once to learn it and again after the read; when the two fetches differ the camera left
    // and came back in between, and the lookup starts over with the new interface.
    std::shared_ptr<HardwareInterface> interface;
    CameraIdentity identity;
    int32_t generation = 0;
    bool settled = false;
    for (int lookup = 0; lookup <= kConnectLookups && !settled; ++lookup) {
        std::shared_ptr<HardwareInterface> found;
        error = busMaster->GetInterfaceFromGuid(guid, &found);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::BusMasterFailed, error,
                                   "Failed to retrieve interface to the specified camera.");
        }
        if (!found) {
            return KX2_ERROR(ErrorType::BusMasterFailed,
                             "Failed to retrieve interface to the specified camera.");
        }
        if (found == interface) {
            settled = true;
            break;
        }
        interface = std::move(found);
        const HALResult result = QueryIdentity(interface.get(), &identity);
        if (result != HalStatus::kOk) {
            return KX2_ERROR(
                ErrorType::LowLevelFailure,
                "Could not retrieve configuration information from the camera. Error: 0x%x.",
                static_cast<unsigned>(result));
        }
        generation = busMaster->GetGeneration(identity.serialNumber);
    }
    if (!settled) {
        return KX2_ERROR(ErrorType::BusMasterFailed,
                         "Failed to retrieve interface to the specified camera.");
    }

    registerSpaceBase_ = kRegisterSpaceBase;
    commandRegisterBase_ = kRegisterSpaceBase + identity.commandRegisterOffset;
    error = AttachInterface(interface, commandRegisterBase_, registerSpaceBase_);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);

    TakeGigEControl(interface);

    SetGeneration(generation);
    serialNumber_.store(identity.serialNumber);
    connected_.store(true);

    // A camera whose information cannot be read, or only in part, is still connected.
    info_->GetCameraInfo(&cameraInfo_);
    WriteIsoSpeed(interface);
    return ErrorOk();
}

void IidcCameraInternal::TakeGigEControl(const std::shared_ptr<HardwareInterface>& interface) {
    gigEControlRequested_ = false;
    auto* gvcp = dynamic_cast<GvcpRegisterAccess*>(interface.get());
    if (gvcp == nullptr || interface->GetInterfaceType() != InterfaceType::GigE) return;
    // Asked once; a camera that refuses control still connects. The request is remembered
    // whatever the answer, since a lost acknowledgement may hide a grant.
    gigEControlRequested_ = true;
    gvcp->WriteGVCPRegister(GvcpControl::kPrivilegeRegister, GvcpControl::kControlAccess);
}

void IidcCameraInternal::WriteIsoSpeed(const std::shared_ptr<HardwareInterface>& interface) {
    if (dynamic_cast<IEEE1394Interface*>(interface.get()) == nullptr ||
        interface->GetInterfaceType() != InterfaceType::Ieee1394) {
        return;
    }
    const uint32_t address = commandRegisterBase_ + IsoSpeedRegister::kOffset;
    uint32_t read = 0;
    if (interface->ReadQuadlet(address, IOBase::kRegisterSpace, &read) != HalStatus::kOk) return;
    interface->WriteQuadlet(address, IOBase::kRegisterSpace,
                            IsoSpeedValue(cameraInfo_.maximumBusSpeed, read), false);
}

Error IidcCameraInternal::Disconnect() {
    // One turn spans the stop, the release of GigE control and the detach, so no start slips in
    // between; the callbacks are waited for only once the turn is given back.
    return iso_->InTurnThenDrain([this](const Iso::Turn& turn) { return DisconnectInTurn(turn); });
}

Error IidcCameraInternal::DisconnectInTurn(const Iso::Turn& turn) {
    if (!IsConnected()) {
        return KX2_ERROR(ErrorType::NotConnected, "Camera object is not connected to a camera.");
    }
    // Stops the stream block whatever the check says.
    Error error = StopCaptureInTurn(turn);
    if (error != ErrorType::Ok && error != ErrorType::IsochNotStarted) {
        // The interface stays attached: after a bus event the bus master may already have
        // released it.
        connected_.store(false);
        return KX2_ERROR_PASS(error);
    }
    if (gigEControlRequested_) {
        ioBase_->WriteGVCPRegister(GvcpControl::kPrivilegeRegister, GvcpControl::kRelease);
        gigEControlRequested_ = false;
    }
    error = DetachInterface();
    if (error != ErrorType::Ok) {
        connected_.store(false);
        return KX2_ERROR_PASS(error);
    }
    connected_.store(false);
    serialNumber_.store(0);
    cameraInfo_ = CameraInfo();
    return ErrorOk();
}

}  // namespace Korvex2
