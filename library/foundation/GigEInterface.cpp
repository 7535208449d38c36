// GigE hardware interface: every operation forwarded to the GigE control layer on the camera's
// record, fixed answers where GigE has no such operation.
#include "library/foundation/GigEInterface.h"

#include "library/foundation/HalGigE.h"

namespace Korvex2 {

namespace {
// What an interface answers once Close has freed its record.
constexpr HALResult kClosed = HalStatus::kInvalidArgument;
}  // namespace

GigEInterface::GigEInterface(GigECameraInfo* camera) : camera_(camera) {}

GigEInterface::~GigEInterface() = default;

HALResult GigEInterface::FreeRecordLocked() {
    if (camera_ == nullptr) return HalStatus::kOk;
    GigECameraInfo* camera = camera_;
    camera_ = nullptr;
    return HAL_GigEFreeCamera(camera);
}

HALResult GigEInterface::FreeHandle() { return HalStatus::kNotImplemented; }

HALResult GigEInterface::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorLeafHeader,
                                       uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                       uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEGetConfigInfo(camera_, commandRegisterOffset, vendorLeafHeader, uniqueIdLow,
                                 vendorName, modelName, vendorNameLength, modelNameLength);
}

HALResult GigEInterface::GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
    return HalStatus::kNotSupported;
}

HALResult GigEInterface::GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) {
    return HalStatus::kNotSupported;
}

HALResult GigEInterface::WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                                      bool /*broadcast*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEWriteQuadlet(camera_, addressLow, addressHigh, value);
}

HALResult GigEInterface::ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEReadQuadlet(camera_, addressLow, addressHigh, value);
}

HALResult GigEInterface::WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                                    uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEWriteBlock(camera_, addressLow, addressHigh, data, quadlets);
}

HALResult GigEInterface::ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                   uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEReadBlock(camera_, addressLow, addressHigh, data, quadlets);
}

// The stream operations belong to the GigE stream layer, which fills these in.
HALResult GigEInterface::IsoInit(IsoStreamParams*, IsoStopFunction, std::weak_ptr<Iso>) {
    return HalStatus::kNotImplemented;
}

HALResult GigEInterface::IsoCleanup(IsoStreamParams) { return HalStatus::kNotImplemented; }

HALResult GigEInterface::IsoStart(HALBufferArray*, BufferArrivedFunction, void*) {
    return HalStatus::kNotImplemented;
}

HALResult GigEInterface::IsoStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = false;
    return HalStatus::kNotImplemented;
}

HALResult GigEInterface::RequeueBuffer(HALBufferEntry*) { return HalStatus::kNotImplemented; }

HALResult GigEInterface::ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) {
    return HalStatus::kNotImplemented;
}

HALResult GigEInterface::WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) {
    return HalStatus::kNotImplemented;
}

HALResult GigEInterface::SetBandwidthAllocation(bool) { return HalStatus::kNotSupported; }

HALResult GigEInterface::GetBandwidthAllocation(bool*) { return HalStatus::kNotSupported; }

HALResult GigEInterface::GetFastestSpeed(HALSpeed* speed) {
    if (speed == nullptr) return HalStatus::kInvalidArgument;
    *speed = HALSpeed::S1600;  // code 4
    return HalStatus::kOk;
}

HALResult GigEInterface::SetSpeed(HALSpeed) { return HalStatus::kNotSupported; }

InterfaceType GigEInterface::GetInterfaceType() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t nonGev = 0;
    if (HAL_GigEIsNonGev(camera_, &nonGev) != HalStatus::kOk) return InterfaceType::Unknown;
    return nonGev != 0 ? InterfaceType::Ieee1394 : InterfaceType::GigE;
}

bool GigEInterface::RequiresBufferSplit() { return false; }

HALResult GigEInterface::FireBusReset() { return HalStatus::kNotImplemented; }

HALResult GigEInterface::GetPhyInfo(PhyInfo*) { return HalStatus::kNotImplemented; }

HALResult GigEInterface::WriteGVCPRegister(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEWriteGVCPRegister(camera_, address, value);
}

HALResult GigEInterface::ReadGVCPRegister(uint32_t address, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEReadGVCPRegister(camera_, address, value);
}

HALResult GigEInterface::ReadGVCPRegisterBlock(uint32_t address, uint32_t* buffer,
                                               uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEReadGVCPRegisterBlock(camera_, address, buffer, quadlets);
}

}  // namespace Korvex2
