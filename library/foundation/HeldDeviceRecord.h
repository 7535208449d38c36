// The hardware-layer record of a 1394 or USB interface, held for the calls that use it. Some
// calls run without the interface mutex (speed, bus reset, buffer requeue from the receive
// thread), so closing the interface cannot simply free the record: Release takes it from every
// call that starts afterwards and frees it once the last call under way has let go.
#pragma once

#include <cstdint>
#include <mutex>

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

class HeldDeviceRecord {
  public:
    // Takes the record (null allowed). A record never released stays its creator's to free:
    // destroying the holder does not free it.
    explicit HeldDeviceRecord(HALDeviceRecord* record) : record_(record) {}
    HeldDeviceRecord(const HeldDeviceRecord&) = delete;
    HeldDeviceRecord& operator=(const HeldDeviceRecord&) = delete;
    ~HeldDeviceRecord();

    // One call's hold on the record; get() is null once the record was released.
    class Use {
      public:
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use();
        HALDeviceRecord* get() const { return record_; }

      private:
        friend class HeldDeviceRecord;
        Use(HeldDeviceRecord* holder, HALDeviceRecord* record) : holder_(holder), record_(record) {}
        HeldDeviceRecord* holder_;
        HALDeviceRecord* record_;
    };
    Use Acquire();

    // For a closing interface, under its mutex: ends what is left of a stream on the record (its
    // transfer and receive thread when one runs on the record, then its set-up), then releases
    // the record. A stream started again while the close ran its owner's stop with the mutex
    // released, or one that stop did not reach (its owner already being destroyed), must not run
    // on past its record; the interface's streaming flag, which the close cleared, cannot tell.
    HALResult EndStreamAndRelease();

    // Takes the record from later calls and frees it (HAL_FreeDevice) now, or when the last
    // call under way ends. The freeing result, or 0 when there was no record.
    HALResult Release();

  private:
    void EndUse();
    void EndStream();

    std::mutex mutex_;  // guards the three fields; taken alone, never while calling out
    HALDeviceRecord* record_;
    HALDeviceRecord* released_ = nullptr;  // released while still in use
    uint32_t uses_ = 0;
};

}  // namespace Korvex2
