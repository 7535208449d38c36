// USB implementation of the hardware interface: register and configuration slots forward to the
// USB hardware layer; the 1394-only slots answer their fixed results.
#include "library/foundation/UsbInterface.h"

#include <utility>

#include "library/foundation/CamDrvIso.h"
#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

// The record pointer is handed to record_, which later gives it out through Acquire and releases
// it through EndStreamAndRelease.
UsbInterface::UsbInterface(HALDeviceRecord* record) : record_(record) {}

// Takes no lock of its own. streaming_ is cleared before the stream is ended and the record
// released, so the flag reads false even when the release fails.
HALResult UsbInterface::FreeRecordLocked() {
    streaming_ = false;
    return record_.EndStreamAndRelease();
}

// Answers kNotImplemented without touching the record or the lock.
HALResult UsbInterface::FreeHandle() { return HalStatus::kNotImplemented; }

HALResult UsbInterface::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                      uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                      uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    // Every register and configuration call holds mutex_ and the acquired record for the whole
    // hardware-layer call, so these calls on one interface run one at a time.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_GetConfigInfo(record.get(), commandRegisterOffset, vendorId, uniqueIdLow, vendorName,
                             modelName, vendorNameLength, modelNameLength);
}

// A 1394-only slot that answers kNotSupported (20), which callers can tell apart from the
// kNotImplemented (5) of the PHY and reset slots.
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
    const auto record = record_.Acquire();
    return HAL_UsbWriteQuadlet(record.get(), addressLow, addressHigh, value);
}

HALResult UsbInterface::ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_UsbReadQuadlet(record.get(), addressLow, addressHigh, value);
}

HALResult UsbInterface::WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                                   uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    // quadlets is a count of 32-bit words in data, not of bytes.
    return HAL_UsbWriteBlock(record.get(), addressLow, addressHigh, data, quadlets);
}

HALResult UsbInterface::ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                  uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_UsbReadBlock(record.get(), addressLow, addressHigh, data, quadlets);
}

// The stream slots: the 1394/USB isochronous reception on this interface's record.
HALResult UsbInterface::IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                                std::weak_ptr<Iso> owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    const HALResult result = HAL_IsoInit(record.get(), params);
    // A refused set-up leaves the running stream's owner as the one Close stops.
    if (result == HalStatus::kOk) StoreStopFunction(stop, std::move(owner));
    return result;
}

HALResult UsbInterface::IsoCleanup(IsoStreamParams params) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_IsoCleanup(record.get(), params);
}

HALResult UsbInterface::IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                                 void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    const HALResult result = HAL_IsoStart(record.get(), buffers, arrived, context);
    // streaming_ is set only on success; a refused start leaves the flag as it was.
    if (result == HalStatus::kOk) streaming_ = true;
    return result;
}

HALResult UsbInterface::IsoStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared before the hardware-layer stop, so it reads false even when HAL_IsoStop
    // fails.
    streaming_ = false;
    const auto record = record_.Acquire();
    return HAL_IsoStop(record.get());
}

// Unlike the other stream slots, this takes no mutex_, so it does not wait behind a register
// access or an IsoStop that holds the lock; only the record is acquired for the call.
HALResult UsbInterface::RequeueBuffer(HALBufferEntry* entry) {
    const auto record = record_.Acquire();
    return HAL_RequeueBuffer(record.get(), entry);
}

// PHY register access answers kNotImplemented whatever the arguments and leaves the output
// unwritten.
HALResult UsbInterface::ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) {
    return HalStatus::kNotImplemented;
}

HALResult UsbInterface::WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) {
    return HalStatus::kNotImplemented;
}

// Bandwidth allocation can be neither set nor read on this interface: both slots answer
// kNotSupported and leave the output unwritten.
HALResult UsbInterface::SetBandwidthAllocation(bool) { return HalStatus::kNotSupported; }

HALResult UsbInterface::GetBandwidthAllocation(bool*) { return HalStatus::kNotSupported; }

HALResult UsbInterface::GetFastestSpeed(HALSpeed* speed) {
    // On success the only speed reported is HALSpeed::Usb; a null speed answers kInvalidArgument.
    if (speed == nullptr) return HalStatus::kInvalidArgument;
    *speed = HALSpeed::Usb;
    return HalStatus::kOk;
}

// Every speed is refused, HALSpeed::Usb included.
HALResult UsbInterface::SetSpeed(HALSpeed) { return HalStatus::kNotSupported; }

InterfaceType UsbInterface::GetInterfaceType() { return InterfaceType::Usb; }

bool UsbInterface::RequiresBufferSplit() { return false; }

// Bus reset and PHY information both answer kNotImplemented.
HALResult UsbInterface::FireBusReset() { return HalStatus::kNotImplemented; }

HALResult UsbInterface::GetPhyInfo(PhyInfo*) { return HalStatus::kNotImplemented; }

}  // namespace Korvex2
