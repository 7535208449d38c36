// Register access base: connection check, quadlet and block access, speed, GVCP access.
#include "library/foundation/IOBase.h"

#include <limits>

#include "library/foundation/GvcpRegisterAccess.h"

namespace Korvex2 {

static const char* const kErrorModule = "IOBase";

// Detaching on destruction drops this block's reference, so the interface outlives the block only
// while other holders or in-flight accesses still keep their own copies.
IOBase::~IOBase() { DetachInterface(); }

void IOBase::AttachInterface(std::shared_ptr<HardwareInterface> interface, uint32_t registerBase,
                             uint32_t csrBase) {
    // The interface and both bases change together under the mutex, so Connect never sees a new
    // interface with old bases; attaching again simply replaces the earlier attachment.
    std::lock_guard<std::mutex> lock(mutex_);
    interface_ = std::move(interface);
    registerBase_ = registerBase;
    csrBase_ = csrBase;
}

void IOBase::DetachInterface() {
    std::shared_ptr<HardwareInterface> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping moves the reference into released and leaves interface_ null, so every later
        // access fails in Connect with NotConnected until the next AttachInterface.
        released.swap(interface_);
        registerBase_ = kUnsetBase;
        csrBase_ = kUnsetBase;
    }
    // The last reference may go here, outside the mutex.
}

std::shared_ptr<HardwareInterface> IOBase::GetInterface() {
    std::lock_guard<std::mutex> lock(mutex_);
    return interface_;
}

uint32_t IOBase::GetRegisterBase() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registerBase_;
}

uint32_t IOBase::GetCsrBase() {
    std::lock_guard<std::mutex> lock(mutex_);
    return csrBase_;
}

// Checks and snapshots in one critical section: a null interface gives NotConnected, either base
// still at kUnsetBase gives InvalidParameter, and only then are all three copied. A null
// connection makes it a pure check, which is all CheckConnection needs.
Error IOBase::Connect(Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!interface_) {
        return KX2_ERROR(ErrorType::NotConnected, "Camera object is not connected to a camera.");
    }
    if (registerBase_ == kUnsetBase || csrBase_ == kUnsetBase) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    }
    if (connection != nullptr) {
        connection->interface = interface_;
        connection->registerBase = registerBase_;
        connection->csrBase = csrBase_;
    }
    return ErrorOk();
}

Error IOBase::CheckConnection() { return Connect(nullptr); }

// The chosen base is added to the offset in the kRegisterSpace high address, e.g. registerBase
// 0xF00000 and offset 0x200 address 0xF00200. The connection is checked before the value pointer,
// so a detached block reports NotConnected even when value is null; the copied shared_ptr keeps
// the interface alive for the call.
Error IOBase::ReadQuadletAt(uint32_t offset, uint32_t* value, bool useCsr) {
    Connection c;
    Error error = Connect(&c);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    if (value == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    uint32_t read = 0;
    HALResult result =
        c.interface->ReadQuadlet((useCsr ? c.csrBase : c.registerBase) + offset, kRegisterSpace, &read);
    // Any nonzero HAL status is a failure and only such failures count in readFailures_; *value is
    // written only on success, so the caller's old value survives an error.
    if (result != 0) {
        ++readFailures_;
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure reading register 0x%x. Error: 0x%x.", offset,
                         static_cast<unsigned>(result));
    }
    *value = read;
    return ErrorOk();
}

// Same path as ReadQuadletAt: broadcast goes to the interface unchanged, and only a failed
// hardware call increments writeFailures_.
Error IOBase::WriteQuadletAt(uint32_t offset, uint32_t value, bool broadcast, bool useCsr) {
    Connection c;
    Error error = Connect(&c);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    HALResult result = c.interface->WriteQuadlet((useCsr ? c.csrBase : c.registerBase) + offset,
                                                 kRegisterSpace, value, broadcast);
    if (result != 0) {
        ++writeFailures_;
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure writing register 0x%x with value 0x%x. Error: 0x%x.",
                         offset, value, static_cast<unsigned>(result));
    }
    return ErrorOk();
}

// The plain register calls add registerBase_, the Csr calls add csrBase_; both bases come from the
// same Connect snapshot.
Error IOBase::ReadRegister(uint32_t offset, uint32_t* value) {
    return ReadQuadletAt(offset, value, false);
}

Error IOBase::WriteRegister(uint32_t offset, uint32_t value, bool broadcast) {
    return WriteQuadletAt(offset, value, broadcast, false);
}

Error IOBase::ReadCsrRegister(uint32_t offset, uint32_t* value) {
    return ReadQuadletAt(offset, value, true);
}

// CSR writes are never broadcast.
Error IOBase::WriteCsrRegister(uint32_t offset, uint32_t value) {
    return WriteQuadletAt(offset, value, false, true);
}

Error IOBase::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* word2,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    Connection c;
    Error error = Connect(&c);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    // All seven out-pointers must be non-null before the interface is called; the name buffers and
    // their lengths pass through untouched, so their sizes are settled between the caller and the
    // interface.
    if (!commandRegisterOffset || !word2 || !uniqueIdLow || !vendorName || !modelName ||
        !vendorNameLength || !modelNameLength) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter.");
    }
    HALResult result = c.interface->GetConfigInfo(commandRegisterOffset, word2, uniqueIdLow,
                                                  vendorName, modelName, vendorNameLength,
                                                  modelNameLength);
    if (result != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure getting configuration information. Error: 0x%x.",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

namespace {
// A block must have a buffer and a byte count that fits the layers' 32-bit arithmetic.
bool BlockArgumentsValid(const void* data, uint32_t quadlets) {
    // The limit is UINT32_MAX / 4 - 64 = 1073741759 quadlets, at most 4294967036 bytes, leaving
    // 259 bytes below 2^32. Zero quadlets pass.
    return data != nullptr && quadlets <= std::numeric_limits<uint32_t>::max() / 4 - 64;
}
}  // namespace

// Block accesses take an absolute address split into a 16-bit high and 32-bit low part and add
// neither base; the interface takes the low part first, so the two are swapped on the way down.
Error IOBase::ReadRegisterBlock(uint16_t addressHigh, uint32_t addressLow, uint32_t* data,
                                uint32_t quadlets) {
    Connection c;
    Error error = Connect(&c);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    if (!BlockArgumentsValid(data, quadlets)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter.");
    }
    HALResult result = c.interface->ReadBlock(addressLow, addressHigh, data, quadlets);
    if (result != 0) {
        ++readFailures_;
        return KX2_ERROR(ErrorType::LowLevelFailure, "Block register read failed. Error: 0x%x.",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

Error IOBase::WriteRegisterBlock(uint16_t addressHigh, uint32_t addressLow, const uint32_t* data,
                                 uint32_t quadlets) {
    Connection c;
    Error error = Connect(&c);
    if (error != ErrorType::Ok) return KX2_ERROR_PASS(error);
    if (!BlockArgumentsValid(data, quadlets)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter.");
    }
    HALResult result = c.interface->WriteBlock(addressLow, addressHigh, data, quadlets);
    if (result != 0) {
        ++writeFailures_;
        return KX2_ERROR(ErrorType::LowLevelFailure, "Block register write failed. Error: 0x%x.",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

Error IOBase::SetAsyncBusSpeed(BusSpeed speed) {
    // Fetched once so the same interface object serves both the fastest-speed query and SetSpeed,
    // even if the block is detached in between.
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    HALSpeed halSpeed;
    // Fastest asks the interface for its best speed and so needs one attached; any other value
    // goes through BusSpeedToHalSpeed and is rejected when it has no HAL equivalent.
    if (speed == BusSpeed::Fastest) {
        if (!interface) {
            return KX2_ERROR(ErrorType::LowLevelFailure, "No Hardware Interface present.");
        }
        if (interface->GetFastestSpeed(&halSpeed) != 0) {
            return KX2_ERROR(ErrorType::LowLevelFailure, "Failed to read fastest Bus Speed.");
        }
    } else if (!BusSpeedToHalSpeed(speed, &halSpeed)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The 1394 speed is invalid.");
    }
    // The speed is written only when an interface is attached, so without one a valid specific
    // speed returns Ok without reaching hardware.
    if (interface && interface->SetSpeed(halSpeed) != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "There was an error writing speed to the HAL.");
    }
    return ErrorOk();
}

// access points into the object that holder keeps alive, so callers must keep holder in scope
// while they use access. The interface type is checked first, and the dynamic_cast across to
// GvcpRegisterAccess then confirms the object implements it.
Error IOBase::GvcpAccess(GvcpRegisterAccess** access, std::shared_ptr<HardwareInterface>* holder) {
    *holder = GetInterface();
    if (!*holder) {
        return KX2_ERROR(ErrorType::NotConnected, "Camera object is not connected to a camera.");
    }
    if ((*holder)->GetInterfaceType() != InterfaceType::GigE) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "This function is only valid for GigE cameras.");
    }
    *access = dynamic_cast<GvcpRegisterAccess*>(holder->get());
    if (*access == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "Failed to determine if this is a GigE interface.");
    }
    return ErrorOk();
}

Error IOBase::WriteGVCPRegister(uint32_t address, uint32_t value) {
    GvcpRegisterAccess* access = nullptr;
    std::shared_ptr<HardwareInterface> holder;
    Error error = GvcpAccess(&access, &holder);
    if (error != ErrorType::Ok) return error;
    HALResult result = access->WriteGVCPRegister(address, value);
    // A timeout gets exactly one retry with the same address and value; a second timeout or any
    // other nonzero status becomes LowLevelFailure.
    if (result == HalStatus::kTimeout) result = access->WriteGVCPRegister(address, value);
    if (result != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure writing GVCP register 0x%x with value 0x%x. Error: 0x%x.",
                         address, value, static_cast<unsigned>(result));
    }
    return ErrorOk();
}

Error IOBase::ReadGVCPRegister(uint32_t address, uint32_t* value) {
    GvcpRegisterAccess* access = nullptr;
    std::shared_ptr<HardwareInterface> holder;
    Error error = GvcpAccess(&access, &holder);
    if (error != ErrorType::Ok) return error;
    // value is checked after the interface lookup, so a null value on a disconnected or non-GigE
    // block reports that error first.
    if (value == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid value parameter.");
    HALResult result = access->ReadGVCPRegister(address, value);
    if (result != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Low level failure reading GVCP register 0x%x. Error: 0x%x.", address,
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

// GVCP blocks share the size limit of bus blocks and address the device directly, without a
// register base.
Error IOBase::ReadGVCPRegisterBlock(uint32_t address, uint32_t* data, uint32_t quadlets) {
    GvcpRegisterAccess* access = nullptr;
    std::shared_ptr<HardwareInterface> holder;
    Error error = GvcpAccess(&access, &holder);
    if (error != ErrorType::Ok) return error;
    if (!BlockArgumentsValid(data, quadlets)) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter.");
    }
    HALResult result = access->ReadGVCPRegisterBlock(address, data, quadlets);
    if (result != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "GVCP block register read failed. Error: 0x%x.",
                         static_cast<unsigned>(result));
    }
    return ErrorOk();
}

}  // namespace Korvex2
