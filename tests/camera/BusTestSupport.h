// Helpers shared by the bus master's tests: a fixture that puts the fake hardware layer in and
// shortens the waits, and a recorder of bus-event callbacks with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "library/camera/BusMaster.h"
#include "tests/camera/FakeBusLayer.h"

namespace Korvex2 {
namespace test {

using namespace std::chrono_literals;

// Waits until `done` holds, polling, at most `limit`.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One reference to the bus master for the length of a scope.
class BusMasterRef {
  public:
    BusMasterRef() : master_(BusMaster::AcquireInstance()) {}
    ~BusMasterRef() { BusMaster::ReleaseInstance(); }
    BusMasterRef(const BusMasterRef&) = delete;
    BusMasterRef& operator=(const BusMasterRef&) = delete;
    BusMaster* operator->() const { return master_; }

  private:
    BusMaster* master_;
};

struct BusEvent {
    char kind;  // 'R' bus reset, 'A' arrival, 'D' removal
    uint32_t serialNumber;
    bool operator==(const BusEvent& other) const {
        return kind == other.kind && serialNumber == other.serialNumber;
    }
};

// Collects the calls of the three kinds of registration. The static functions run on callback
// threads; pass the log as pCallbackData.
class EventLog {
  public:
    static void OnReset(void* log, uint32_t serial) {
        static_cast<EventLog*>(log)->Add('R', serial);
    }
    static void OnArrival(void* log, uint32_t serial) {
        static_cast<EventLog*>(log)->Add('A', serial);
    }
    static void OnRemoval(void* log, uint32_t serial) {
        static_cast<EventLog*>(log)->Add('D', serial);
    }

    void Add(char kind, uint32_t serial) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({kind, serial});
        }
        changed_.notify_all();
    }
    // Waits until at least `count` events of the kind were recorded.
    bool WaitFor(char kind, size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return CountLocked(kind) >= count; });
    }
    size_t Count(char kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(kind);
    }
    std::vector<BusEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    size_t CountLocked(char kind) {
        size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
        return n;
    }
    std::mutex mutex_;  // guards events_
    std::condition_variable changed_;
    std::vector<BusEvent> events_;
};

class BusFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        layer = std::make_shared<FakeBusLayer>();
        SetBusLayerForTesting(layer);
        BusMaster::SetWaitLimits(10000ms, 3000ms);
    }
    void TearDown() override {
        EXPECT_EQ(BusMaster::GetReferenceCount(), 0);
        // A worker that outlived its release frees its records when it ends.
        EXPECT_TRUE(WaitUntil([&] { return layer->Ledger()->outstandingRecords == 0; }))
            << layer->Ledger()->outstandingRecords << " records not released";
        SetBusLayerForTesting(nullptr);
        BusMaster::SetWaitLimits(BusMaster::kInitConfirmationTimeout,
                                 BusMaster::kWorkerJoinTimeout);
    }
    std::shared_ptr<FakeBusLayer> layer;
};

}  // namespace test
}  // namespace Korvex2
