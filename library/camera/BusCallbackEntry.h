// One registration of a user's bus-event function, and the public types of that registration.
// An entry is shared by its callback list and by every callback thread started for it; calls of
// one entry never overlap, and once the entry is removed no new call begins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "library/foundation/Hal1394Usb.h"

namespace Korvex2 {

// A user's bus-event function. serialNumber is the camera that arrived or left, 0 for a bus
// reset. It runs on a thread of its own, started by the bus master after each pass of its worker.
using BusEventCallback = void (*)(void* pCallbackData, uint32_t serialNumber);

// Names one registration; in this system the address of its entry.
using CallbackHandle = void*;

class BusCallbackEntry {
  public:
    BusCallbackEntry(BusEventCallback callback, void* callbackData);
    BusCallbackEntry(const BusCallbackEntry&) = delete;
    BusCallbackEntry& operator=(const BusCallbackEntry&) = delete;

    CallbackHandle Handle() { return this; }

    // Runs on a callback thread: waits until no other call of this entry runs, then calls the
    // function unless the entry has been removed meanwhile.
    void Call(uint32_t serialNumber);
    // Marks the entry removed, then waits until a call under way has returned. A call running on
    // the calling thread itself (a function that unregisters itself) is not waited for.
    void Remove();

  private:
    const BusEventCallback callback_;
    void* const callbackData_;  // the caller's, never dereferenced here

    std::mutex mutex_;  // guards removed_, running_ and runner_
    std::condition_variable idle_;
    bool removed_ = false;
    bool running_ = false;
    std::thread::id runner_;
};

}  // namespace Korvex2
