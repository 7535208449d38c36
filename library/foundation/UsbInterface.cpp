// USB implementation of the hardware interface: register and configuration slots forward to the
// USB hardware layer; the 1394-only slots answer their fixed results.
#include "library/foundation/UsbInterface.h"

#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

UsbInterface::UsbInterface(HALDeviceRecord* record) : record_(record) {}

HALResult UsbInterface::FreeRecordLocked() { return HAL_FreeDevice(record_.exchange(nullptr)); }

HALResult UsbInterface::FreeHandle() { return HalStatus::kNotImplemented; }

HALResult UsbInterface::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                      uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                      uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HAL_GetConfigInfo(record_, commandRegisterOffset, vendorId, uniqueIdLow, vendorName,
                             modelName, vendorNameLength, modelNameLength);
}

HALResult UsbInterface::GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
    return HalStatus::kNotSupported;
}

HALResult UsbInterface::GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) {
    return HalStatus::kNotSupported;
}

HALResult UsbInterface::WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                                     bool broadcast) {
    (void)broadcast;  // USB has no broadcast: the write goes to this camera only
    std::lock_guard<std::mutex> lock(mutex_);
    return HAL_UsbWriteQuadlet(record_, addressLow, addressHigh, value);
}

HALResult UsbInterface::ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HAL_UsbReadQuadlet(record_, addressLow, addressHigh, value);
}

HALResult UsbInterface::WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                                   uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HAL_UsbWriteBlock(record_, addressLow, addressHigh, data, quadlets);
}

HALResult UsbInterface::ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                  uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HAL_UsbReadBlock(record_, addressLow, addressHigh, data, quadlets);
}

// The stream slots wait for the 1394/USB stream engine; until it is attached a stream cannot be
// set up on this interface.
HALResult UsbInterface::IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                                std::weak_ptr<Iso> owner) {
    (void)params;
    std::lock_guard<std::mutex> lock(mutex_);
    StoreStopFunction(stop, std::move(owner));
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::IsoCleanup(IsoStreamParams params) {
    (void)params;
    std::lock_guard<std::mutex> lock(mutex_);
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                                 void* context) {
    (void)buffers;
    (void)arrived;
    (void)context;
    std::lock_guard<std::mutex> lock(mutex_);
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::IsoStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = false;
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::RequeueBuffer(HALBufferEntry* entry) {
    (void)entry;
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) {
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) {
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::SetBandwidthAllocation(bool) { return HalStatus::kNotSupported; }

HALResult UsbInterface::GetBandwidthAllocation(bool*) { return HalStatus::kNotSupported; }

HALResult UsbInterface::GetFastestSpeed(HALSpeed* speed) {
    if (speed == nullptr) return HalStatus::kInvalidArgument;
    *speed = HALSpeed::Usb;
    return HalStatus::kOk;
}

HALResult UsbInterface::SetSpeed(HALSpeed) { return HalStatus::kNotSupported; }

InterfaceType UsbInterface::GetInterfaceType() { return InterfaceType::Usb; }

bool UsbInterface::RequiresBufferSplit() { return false; }

HALResult UsbInterface::FireBusReset() { return HalStatus::kNotImplemented; }

HALResult UsbInterface::GetPhyInfo(PhyInfo*) { return HalStatus::kNotImplemented; }

}  // namespace Korvex2
