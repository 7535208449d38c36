// A fake hardware layer for the bus master's tests: devices on the four lists that a test adds
// and removes, fresh caller-owned records on every listing (counted, so leaks and double frees
// show), interfaces over those records, and one notification thread per 1394/USB bus that
// delivers the events a test injects, synchronously and in order, until it is stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/camera/BusLayer.h"

namespace Korvex2 {
namespace test {

// What one fake device answers.
struct FakeDevice {
    uint32_t serialNumber = 0;
    std::string vendor = "Norvalis";
    std::string model = "Model";
    InterfaceType type = InterfaceType::Ieee1394;
    bool is1394Interface = true;   // passes the run-time test for a 1394 interface
    bool isGigEInterface = false;  // passes the run-time test for a GigE interface
    HALResult configResult = 0;
    // Byte offset of the command registers from 0xF0000000, as the configuration ROM gives it.
    uint32_t commandOffset = 0x00F00000;
    // 1394 position.
    uint32_t word1 = 0;
    uint32_t busIndex = 0;
    uint32_t nodeNumber = 0;
    HALResult nodeInfoResult = 0;
    uint16_t nodeAddress = 0;
    std::vector<uint32_t> selfIds;
    HALResult topologyResult = 0;
    // Registers: the configuration-ROM serial word and a GVCP camera's current IP address.
    uint32_t serialWord = 0;
    HALResult serialWordResult = 0;
    uint32_t ipRegister = 0;
    HALResult ipReadResult = 0;
    HALResult phyReadResult = 0;
    uint32_t phyValue = 0x1234;
    HALResult phyWriteResult = 5;
    HALResult busResetResult = 0;
};

// Shared by the layer, its records and interfaces, so it outlives whichever goes last.
struct FakeLedger {
    std::atomic<int> outstandingRecords{0};
    std::atomic<int> isoEnableWrites{0};  // ISO_EN set at the camera's own command base
    std::atomic<int> strayWrites{0};      // any other quadlet write
    std::atomic<int> closes{0};
    std::atomic<int> busResetsFired{0};
    // While set, reads of the serial-number word wait (at most 10 s, without the interface
    // mutex), counted in heldReads.
    std::atomic<bool> holdSerialReads{false};
    std::atomic<int> heldReads{0};
};

struct FakeRecord {
    FakeDevice device;
    std::shared_ptr<FakeLedger> ledger;
};

class FakeInterface : public HardwareInterface {
  public:
    FakeInterface(FakeRecord* record, std::shared_ptr<FakeLedger> ledger);
    ~FakeInterface() override = default;

    const FakeDevice& Device() const { return device_; }
    void SetStreaming(bool streaming);
    // Marks a stream running whose owner Close stops through `stop`.
    void StartStream(IsoStopFunction stop);
    uint16_t NodeAddress() const { return nodeAddress_.load(); }
    void SetNodeAddressValue(uint16_t address) { nodeAddress_ = address; }
    bool RecordReleased();

    HALResult FreeHandle() override;
    HALResult GetConfigInfo(uint32_t* commandRegisterOffset, uint32_t* vendorId,
                            uint32_t* uniqueIdLow, char* vendorName, char* modelName,
                            uint32_t* vendorNameLength, uint32_t* modelNameLength) override;
    HALResult GetTopologyMap(uint32_t* nodeNumber, uint32_t* hostIndex, uint32_t* count,
                             uint32_t* selfIds) override;
    HALResult GetNodeInfo(uint32_t* interfaceIndex, uint32_t* hostIndex,
                          uint32_t* nodeNumber) override;
    HALResult WriteQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t value,
                           bool broadcast) override;
    HALResult ReadQuadlet(uint32_t addressLow, uint16_t addressHigh, uint32_t* value) override;
    HALResult WriteBlock(uint32_t, uint16_t, const uint32_t*, uint32_t) override { return 5; }
    HALResult ReadBlock(uint32_t, uint16_t, uint32_t*, uint32_t) override { return 5; }
    HALResult IsoInit(IsoStreamParams*, IsoStopFunction, std::weak_ptr<Iso>) override { return 5; }
    HALResult IsoCleanup(IsoStreamParams) override { return 5; }
    HALResult IsoStart(HALBufferArray*, BufferArrivedFunction, void*) override { return 5; }
    HALResult IsoStop() override { return 5; }
    HALResult RequeueBuffer(HALBufferEntry*) override { return 5; }
    HALResult ReadPhyRegister(uint32_t page, uint32_t port, uint32_t address,
                              uint32_t* value) override;
    HALResult WritePhyRegister(uint32_t page, uint32_t port, uint32_t address,
                               uint32_t value) override;
    HALResult SetBandwidthAllocation(bool) override { return 5; }
    HALResult GetBandwidthAllocation(bool*) override { return 5; }
    HALResult GetFastestSpeed(HALSpeed*) override { return 5; }
    HALResult SetSpeed(HALSpeed) override { return 5; }
    InterfaceType GetInterfaceType() override { return device_.type; }
    bool RequiresBufferSplit() override { return false; }
    HALResult FireBusReset() override;
    HALResult GetPhyInfo(PhyInfo*) override { return 5; }

  protected:
    HALResult FreeRecordLocked() override;

  private:
    const FakeDevice device_;  // a copy: readable after the record is gone
    std::shared_ptr<FakeLedger> ledger_;
    FakeRecord* record_;  // guarded by mutex_
    std::atomic<uint16_t> nodeAddress_;
};

class FakeBusLayer : public BusLayer {
  public:
    FakeBusLayer();
    ~FakeBusLayer() override;

    // ---- Devices ----
    void Add(DeviceList list, const FakeDevice& device);
    // Removes every device of the list with that serial number (cameras) or node number (nodes).
    void Remove(DeviceList list, uint32_t serialNumber);
    void Clear(DeviceList list);
    void SetListResult(DeviceList list, HALResult result);
    // Listings wait while blocked (at most 10 s, so a test bug cannot hang).
    void BlockListing(bool blocked);
    // Each listing of this list sleeps this long first.
    void SetListingDelay(DeviceList list, std::chrono::milliseconds delay);
    int ListingCount(DeviceList list);

    // ---- Notifications ----
    void SetStartResult(InterfaceType bus, HALResult result);
    // Queues an event for the bus's notification thread; dropped when none runs.
    void Emit(InterfaceType bus, BusEventType event, uint32_t word1 = 0, uint32_t word2 = 0,
              uint32_t word3 = 0);
    // BusReset then Arrival / Removal, as the layers report a device change.
    void EmitChange(InterfaceType bus, BusEventType event);
    // How long a stop waits for a notification thread busy in an event before it gives up and
    // leaves the thread to finish alone, as the hardware layers do; zero (the default) waits
    // until it ends.
    void SetStopLimit(std::chrono::milliseconds limit);
    int Starts(InterfaceType bus);
    int Stops(InterfaceType bus);
    bool Running(InterfaceType bus);

    std::shared_ptr<FakeLedger> Ledger() { return ledger_; }

    // ---- BusLayer ----
    HALResult ListDevices(DeviceList list, uint32_t capacity, std::vector<void*>* records) override;
    std::shared_ptr<HardwareInterface> MakeInterface(DeviceList list, void* record) override;
    HALResult ReleaseRecord(DeviceList list, void* record) override;
    bool Is1394Interface(HardwareInterface* interface) override;
    bool IsGigEInterface(HardwareInterface* interface) override;
    HALResult GetNodeAddress(HardwareInterface* interface, uint16_t* address) override;
    HALResult SetNodeAddress(HardwareInterface* interface, uint16_t address) override;
    HALResult StartBusEvents(InterfaceType bus, HALBusEventCallback callback, void* context,
                             std::unique_ptr<BusEventWatch>* watch) override;
    HALResult StopBusEvents(InterfaceType bus, std::unique_ptr<BusEventWatch>* watch) override;

  private:
    class Notifier;
    int BusSlot(InterfaceType bus) const { return bus == InterfaceType::Usb ? 1 : 0; }

    std::shared_ptr<FakeLedger> ledger_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable unblocked_;
    std::map<DeviceList, std::vector<FakeDevice>> devices_;
    std::map<DeviceList, HALResult> listResults_;
    std::map<DeviceList, std::chrono::milliseconds> listDelays_;
    std::map<DeviceList, int> listings_;
    bool blocked_ = false;
    HALResult startResults_[2] = {0, 0};
    int starts_[2] = {0, 0};
    int stops_[2] = {0, 0};
    std::chrono::milliseconds stopLimit_{0};
    // Shared by the watch given to the bus master and by the notification thread.
    Notifier* notifiers_[2] = {nullptr, nullptr};
};

// Makes a camera device with a distinct identity.
FakeDevice MakeCamera(uint32_t serialNumber, InterfaceType type = InterfaceType::Ieee1394);

}  // namespace test
}  // namespace Korvex2
