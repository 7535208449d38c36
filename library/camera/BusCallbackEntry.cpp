// Serialised calls of one bus-event registration and its safe removal.
#include "library/camera/BusCallbackEntry.h"

namespace Korvex2 {

BusCallbackEntry::BusCallbackEntry(BusEventCallback callback, void* callbackData)
    : callback_(callback), callbackData_(callbackData) {}

void BusCallbackEntry::Call(uint32_t serialNumber) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return removed_ || !running_; });
        if (removed_) return;
        running_ = true;
        runner_ = std::this_thread::get_id();
    }
    // The user's function runs without our lock so that it may call the bus manager, even to
    // unregister this very entry.
    if (callback_ != nullptr) callback_(callbackData_, serialNumber);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        runner_ = std::thread::id();
    }
    idle_.notify_all();
}

void BusCallbackEntry::Remove() {
    std::unique_lock<std::mutex> lock(mutex_);
    removed_ = true;
    if (running_ && runner_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [this] { return !running_; });
    // Threads still queued for a call see removed_ and leave.
    lock.unlock();
    idle_.notify_all();
}

}  // namespace Korvex2
