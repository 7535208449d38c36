// One device on one bus as the rest of the library sees it: register and block access,
// configuration and topology queries, PHY access, speed and the image-stream hooks.
// The 1394, USB and GigE implementations are thin objects over one hardware-layer record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "library/foundation/Types.h"

namespace Korvex2 {

class Iso;  // the stream owner

struct PhyInfo {
    char vendorName[512];
    uint32_t numPorts;
    uint32_t portStatus[32];
    uint32_t reserved1;
    // The interface's bus-event counters, in this order.
    uint32_t busResets;
    uint32_t arrivals;
    uint32_t removals;
    uint32_t busErrors;
    uint32_t gapCount;
    uint32_t reserved2;
    ImageTimeStamp cycleTime;
};

struct IsoStreamParams {
    uint32_t reserved = 0;
    int32_t halSpeed = -1;
    uint32_t bufferSize = 0;
    uint32_t imageSize = 0;
    uint32_t numBuffers = 10;
    uint32_t notificationSegmentSize = 0;
    uint32_t numNotifications = 1;
    uint32_t driverValue1 = 0;
    uint32_t driverValue2 = 16;
    uint32_t packetSize = 0;
    void* halStreamHandle = nullptr;
};

struct HALBufferEntry {
    uint32_t size;
    uint32_t userOwned;
    uint32_t notificationIndex;
    uint32_t halReserved;
    int64_t arrivalTime;  // 100 ns units since 1601-01-01 UTC; 0 when unknown
    void* halRequests;
    uint8_t* data;
    uint32_t frameCounter;
};

struct HALBufferArray {
    uint32_t numBuffers;
    HALBufferEntry* entries;  // calloc'd block of numBuffers entries, owned by the stream engine
};

// Called by a hardware layer's receive thread once per delivery (status 0 complete, 30 incomplete),
// holding no lock that RequeueBuffer takes.
using BufferArrivedFunction = void (*)(HALBufferEntry* entry, void* context, int32_t status);
// Stops the stream of its owner; called by Close with the interface mutex released.
using IsoStopFunction = void (*)(std::weak_ptr<Iso> owner);

class HardwareInterface {
public:
    HardwareInterface() = default;
    HardwareInterface(const HardwareInterface&) = delete;
    HardwareInterface& operator=(const HardwareInterface&) = delete;
    virtual ~HardwareInterface() = default;

    // Stops a running stream (outside the mutex), then frees the hardware-layer record under the
    // mutex. A second Close calls no stop function and frees nothing.
    virtual HALResult Close();
    virtual HALResult FreeHandle() = 0;
    virtual HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                    uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                    uint32_t* vendorNameLength, uint32_t* modelNameLength) = 0;
    virtual HALResult GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex, uint32_t* count,
                                     uint32_t* selfIds) = 0;
    virtual HALResult GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                                  uint32_t* nodeNumber) = 0;
    virtual HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                                   bool broadcast) = 0;
    virtual HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) = 0;
    virtual HALResult WriteBlock(uint32_t addressLow, uint16_t addressHigh, const uint32_t* data,
                                 uint32_t quadlets) = 0;
    virtual HALResult ReadBlock(uint32_t addressLow, uint16_t addressHigh, uint32_t* data,
                                uint32_t quadlets) = 0;
    virtual HALResult IsoInit(IsoStreamParams* params, IsoStopFunction stop,
                              std::weak_ptr<Iso> owner) = 0;
    virtual HALResult IsoCleanup(IsoStreamParams params) = 0;
    virtual HALResult IsoStart(HALBufferArray* buffers, BufferArrivedFunction arrived,
                               void* context) = 0;
    virtual HALResult IsoStop() = 0;
    virtual HALResult RequeueBuffer(HALBufferEntry* entry) = 0;
    virtual HALResult ReadPhyRegister(uint32_t page, uint32_t port, uint32_t address,
                                      uint32_t* value) = 0;
    virtual HALResult WritePhyRegister(uint32_t page, uint32_t port, uint32_t address,
                                       uint32_t value) = 0;
    virtual HALResult SetBandwidthAllocation(bool allocate) = 0;
    virtual HALResult GetBandwidthAllocation(bool* allocate) = 0;
    virtual HALResult GetFastestSpeed(HALSpeed* speed) = 0;
    virtual HALResult SetSpeed(HALSpeed speed) = 0;
    virtual InterfaceType GetInterfaceType() = 0;
    virtual bool RequiresBufferSplit() = 0;
    virtual HALResult FireBusReset() = 0;
    virtual HALResult GetPhyInfo(PhyInfo* info) = 0;

    // Whether a stream runs on this interface; read under the interface mutex (the bus master
    // re-enables a running stream after a bus reset or bus error).
    bool IsStreaming();

    // The interface carries one stream, and one stream owner at a time may prepare or run it:
    // an owner claims it before it writes anything for its start and releases it once its
    // stream has stopped or its start failed. A claim succeeds when the stream is free or
    // already the claimant's.
    bool ClaimStream(const void* claimant);
    // Releases the claim if `claimant` holds it.
    void ReleaseStream(const void* claimant);

    // Bus-event counters, incremented by the bus master as events of this device arrive.
    std::atomic<uint32_t> busResetCount{0};
    std::atomic<uint32_t> arrivalCount{0};
    std::atomic<uint32_t> removalCount{0};
    std::atomic<uint32_t> busErrorCount{0};

protected:
    // Frees the hardware-layer record, if any; called with the interface mutex held.
    // Returns the layer's freeing result (0 when there was nothing to free).
    virtual HALResult FreeRecordLocked() = 0;
    // Streaming bookkeeping shared by the implementations; guarded by mutex_.
    void StoreStopFunction(IsoStopFunction stop, std::weak_ptr<Iso> owner);
    void FillPhyCounters(PhyInfo* info) const;

    // The interface mutex: held for one whole hardware-layer transaction, never recursively.
    std::mutex mutex_;
    bool streaming_ = false;
    IsoStopFunction stopFunction_ = nullptr;
    std::weak_ptr<Iso> owner_;

private:
    // Not the interface mutex: a claim must not wait for a hardware transaction in progress.
    std::mutex claimMutex_;  // guards streamClaimant_
    const void* streamClaimant_ = nullptr;
};

}  // namespace Korvex2
