// The closing rule and speed table shared by every hardware interface.
#include "library/foundation/HardwareInterface.h"

#include <cstring>

namespace Korvex2 {

namespace {
struct SpeedPair {
    BusSpeed bus;
    HALSpeed hal;
};
// One entry per bus speed, so each lookup below scans it in order and takes the first match;
// BusSpeed::S480 is the only entry whose HAL value is HALSpeed::Usb rather than a same-named
// speed.
constexpr SpeedPair kSpeedTable[] = {
    {BusSpeed::S100, HALSpeed::S100},   {BusSpeed::S200, HALSpeed::S200},
    {BusSpeed::S400, HALSpeed::S400},   {BusSpeed::S480, HALSpeed::Usb},
    {BusSpeed::S800, HALSpeed::S800},   {BusSpeed::S1600, HALSpeed::S1600},
    {BusSpeed::S3200, HALSpeed::S3200},
};
}  // namespace

// Linear scan of the table; for example S480 gives HALSpeed::Usb and true. An unlisted speed
// returns false and leaves *halSpeed untouched, and a null halSpeed just tests whether the speed
// is known.
bool BusSpeedToHalSpeed(BusSpeed speed, HALSpeed* halSpeed) {
    for (const auto& pair : kSpeedTable) {
        if (pair.bus == speed) {
            if (halSpeed != nullptr) *halSpeed = pair.hal;
            return true;
        }
    }
    return false;
}

// The reverse lookup: HALSpeed::Usb gives S480. Same rules for null output and unlisted values.
bool HalSpeedToBusSpeed(HALSpeed halSpeed, BusSpeed* speed) {
    for (const auto& pair : kSpeedTable) {
        if (pair.hal == halSpeed) {
            if (speed != nullptr) *speed = pair.bus;
            return true;
        }
    }
    return false;
}

HALResult HardwareInterface::Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    // streaming_ is cleared before the stop runs, so a second or concurrent Close finds it false
    // and calls no stop function.
    if (streaming_) {
        streaming_ = false;
        IsoStopFunction stop = stopFunction_;
        std::weak_ptr<Iso> owner = owner_;
        // The stream owner stops through IsoStop and IsoCleanup, which take the mutex.
        lock.unlock();
        if (stop != nullptr) stop(owner);
        lock.lock();
    }
    // Runs whether or not a stream was stopped, with the mutex held again.
    return FreeRecordLocked();
}

bool HardwareInterface::IsStreaming() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

// A repeated claim by the same claimant succeeds and is not counted, so one ReleaseStream frees
// it.
bool HardwareInterface::ClaimStream(const void* claimant) {
    std::lock_guard<std::mutex> lock(claimMutex_);
    if (streamClaimant_ != nullptr && streamClaimant_ != claimant) return false;
    streamClaimant_ = claimant;
    return true;
}

void HardwareInterface::ReleaseStream(const void* claimant) {
    std::lock_guard<std::mutex> lock(claimMutex_);
    if (streamClaimant_ == claimant) streamClaimant_ = nullptr;
}

// Takes no lock itself; the caller must hold mutex_, as IsoInit does.
void HardwareInterface::StoreStopFunction(IsoStopFunction stop, std::weak_ptr<Iso> owner) {
    stopFunction_ = stop;
    owner_ = std::move(owner);
}

// Each counter is loaded on its own, so the four values need not come from one instant.
void HardwareInterface::FillPhyCounters(PhyInfo* info) const {
    info->busResets = busResetCount.load();
    info->arrivals = arrivalCount.load();
    info->removals = removalCount.load();
    info->busErrors = busErrorCount.load();
}

}  // namespace Korvex2
