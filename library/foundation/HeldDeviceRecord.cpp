// The record of a 1394 or USB interface, freed only when no call uses it any more.
#include "library/foundation/HeldDeviceRecord.h"

#include "library/foundation/CamDrvIso.h"
#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

HeldDeviceRecord::~HeldDeviceRecord() {
    // Every Use holds the interface that holds this, so none is left here; a record released
    // meanwhile has been freed by its last Use.
    HAL_FreeDevice(released_);
}

HeldDeviceRecord::Use HeldDeviceRecord::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_ == nullptr) return Use(nullptr, nullptr);
    ++uses_;
    return Use(this, record_);
}

HeldDeviceRecord::Use::~Use() {
    if (holder_ != nullptr) holder_->EndUse();
}

void HeldDeviceRecord::EndUse() {
    HALDeviceRecord* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--uses_ == 0) {
            last = released_;
            released_ = nullptr;
        }
    }
    if (last != nullptr) HAL_FreeDevice(last);
}

void HeldDeviceRecord::EndStream() {
    const Use record = Acquire();
    if (record.get() == nullptr) return;
    if (HAL_IsoReceiving(record.get())) HAL_IsoStop(record.get());
    if (record.get()->isoSetup != nullptr) {
        IsoStreamParams params;
        params.halStreamHandle = record.get()->isoSetup;
        HAL_IsoCleanup(record.get(), params);
    }
}

HALResult HeldDeviceRecord::EndStreamAndRelease() {
    EndStream();
    return Release();
}

HALResult HeldDeviceRecord::Release() {
    HALDeviceRecord* now = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (record_ == nullptr) return HalStatus::kOk;
        if (uses_ == 0) {
            now = record_;
        } else {
            released_ = record_;
        }
        record_ = nullptr;
    }
    return now != nullptr ? HAL_FreeDevice(now) : HalStatus::kOk;
}

}  // namespace Korvex2
