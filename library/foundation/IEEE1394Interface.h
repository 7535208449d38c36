// A camera or node on an IEEE-1394 bus as a HardwareInterface: every operation is one call of the
// 1394 hardware layer on the interface's HALDeviceRecord, under the interface mutex except the
// speed, bus reset, cycle time and buffer requeue, which hold the record for their call only.
#pragma once

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/HeldDeviceRecord.h"

namespace Korvex2 {

class IEEE1394Interface : public HardwareInterface {
  public:
    // Keeps the record; Close (or FreeHandle) frees it, the destructor does not.
    explicit IEEE1394Interface(HALDeviceRecord* record);
    ~IEEE1394Interface() override = default;

    HALResult FreeHandle() override;
    HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorNameLength, uint32_t* modelNameLength) override;
    HALResult GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex, uint32_t* count,
                             uint32_t* selfIds) override;
    HALResult GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                          uint32_t* nodeNumber) override;
    HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                           bool broadcast) override;
    HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) override;
    HALResult WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                         uint32_t quadlets) override;
    HALResult ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                        uint32_t quadlets) override;
    HALResult IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                      std::weak_ptr<Iso> owner) override;
    HALResult IsoCleanup(IsoStreamParams params) override;
    HALResult IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                       void* context) override;
    HALResult IsoStop() override;
    HALResult RequeueBuffer(HALBufferEntry* entry) override;
    HALResult ReadPhyRegister(uint32_t page, uint32_t port, uint32_t address,
                              uint32_t* value) override;
    HALResult WritePhyRegister(uint32_t page, uint32_t port, uint32_t address,
                               uint32_t value) override;
    HALResult SetBandwidthAllocation(bool allocate) override;
    HALResult GetBandwidthAllocation(bool* allocate) override;
    HALResult GetFastestSpeed(HALSpeed* speed) override;
    HALResult SetSpeed(HALSpeed speed) override;
    InterfaceType GetInterfaceType() override;
    bool RequiresBufferSplit() override;
    HALResult FireBusReset() override;
    HALResult GetPhyInfo(PhyInfo* info) override;

    // The record's node address, without bus traffic (the bus master renumbers nodes after a
    // bus reset). The getter returns 2 for a null pointer.
    HALResult GetNodeAddress(uint16_t* nodeAddress);
    HALResult SetNodeAddress(uint16_t nodeAddress);

  protected:
    HALResult FreeRecordLocked() override;

  private:
    // Owned once handed over; released by Close (under mutex_) or FreeHandle, and freed when no
    // call uses it any more.
    HeldDeviceRecord record_;
};

// The PHY vendor table: the name of a 24-bit vendor id, or null when the id is not listed.
const char* PhyVendorName(uint32_t vendorId);

}  // namespace Korvex2
