// GigE hardware interface: every operation forwarded to the GigE control layer on the camera's
// record, fixed answers where GigE has no such operation.
#include "library/foundation/GigEInterface.h"

#include "library/foundation/HalGigE.h"
#include "library/foundation/HalGigEStream.h"

namespace Korvex2 {

namespace {
// What an interface answers once Close has freed its record.
constexpr HALResult kClosed = HalStatus::kInvalidArgument;

InterfaceType TypeOf(GigECameraInfo* camera) {
    uint8_t nonGev = 0;
    if (HAL_GigEIsNonGev(camera, &nonGev) != HalStatus::kOk) return InterfaceType::Unknown;
    return nonGev != 0 ? InterfaceType::Ieee1394 : InterfaceType::GigE;
}
}  // namespace

// Whether the camera answers GVCP is settled by discovery, before its interface is made.
GigEInterface::GigEInterface(GigECameraInfo* camera) : camera_(camera), type_(TypeOf(camera)) {}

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

HALResult GigEInterface::IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                                 std::weak_ptr<Iso> owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    HALResult result = camera_ == nullptr ? kClosed : HAL_GigEIsoInit(camera_, params);
    StoreStopFunction(stop, std::move(owner));
    return result;
}

// The stream layer keeps no copy of the parameters: the argument is not used.
HALResult GigEInterface::IsoCleanup(IsoStreamParams) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEIsoCleanup(camera_);
}

HALResult GigEInterface::IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                                  void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera_ == nullptr) return kClosed;
    // A path that fails while the stream runs tells the stream's owner as Close would.
    HALResult result = HAL_GigEIsoStart(camera_, buffers, arrived, context, stopFunction_, owner_);
    if (result == HalStatus::kOk) streaming_ = true;
    return result;
}

HALResult GigEInterface::IsoStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = false;
    if (camera_ == nullptr) return kClosed;
    return HAL_GigEIsoStop(camera_);
}

// Without the interface mutex: the stream engine requeues holding its own queue mutex, which the
// grab thread's deliveries take while a stop holds the interface mutex and waits for that thread.
// The record stays until Close, which comes only after the stream has stopped.
HALResult GigEInterface::RequeueBuffer(HALBufferEntry* entry) {
    GigECameraInfo* camera = camera_;
    if (camera == nullptr) return kClosed;
    return HAL_GigERequeueBuffer(camera, entry);
}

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

// Without the interface mutex: the stream engine asks while holding the lock its deliveries take,
// and a stop holds the interface mutex while it waits for the grab thread that delivers.
InterfaceType GigEInterface::GetInterfaceType() {
    return camera_.load() == nullptr ? InterfaceType::Unknown : type_;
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
