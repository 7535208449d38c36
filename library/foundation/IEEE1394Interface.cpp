// IEEE-1394 implementation of the hardware interface: each slot forwards to the 1394 hardware
// layer on the interface's record.
#include "library/foundation/IEEE1394Interface.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "library/foundation/CamDrvIso.h"
#include "library/foundation/CameraConstants.h"
#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

namespace {
// PHY registers read for the PHY information.
constexpr uint32_t kPhyGapCountRegister = 1;
constexpr uint32_t kPhyPortCountRegister = 2;
constexpr uint32_t kPhyPortStatusRegister = 12;
constexpr uint32_t kPhyVendorIdRegister = 10;  // page 1, three registers
constexpr uint32_t kPhyVendorPage = 1;
// Caps the port-status loop at the 32 entries of PhyInfo::portStatus.
constexpr uint32_t kMaxPorts = 32;

struct PhyVendor {
    uint32_t id;
    const char* name;
};
// A vendor ID not listed here yields no name, and the PHY information keeps "Unknown".
constexpr PhyVendor kPhyVendors[] = {
    {kx2shared::kMakerVendorId, "Norvalis"},
    {0x080028, "Texas Instruments"},
    {0x00053D, "Agere Systems"},
    {0x00601D, "Lucent Technologies"},
};
}  // namespace

const char* PhyVendorName(uint32_t vendorId) {
    for (const auto& vendor : kPhyVendors) {
        if (vendor.id == vendorId) return vendor.name;
    }
    return nullptr;
}

IEEE1394Interface::IEEE1394Interface(HALDeviceRecord* record) : record_(record) {}

// Close calls this with mutex_ held. It clears streaming_ and ends any stream still on the record
// before releasing it, since a stream may have been restarted while Close ran the owner's stop
// unlocked.
HALResult IEEE1394Interface::FreeRecordLocked() {
    streaming_ = false;
    return record_.EndStreamAndRelease();
}

// Takes no mutex and ends no stream. A later Release finds no record and returns 0.
HALResult IEEE1394Interface::FreeHandle() { return record_.Release(); }

HALResult IEEE1394Interface::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                           uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                           uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every slot follows this pattern: the Use keeps the record alive for the whole call even if
    // Release runs meanwhile. Once the record is released, get() is null and that null is what the
    // hardware layer receives.
    const auto record = record_.Acquire();
    return HAL_GetConfigInfo(record.get(), commandRegisterOffset, vendorId, uniqueIdLow, vendorName,
                             modelName, vendorNameLength, modelNameLength);
}

HALResult IEEE1394Interface::GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex,
                                            uint32_t* count, uint32_t* selfIds) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394GetTopologyMap(record.get(), nodeNumber, hostIndex, count, selfIds);
}

HALResult IEEE1394Interface::GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                                         uint32_t* nodeNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394GetNodeInfo(record.get(), interfaceIndex, hostIndex, nodeNumber);
}

HALResult IEEE1394Interface::WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                                          bool broadcast) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394WriteQuadlet(record.get(), addressLow, addressHigh, value, broadcast);
}

HALResult IEEE1394Interface::ReadQuadlet(uint32_t addressLow, uint16_t addressHigh,
                                         uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394ReadQuadlet(record.get(), addressLow, addressHigh, value);
}

HALResult IEEE1394Interface::WriteBlock(uint32_t addressLow, uint16_t addressHigh,
                                        const uint32_t* data, uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394WriteBlock(record.get(), addressLow, addressHigh, data, quadlets);
}

HALResult IEEE1394Interface::ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                       uint32_t quadlets) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394ReadBlock(record.get(), addressLow, addressHigh, data, quadlets);
}

// The stream slots: the 1394/USB isochronous reception on this interface's record.
HALResult IEEE1394Interface::IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                                     std::weak_ptr<Iso> owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    const HALResult result = HAL_IsoInit(record.get(), params);
    // A refused set-up leaves the running stream's owner as the one Close stops.
    if (result == HalStatus::kOk) StoreStopFunction(stop, std::move(owner));
    return result;
}

HALResult IEEE1394Interface::IsoCleanup(IsoStreamParams params) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_IsoCleanup(record.get(), params);
}

HALResult IEEE1394Interface::IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                                      void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    const HALResult result = HAL_IsoStart(record.get(), buffers, arrived, context);
    // streaming_ is set only on a successful start; Close reads it to decide whether to call the
    // owner's stop.
    if (result == HalStatus::kOk) streaming_ = true;
    return result;
}

HALResult IEEE1394Interface::IsoStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the stop and whatever it returns, so Close will not call the owner's stop for
    // a stream already being stopped here.
    streaming_ = false;
    const auto record = record_.Acquire();
    return HAL_IsoStop(record.get());
}

HALResult IEEE1394Interface::RequeueBuffer(HALBufferEntry* entry) {
    // Runs without the interface mutex, as the receive thread calls it; only the Use keeps the
    // record from being freed until the call returns.
    const auto record = record_.Acquire();
    return HAL_RequeueBuffer(record.get(), entry);
}

// The node address changes after a bus reset (SetNodeAddress) and the bandwidth flag when the
// user sets it: whatever reads or writes them does so under the mutex, as the register
// transactions and the stream set-up that read them do.
HALResult IEEE1394Interface::ReadPhyRegister(uint32_t page, uint32_t port, uint32_t address,
                                             uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394ReadPhyRegister(record.get(), page, port, address, value);
}

// Always refused, without touching the record or the mutex.
HALResult IEEE1394Interface::WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) {
    return HalStatus::kNotImplemented;
}

HALResult IEEE1394Interface::SetBandwidthAllocation(bool allocate) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394SetBandwidthAllocation(record.get(), allocate ? 1 : 0);
}

HALResult IEEE1394Interface::GetBandwidthAllocation(bool* allocate) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394GetBandwidthAllocation(record.get(), allocate);
}

HALResult IEEE1394Interface::GetFastestSpeed(HALSpeed* speed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394GetFastestSpeed(record.get(), speed);
}

HALResult IEEE1394Interface::SetSpeed(HALSpeed speed) {
    // Like FireBusReset and RequeueBuffer, this runs without the interface mutex and relies on the
    // Use alone.
    const auto record = record_.Acquire();
    return HAL_1394SetSpeed(record.get(), speed);
}

InterfaceType IEEE1394Interface::GetInterfaceType() { return InterfaceType::Ieee1394; }

bool IEEE1394Interface::RequiresBufferSplit() {
    bool split = false;
    // The answer is asked with a null record, so it does not depend on this interface's record.
    // Any failure reads as no split.
    return HAL_1394RequiresBufferSplit(nullptr, &split) == HalStatus::kOk && split;
}

HALResult IEEE1394Interface::FireBusReset() {
    const auto record = record_.Acquire();
    return HAL_1394FireBusReset(record.get());
}

HALResult IEEE1394Interface::GetPhyInfo(PhyInfo* info) {
    // A null info is rejected before anything is written.
    if (info == nullptr) return HalStatus::kInvalidArgument;
    *info = PhyInfo{};
    std::snprintf(info->vendorName, sizeof(info->vendorName), "%s", "Unknown");
    uint32_t value = 0;
    // ReadPhyRegister locks mutex_ on each call, so this method must not hold it itself. A failed
    // read leaves the zeroed field.
    if (ReadPhyRegister(0, 0, kPhyPortCountRegister, &value) == HalStatus::kOk) {
        // The port count is the low 5 bits: 0x23 gives 3 ports.
        info->numPorts = value & 0x1F;
    }
    if (ReadPhyRegister(0, 0, kPhyGapCountRegister, &value) == HalStatus::kOk) {
        info->gapCount = value & 0x3F;
    }
    // Bounded both by the reported count and by the array size; a failed read leaves that port's
    // status 0.
    for (uint32_t port = 0; port < info->numPorts && port < kMaxPorts; ++port) {
        if (ReadPhyRegister(0, port, kPhyPortStatusRegister, &value) == HalStatus::kOk) {
            info->portStatus[port] = value;
        }
    }
    uint32_t vendorId = 0;
    // The three registers contribute one byte each, most significant first. Reads of 0x12, 0x34
    // and 0x56 give 0x123456. A failed read stops the loop and keeps the bytes read so far.
    for (uint32_t i = 0; i < 3; ++i) {
        if (ReadPhyRegister(kPhyVendorPage, 0, kPhyVendorIdRegister + i, &value) !=
            HalStatus::kOk) {
            break;
        }
        vendorId |= value << (16 - 8 * i);
    }
    // An ID of 0 (nothing read) skips the lookup.
    if (vendorId != 0) {
        if (const char* name = PhyVendorName(vendorId)) {
            std::snprintf(info->vendorName, sizeof(info->vendorName), "%s", name);
        }
    }
    uint32_t cycle = 0;
    // The record is acquired without the mutex, after all the register reads.
    const auto record = record_.Acquire();
    if (HAL_1394GetCycleTime(record.get(), &cycle) == HalStatus::kOk) {
        info->cycleTime.seconds = 0;
        info->cycleTime.microSeconds = 0;
        // The cycle time is split into top 7 bits seconds, next 13 bits count and low 12 bits
        // offset. For 0x06003005 that is seconds 3, count 3 and offset 5.
        info->cycleTime.cycleSeconds = cycle >> 25;
        info->cycleTime.cycleCount = (cycle >> 12) & 0x1FFF;
        info->cycleTime.cycleOffset = cycle & 0xFFF;
    }
    // The counters are filled whatever the reads returned, and the call reports success even if
    // every read failed.
    FillPhyCounters(info);
    return HalStatus::kOk;
}

HALResult IEEE1394Interface::GetNodeAddress(uint16_t* nodeAddress) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394GetNodeAddress(record.get(), nodeAddress);
}

HALResult IEEE1394Interface::SetNodeAddress(uint16_t nodeAddress) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = record_.Acquire();
    return HAL_1394SetNodeAddress(record.get(), nodeAddress);
}

}  // namespace Korvex2
