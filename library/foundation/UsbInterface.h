// A USB camera or node as a HardwareInterface: register and configuration operations go to the
// USB hardware layer on the interface's HALDeviceRecord; the 1394-only operations answer fixed
// results.
#pragma once

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/HeldDeviceRecord.h"

namespace Korvex2 {

class UsbInterface : public HardwareInterface {
  public:
    // Keeps the record; Close frees it, the destructor does not.
    explicit UsbInterface(HALDeviceRecord* record);
    ~UsbInterface() override = default;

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

  protected:
    HALResult FreeRecordLocked() override;

  private:
    // Owned once handed over; released by Close under mutex_ and freed when no call uses it any
    // more (the buffer requeue runs without the mutex).
    HeldDeviceRecord record_;
};

}  // namespace Korvex2
