// Test double of a streaming hardware layer: answers register accesses from a small map, takes
// the stream engine's set-up, start, stop and clean-up, and delivers buffers on request (from any
// thread) the way a receive thread does, in the order the buffers were posted. It keeps every
// buffer's state, so handing back a buffer twice for one fill, or one that was never delivered,
// is counted as a fault.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "library/foundation/HardwareInterface.h"

namespace kx2test {

using Korvex2::HALBufferArray;
using Korvex2::HALBufferEntry;
using Korvex2::HALResult;

class FakeStreamInterface : public Korvex2::HardwareInterface {
  public:
    static constexpr uint32_t kCommandBase = 0xF0F00000;
    static constexpr uint32_t kIsoEnable = 0x614;

    enum class BufferState { Idle, Posted, Delivered };

    // Test switches, set before the stream starts.
    Korvex2::InterfaceType type = Korvex2::InterfaceType::Usb;
    bool split = false;
    HALResult initResult = 0;
    HALResult startResult = 0;
    HALResult stopResult = 0;
    bool isoEnableSticks = true;     // false: ISO_EN reads back 0 whatever was written
    uint32_t failRegisterWrite = 0;  // a command-register offset whose writes fail (0: none)
    // Runs (with no lock of the double held) when ISO_EN is switched on, before the write.
    std::function<void()> onIsoEnableOn;

    // Registers, offsets from the command base.
    void SetRegister(uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        registers[offset] = value;
    }
    uint32_t Register(uint32_t offset) {
        std::lock_guard<std::mutex> lock(mutex);
        return registers[offset];
    }

    // Delivers the next posted buffer: every notification of it in order with these values
    // (status applies to the last one). False when no buffer is posted within waitMs.
    bool DeliverNext(int32_t status = 0, uint32_t frameCounter = 0, int64_t arrivalTime = 0,
                     int waitMs = 2000, uint32_t notifications = 0) {
        HALBufferEntry* entry = nullptr;
        Korvex2::BufferArrivedFunction arrived;
        void* context;
        uint32_t n;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!posted.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [this] { return !pending.empty() || !running; }) ||
                !running) {
                return false;
            }
            entry = pending.front();
            pending.pop_front();
            arrived = this->arrived;
            context = this->context;
            n = notifications != 0 ? notifications : params.numNotifications;
            ++delivering;
        }
        for (uint32_t i = 0; i < n; ++i) {
            entry->notificationIndex = i;
            entry->frameCounter = frameCounter;
            entry->arrivalTime = arrivalTime;
            if (i + 1 == n) {
                std::lock_guard<std::mutex> lock(mutex);
                state[Index(entry)] = BufferState::Delivered;
            }
            arrived(entry, context, i + 1 == n ? status : 0);
        }
        std::lock_guard<std::mutex> lock(mutex);
        --delivering;
        idle.notify_all();
        return true;
    }
    // Writes into the next posted buffer before it is delivered.
    bool FillNext(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return false;
        std::memcpy(pending.front()->data, bytes.data(),
                    std::min<size_t>(bytes.size(), pending.front()->size));
        return true;
    }
    size_t PostedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.size();
    }
    bool WaitPosted(size_t count, int waitMs = 2000) {
        std::unique_lock<std::mutex> lock(mutex);
        return posted.wait_for(lock, std::chrono::milliseconds(waitMs),
                               [&] { return pending.size() >= count; });
    }

    // Counters.
    uint32_t requeues = 0;      // accepted hand-backs
    uint32_t badRequeues = 0;   // a buffer handed back that was not delivered (double requeue)
    uint32_t lateRequeues = 0;  // hand-backs after the stream stopped
    uint32_t inits = 0, starts = 0, stops = 0, cleanups = 0;
    std::vector<uint32_t> writesIsoEnable;  // values written to ISO_EN, in order
    Korvex2::IsoStreamParams params;        // as handed to IsoInit
    uint32_t Count(const uint32_t& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        return counter;
    }
    HALBufferArray* Buffers() {
        std::lock_guard<std::mutex> lock(mutex);
        return buffers;
    }

    // Calls the stored stop function as the interface's close does (with the mutex free).
    void CloseStream() { Close(); }

    // ---- HardwareInterface ----
    HALResult FreeHandle() override { return 0; }
    HALResult GetConfigInfo(uint32_t*, uint32_t*, uint32_t*, char*, char*, uint32_t*,
                            uint32_t*) override {
        return 5;
    }
    HALResult GetTopologyMap(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return 5; }
    HALResult GetNodeInfo(uint32_t*, uint32_t*, uint32_t*) override { return 5; }
    HALResult WriteQuadlet(uint32_t addressLow, uint16_t, uint32_t value, bool) override {
        const uint32_t offset = addressLow - kCommandBase;
        if (offset == kIsoEnable && value != 0 && onIsoEnableOn) onIsoEnableOn();
        std::lock_guard<std::mutex> lock(mutex);
        if (failRegisterWrite != 0 && offset == failRegisterWrite) return 3;
        if (offset == kIsoEnable) {
            writesIsoEnable.push_back(value);
            if (!isoEnableSticks) value = 0;
        }
        registers[offset] = value;
        return 0;
    }
    HALResult ReadQuadlet(uint32_t addressLow, uint16_t, uint32_t* value) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = registers.find(addressLow - kCommandBase);
        if (it == registers.end()) return 3;
        *value = it->second;
        return 0;
    }
    HALResult WriteBlock(uint32_t, uint16_t, const uint32_t*, uint32_t) override { return 5; }
    HALResult ReadBlock(uint32_t, uint16_t, uint32_t*, uint32_t) override { return 5; }
    HALResult IsoInit(Korvex2::IsoStreamParams* streamParams, Korvex2::IsoStopFunction stop,
                      std::weak_ptr<Korvex2::Iso> owner) override {
        std::lock_guard<std::mutex> lock(mutex_);
        StoreStopFunction(stop, std::move(owner));
        std::lock_guard<std::mutex> state(mutex);
        ++inits;
        params = *streamParams;
        return initResult;
    }
    HALResult IsoCleanup(Korvex2::IsoStreamParams) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::lock_guard<std::mutex> state(mutex);
        ++cleanups;
        return 0;
    }
    HALResult IsoStart(HALBufferArray* array, Korvex2::BufferArrivedFunction function,
                       void* ctx) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::lock_guard<std::mutex> state(mutex);
        ++starts;
        if (startResult != 0) return startResult;
        streaming_ = true;
        buffers = array;
        arrived = function;
        context = ctx;
        running = true;
        pending.clear();
        this->state.assign(array->numBuffers, BufferState::Posted);
        for (uint32_t i = 0; i < array->numBuffers; ++i) pending.push_back(&array->entries[i]);
        posted.notify_all();
        return 0;
    }
    HALResult IsoStop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
        std::unique_lock<std::mutex> state(mutex);
        ++stops;
        running = false;
        posted.notify_all();
        // As a receive thread is joined: no delivery is under way once the stop returns.
        idle.wait(state, [this] { return delivering == 0; });
        return stopResult;
    }
    HALResult RequeueBuffer(HALBufferEntry* entry) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            ++lateRequeues;
            return 1;
        }
        const size_t index = Index(entry);
        if (index >= state.size() || state[index] != BufferState::Delivered) {
            ++badRequeues;
            return 21;
        }
        state[index] = BufferState::Posted;
        pending.push_back(entry);
        ++requeues;
        posted.notify_all();
        return 0;
    }
    HALResult ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t*) override { return 5; }
    HALResult WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) override { return 5; }
    HALResult SetBandwidthAllocation(bool) override { return 20; }
    HALResult GetBandwidthAllocation(bool*) override { return 20; }
    HALResult GetFastestSpeed(Korvex2::HALSpeed* speed) override {
        *speed =
            type == Korvex2::InterfaceType::Usb ? Korvex2::HALSpeed::Usb : Korvex2::HALSpeed::S400;
        return 0;
    }
    HALResult SetSpeed(Korvex2::HALSpeed) override { return 0; }
    Korvex2::InterfaceType GetInterfaceType() override { return type; }
    bool RequiresBufferSplit() override { return split; }
    HALResult FireBusReset() override { return 5; }
    HALResult GetPhyInfo(Korvex2::PhyInfo*) override { return 5; }

  protected:
    HALResult FreeRecordLocked() override { return 0; }

  private:
    size_t Index(HALBufferEntry* entry) const {
        return buffers == nullptr ? size_t(-1) : size_t(entry - buffers->entries);
    }

    std::mutex mutex;  // guards everything of the double below (not the interface mutex)
    std::condition_variable posted;
    std::condition_variable idle;
    std::map<uint32_t, uint32_t> registers{{0x60C, 0}, {kIsoEnable, 0}};
    HALBufferArray* buffers = nullptr;
    Korvex2::BufferArrivedFunction arrived = nullptr;
    void* context = nullptr;
    bool running = false;
    int delivering = 0;
    std::deque<HALBufferEntry*> pending;
    std::vector<BufferState> state;
};

}  // namespace kx2test
