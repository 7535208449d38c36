// The hardware interface of one GigE camera: forwards every operation to the GigE hardware layer
// on the camera's record, answers fixed results where GigE has no such operation, and offers the
// GVCP register operations that IOBase reaches through GvcpRegisterAccess.
#pragma once

#include <atomic>
#include <cstdint>

#include "library/foundation/GigECameraInfo.h"
#include "library/foundation/GvcpRegisterAccess.h"
#include "library/foundation/HardwareInterface.h"

namespace Korvex2 {

class GigEInterface : public HardwareInterface, public GvcpRegisterAccess {
  public:
    // Keeps the record; Close frees it with HAL_GigEFreeCamera. The destructor does not.
    explicit GigEInterface(GigECameraInfo* camera);
    ~GigEInterface() override;

    HALResult FreeHandle() override;
    // Holds the interface mutex too, so a concurrent Close cannot free the record mid-walk.
    HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorLeafHeader,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorNameLength, uint32_t* modelNameLength) override;
    HALResult GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex, uint32_t* count,
                             uint32_t* selfIds) override;
    HALResult GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                          uint32_t* nodeNumber) override;
    // The broadcast flag has no meaning on GigE and is dropped.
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
    // GigE (2) for a camera that answers GVCP, Ieee1394 (0) for one that speaks only the native
    // protocol, Unknown (3) when the query fails (also after Close). Without the interface mutex.
    InterfaceType GetInterfaceType() override;
    bool RequiresBufferSplit() override;
    HALResult FireBusReset() override;
    HALResult GetPhyInfo(PhyInfo* info) override;

    // GvcpRegisterAccess: one GVCP command each, under the interface mutex.
    HALResult WriteGVCPRegister(uint32_t address, uint32_t value) override;
    HALResult ReadGVCPRegister(uint32_t address, uint32_t* value) override;
    HALResult ReadGVCPRegisterBlock(uint32_t address, uint32_t* buffer, uint32_t quadlets) override;

  protected:
    HALResult FreeRecordLocked() override;

  private:
    // The camera record; null after Close, when every record operation answers 2. Changed under
    // the interface mutex (mutex_); atomic because the buffer requeue and the type query read it
    // without that mutex.
    std::atomic<GigECameraInfo*> camera_;
    // The camera's type as the GigE layer gave it for the record.
    const InterfaceType type_;
};

}  // namespace Korvex2
