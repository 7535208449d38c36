// The fake hardware layer of the bus master's tests.
#include "tests/camera/FakeBusLayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace Korvex2 {
namespace test {

namespace {
// The serial-number word: ReadQuadlet answers it from the device and can be made to hold it.
constexpr uint32_t kSerialWord = 0xF0000410;
// With the device's command offset and kIsoEnableOffset this forms the enable address WriteQuadlet
// counts; an offset of 0xF00000 gives 0xF0F00614.
constexpr uint32_t kRegisterSpaceBase = 0xF0000000;
constexpr uint32_t kIsoEnableOffset = 0x614;
constexpr uint32_t kCurrentIp = 0x24;
// Caps every wait in the fake, so a test that never releases a hold or block ends after ten
// seconds instead of hanging.
constexpr auto kMaxBlock = std::chrono::seconds(10);
}  // namespace

// The serial word matches the serial and the interface flags follow the type; the model is named
// from the serial, 7 giving "Model-7".
FakeDevice MakeCamera(uint32_t serialNumber, InterfaceType type) {
    FakeDevice device;
    device.serialNumber = serialNumber;
    device.serialWord = serialNumber;
    device.type = type;
    device.is1394Interface = type == InterfaceType::Ieee1394;
    device.isGigEInterface = type == InterfaceType::GigE;
    device.model = "Model-" + std::to_string(serialNumber);
    return device;
}

// ---------------------------------------------------------------------------------------------

FakeInterface::FakeInterface(FakeRecord* record, std::shared_ptr<FakeLedger> ledger)
    : device_(record->device),
      ledger_(std::move(ledger)),
      record_(record),
      nodeAddress_(record->device.nodeAddress) {}

void FakeInterface::SetStreaming(bool streaming) {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = streaming;
}

// The stop function is stored and streaming marked under one lock, so a reader never sees one
// without the other.
void FakeInterface::StartStream(IsoStopFunction stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreStopFunction(stop, {});
    streaming_ = true;
}

// True once FreeHandle has deleted the record.
bool FakeInterface::RecordReleased() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_ == nullptr;
}

// The caller must hold mutex_. A second call finds record_ null and returns 0 without touching the
// ledger, so closes and outstandingRecords move once per record.
HALResult FakeInterface::FreeRecordLocked() {
    if (record_ == nullptr) return 0;
    delete record_;
    record_ = nullptr;
    --ledger_->outstandingRecords;
    ++ledger_->closes;
    return 0;
}

HALResult FakeInterface::FreeHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FreeRecordLocked();
}

HALResult FakeInterface::GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                                       uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                                       uint32_t* vendorNameLength, uint32_t* modelNameLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the record is freed, calls that check record_ fail with 2.
    if (record_ == nullptr) return 2;
    // A configured failure returns before any output is written.
    if (device_.configResult != 0) return device_.configResult;
    *commandRegisterOffset = device_.commandOffset;
    *vendorId = 0x0A4B58;
    *uniqueIdLow = device_.serialNumber;
    // Names are cut to the lengths passed in; the length values themselves are not updated.
    std::snprintf(vendorName, *vendorNameLength, "%s", device_.vendor.c_str());
    std::snprintf(modelName, *modelNameLength, "%s", device_.model.c_str());
    return 0;
}

// Two-call sizing: a null selfIds only reports the count needed; a count too small gets 23 and the
// needed count, so 3 self ids and a count of 2 give 23 and 3.
HALResult FakeInterface::GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex, uint32_t* count,
                                        uint32_t* selfIds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_ == nullptr) return 2;
    if (device_.topologyResult != 0) return device_.topologyResult;
    *nodeNumber = device_.nodeNumber;
    *hostIndex = device_.busIndex;
    const uint32_t needed = static_cast<uint32_t>(device_.selfIds.size());
    if (selfIds == nullptr) {
        *count = needed;
        return 0;
    }
    if (*count < needed) {
        *count = needed;
        return 23;
    }
    std::copy(device_.selfIds.begin(), device_.selfIds.end(), selfIds);
    *count = needed;
    return 0;
}

HALResult FakeInterface::GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                                     uint32_t* nodeNumber) {
    if (device_.nodeInfoResult != 0) return device_.nodeInfoResult;
    *interfaceIndex = device_.word1;
    *hostIndex = device_.busIndex;
    *nodeNumber = device_.nodeNumber;
    return 0;
}

// Only the top bit written to the enable address counts as an enable; any other address or value
// counts as stray, and both succeed.
HALResult FakeInterface::WriteQuadlet(uint32_t addressLow, uint16_t, uint32_t value, bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_ == nullptr) return 2;
    if (addressLow == kRegisterSpaceBase + device_.commandOffset + kIsoEnableOffset &&
        value == 0x80000000u) {
        ++ledger_->isoEnableWrites;
    } else {
        ++ledger_->strayWrites;
    }
    return 0;
}

HALResult FakeInterface::ReadQuadlet(uint32_t addressLow, uint16_t, uint32_t* value) {
    // A camera slow to answer: the request is under way, the interface itself is not busy.
    if (addressLow == kSerialWord && ledger_->holdSerialReads) {
        ++ledger_->heldReads;
        const auto deadline = std::chrono::steady_clock::now() + kMaxBlock;
        while (ledger_->holdSerialReads && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_ == nullptr) return 2;
    if (addressLow == kSerialWord) {
        *value = device_.serialWord;
        return device_.serialWordResult;
    }
    if (addressLow == kCurrentIp) {
        *value = device_.ipRegister;
        return device_.ipReadResult;
    }
    *value = 0;
    return 0;
}

HALResult FakeInterface::ReadPhyRegister(uint32_t, uint32_t, uint32_t, uint32_t* value) {
    if (device_.phyReadResult != 0) return device_.phyReadResult;
    *value = device_.phyValue;
    return 0;
}

HALResult FakeInterface::WritePhyRegister(uint32_t, uint32_t, uint32_t, uint32_t) {
    return device_.phyWriteResult;
}

HALResult FakeInterface::FireBusReset() {
    // Only a successful reset is counted.
    if (device_.busResetResult == 0) ++ledger_->busResetsFired;
    return device_.busResetResult;
}

// ---------------------------------------------------------------------------------------------

class FakeBusLayer::Notifier : public std::enable_shared_from_this<Notifier> {
  public:
    Notifier(InterfaceType bus, HALBusEventCallback callback, void* context,
             std::chrono::milliseconds stopLimit)
        : bus_(bus), callback_(callback), context_(context), stopLimit_(stopLimit) {}

    // The thread holds its own share, so a thread left to finish alone keeps what it uses.
    void Start() {
        // The lambda owns a shared_ptr to the notifier, keeping it alive until Run returns even
        // after the layer and watch let go.
        thread_ = std::thread([self = shared_from_this()] {
            self->Run();
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                // ended_ is set, then waiters are woken, so Stop's timed wait sees the thread has
                // finished.
                self->ended_ = true;
            }
            self->wake_.notify_all();
        });
    }

    void Push(BusEventType event, uint32_t word1, uint32_t word2, uint32_t word3) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({event, word1, word2, word3});
        }
        // Notified after the lock is dropped, so the woken thread can take it at once.
        wake_.notify_all();
    }

    // After this no event begins; one under way has returned unless the stop limit ran out.
    void Stop() {
        bool ended = true;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_all();
            // A limit of zero or less skips the wait; ended stays true and the join below waits
            // however long a callback takes.
            if (stopLimit_.count() > 0) {
                ended = wake_.wait_for(lock, stopLimit_, [this] { return ended_; });
            }
        }
        // Nothing to join or detach if Start never ran.
        if (!thread_.joinable()) return;
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

  private:
    struct Event {
        BusEventType type;
        uint32_t word1, word2, word3;
    };

    // The lock is dropped around each callback, so Push and Stop are not held up by it and events
    // queued meanwhile wait their turn.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // stop_ is checked before the queue, so events still queued when Stop is called are
            // dropped.
            if (stop_) return;
            const Event event = queue_.front();
            queue_.pop_front();
            lock.unlock();
            callback_(event.type, context_, bus_, event.word1, event.word2, event.word3);
            lock.lock();
        }
    }

    const InterfaceType bus_;
    const HALBusEventCallback callback_;
    void* const context_;
    const std::chrono::milliseconds stopLimit_;
    std::mutex mutex_;  // guards queue_, stop_ and ended_
    std::condition_variable wake_;
    std::deque<Event> queue_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// One ledger shared by every record and interface, so its counts outlive them.
FakeBusLayer::FakeBusLayer() : ledger_(std::make_shared<FakeLedger>()) {}

FakeBusLayer::~FakeBusLayer() = default;

void FakeBusLayer::Add(DeviceList list, const FakeDevice& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[list].push_back(device);
}

void FakeBusLayer::Remove(DeviceList list, uint32_t serialNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& devices = devices_[list];
    // In the 1394 node list the number matched is the node number, elsewhere the serial number.
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const FakeDevice& d) {
                                     return list == DeviceList::Ieee1394Nodes
                                                ? d.nodeNumber == serialNumber
                                                : d.serialNumber == serialNumber;
                                 }),
                  devices.end());
}

void FakeBusLayer::Clear(DeviceList list) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[list].clear();
}

void FakeBusLayer::SetListResult(DeviceList list, HALResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    listResults_[list] = result;
}

void FakeBusLayer::BlockListing(bool blocked) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocked_ = blocked;
    }
    // Waiting listings are woken after the lock is dropped.
    unblocked_.notify_all();
}

void FakeBusLayer::SetListingDelay(DeviceList list, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    listDelays_[list] = delay;
}

int FakeBusLayer::ListingCount(DeviceList list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return listings_[list];
}

// The device list is copied before any wait, but result and delay are read after it, so a result
// or delay set while blocked applies to this listing.
HALResult FakeBusLayer::ListDevices(DeviceList list, uint32_t capacity,
                                    std::vector<void*>* records) {
    std::vector<FakeDevice> devices;
    std::chrono::milliseconds delay{0};
    HALResult result = 0;
    {
        // The devices present when the listing begins: a change while it is blocked is seen
        // only by the next listing.
        std::unique_lock<std::mutex> lock(mutex_);
        ++listings_[list];
        devices = devices_[list];
        unblocked_.wait_for(lock, kMaxBlock, [this] { return !blocked_; });
        result = listResults_[list];
        delay = listDelays_[list];
    }
    // The delay is slept outside the lock, so other calls on the layer proceed meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // The output is cleared even when the listing fails, so a failure never returns stale records.
    records->clear();
    if (result != 0) return result;
    for (const auto& device : devices) {
        // Devices beyond capacity are left out: capacity 2 with 3 devices gives 2 records.
        if (records->size() >= capacity) break;
        // Each record is counted outstanding until ReleaseRecord or the interface's FreeHandle
        // deletes it.
        records->push_back(new FakeRecord{device, ledger_});
        ++ledger_->outstandingRecords;
    }
    return 0;
}

std::shared_ptr<HardwareInterface> FakeBusLayer::MakeInterface(DeviceList, void* record) {
    // The interface takes the record; it is freed later through the interface's FreeHandle.
    return std::make_shared<FakeInterface>(static_cast<FakeRecord*>(record), ledger_);
}

HALResult FakeBusLayer::ReleaseRecord(DeviceList, void* record) {
    delete static_cast<FakeRecord*>(record);
    --ledger_->outstandingRecords;
    return 0;
}

bool FakeBusLayer::Is1394Interface(HardwareInterface* interface) {
    // Interfaces not made by this layer report false.
    auto* fake = dynamic_cast<FakeInterface*>(interface);
    return fake != nullptr && fake->Device().is1394Interface;
}

bool FakeBusLayer::IsGigEInterface(HardwareInterface* interface) {
    auto* fake = dynamic_cast<FakeInterface*>(interface);
    return fake != nullptr && fake->Device().isGigEInterface;
}

HALResult FakeBusLayer::GetNodeAddress(HardwareInterface* interface, uint16_t* address) {
    auto* fake = dynamic_cast<FakeInterface*>(interface);
    // 20 for an interface not made by this layer, 2 for a null output.
    if (fake == nullptr) return 20;
    if (address == nullptr) return 2;
    *address = fake->NodeAddress();
    return 0;
}

HALResult FakeBusLayer::SetNodeAddress(HardwareInterface* interface, uint16_t address) {
    auto* fake = dynamic_cast<FakeInterface*>(interface);
    if (fake == nullptr) return 20;
    fake->SetNodeAddressValue(address);
    return 0;
}

namespace {
// Destroying the watch stops its notifier, so a watch dropped without StopBusEvents still ends the
// thread.
class OwningWatch : public BusEventWatch {
  public:
    explicit OwningWatch(std::function<void()> stop) : stop_(std::move(stop)) {}
    ~OwningWatch() override {
        if (stop_) stop_();
    }
    std::function<void()> stop_;
};
}  // namespace

HALResult FakeBusLayer::StartBusEvents(InterfaceType bus, HALBusEventCallback callback,
                                       void* context, std::unique_ptr<BusEventWatch>* watch) {
    const int slot = BusSlot(bus);
    std::lock_guard<std::mutex> lock(mutex_);
    // Attempts are counted even when a configured failure refuses them.
    ++starts_[slot];
    if (startResults_[slot] != 0) return startResults_[slot];
    // The stop limit is taken at start, so SetStopLimit affects only notifiers started later.
    auto notifier = std::make_shared<Notifier>(bus, callback, context, stopLimit_);
    notifier->Start();
    // notifiers_ keeps a plain pointer for Emit; the watch's stop function holds the ownership.
    notifiers_[slot] = notifier.get();
    *watch = std::make_unique<OwningWatch>([notifier] { notifier->Stop(); });
    return 0;
}

HALResult FakeBusLayer::StopBusEvents(InterfaceType bus, std::unique_ptr<BusEventWatch>* watch) {
    const int slot = BusSlot(bus);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty watch fails with 1 and is not counted as a stop.
        if (!*watch) return 1;
        ++stops_[slot];
        // Cleared under the lock so Emit can no longer push to this notifier.
        notifiers_[slot] = nullptr;
    }
    // Stops and joins the thread: no event is delivered after this returns.
    watch->reset();
    return 0;
}

void FakeBusLayer::SetStopLimit(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopLimit_ = limit;
}

void FakeBusLayer::SetStartResult(InterfaceType bus, HALResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    startResults_[BusSlot(bus)] = result;
}

// Events for a bus with no running notifier are dropped.
void FakeBusLayer::Emit(InterfaceType bus, BusEventType event, uint32_t word1, uint32_t word2,
                        uint32_t word3) {
    std::lock_guard<std::mutex> lock(mutex_);
    Notifier* notifier = notifiers_[BusSlot(bus)];
    if (notifier != nullptr) notifier->Push(event, word1, word2, word3);
}

void FakeBusLayer::EmitChange(InterfaceType bus, BusEventType event) {
    // Every change is preceded by a bus reset, queued in that order on the same thread.
    Emit(bus, BusEventType::BusReset);
    Emit(bus, event);
}

int FakeBusLayer::Starts(InterfaceType bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_[BusSlot(bus)];
}

int FakeBusLayer::Stops(InterfaceType bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_[BusSlot(bus)];
}

bool FakeBusLayer::Running(InterfaceType bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    // True between a successful StartBusEvents and StopBusEvents for that bus.
    return notifiers_[BusSlot(bus)] != nullptr;
}

}  // namespace test
}  // namespace Korvex2
