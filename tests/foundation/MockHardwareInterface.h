// A mock hardware interface for testing what sits on top of HardwareInterface.
#pragma once

#include <gmock/gmock.h>

#include "library/foundation/HardwareInterface.h"

namespace Korvex2 {

class MockHardwareInterface : public HardwareInterface {
public:
    MOCK_METHOD(HALResult, FreeHandle, (), (override));
    MOCK_METHOD(HALResult, GetConfigInfo,
                (uint32_t*, uint32_t*, uint32_t*, char*, char*, uint32_t*, uint32_t*), (override));
    MOCK_METHOD(HALResult, GetTopologyMap, (uint32_t*, uint32_t*, uint32_t*, uint32_t*), (override));
    MOCK_METHOD(HALResult, GetNodeInfo, (uint32_t*, uint32_t*, uint32_t*), (override));
    MOCK_METHOD(HALResult, WriteQuadlet, (uint32_t, uint16_t, uint32_t, bool), (override));
    MOCK_METHOD(HALResult, ReadQuadlet, (uint32_t, uint16_t, uint32_t*), (override));
    MOCK_METHOD(HALResult, WriteBlock, (uint32_t, uint16_t, const uint32_t*, uint32_t), (override));
    MOCK_METHOD(HALResult, ReadBlock, (uint32_t, uint16_t, uint32_t*, uint32_t), (override));
    MOCK_METHOD(HALResult, IsoInit, (IsoStreamParams*, IsoStopFunction, std::weak_ptr<Iso>),
                (override));
    MOCK_METHOD(HALResult, IsoCleanup, (IsoStreamParams), (override));
    MOCK_METHOD(HALResult, IsoStart, (HALBufferArray*, BufferArrivedFunction, void*), (override));
    MOCK_METHOD(HALResult, IsoStop, (), (override));
    MOCK_METHOD(HALResult, RequeueBuffer, (HALBufferEntry*), (override));
    MOCK_METHOD(HALResult, ReadPhyRegister, (uint32_t, uint32_t, uint32_t, uint32_t*), (override));
    MOCK_METHOD(HALResult, WritePhyRegister, (uint32_t, uint32_t, uint32_t, uint32_t), (override));
    MOCK_METHOD(HALResult, SetBandwidthAllocation, (bool), (override));
    MOCK_METHOD(HALResult, GetBandwidthAllocation, (bool*), (override));
    MOCK_METHOD(HALResult, GetFastestSpeed, (HALSpeed*), (override));
    MOCK_METHOD(HALResult, SetSpeed, (HALSpeed), (override));
    MOCK_METHOD(InterfaceType, GetInterfaceType, (), (override));
    MOCK_METHOD(bool, RequiresBufferSplit, (), (override));
    MOCK_METHOD(HALResult, FireBusReset, (), (override));
    MOCK_METHOD(HALResult, GetPhyInfo, (PhyInfo*), (override));
    MOCK_METHOD(HALResult, FreeRecordLocked, (), (override));

    // Stream bookkeeping of the base, for tests of the closing rule.
    void StartStreaming(IsoStopFunction stop, std::weak_ptr<Iso> owner) {
        // Holds mutex_ while both the stop function and streaming_ change, so a reader that takes
        // the same lock sees both updated or neither.
        std::lock_guard<std::mutex> lock(mutex_);
        // The owner is moved in because this function does not use it again.
        StoreStopFunction(stop, std::move(owner));
        streaming_ = true;
    }
    bool IsStreamingFlagSet() {
        // Reads the flag under mutex_, so the read does not race with a writer that holds the
        // lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return streaming_;
    }
    // True when the interface mutex is free right now.
    bool MutexIsFree() {
        // Uses try_lock rather than lock, so a test can check that no call left mutex_ held
        // without blocking itself. The answer holds only at that moment, and another thread may
        // take the lock right after.
        if (!mutex_.try_lock()) return false;
        // Releases the lock at once, so the check leaves the mutex as it found it.
        mutex_.unlock();
        return true;
    }
};

}  // namespace Korvex2
