// Bus master lifecycle over the fake layer: one worker for all holders, the start handshake and
// its failures, the stop, and what survives a worker that outlives its release.
#include <gtest/gtest.h>

#include <chrono>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "tests/camera/BusTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

class BusMasterLifecycle : public BusFixture {};

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

bool Attached(BusManager& manager) {
    uint32_t count = 0;
    return manager.GetNumberOfCameras(&count) == ErrorType::Ok;
}

TEST_F(BusMasterLifecycle, HoldersShareOneWorker) {
    layer->Add(DeviceList::UsbCameras, MakeCamera(5, InterfaceType::Usb));
    {
        auto first = std::make_unique<BusManager>();
        BusManager second;
        EXPECT_EQ(BusMaster::GetReferenceCount(), 2);
        EXPECT_TRUE(Attached(*first));
        EXPECT_EQ(layer->Starts(InterfaceType::Ieee1394), 1);
        EXPECT_EQ(layer->Starts(InterfaceType::Usb), 1);
        EXPECT_EQ(layer->ListingCount(DeviceList::Ieee1394Nodes), 1);
        first.reset();
        EXPECT_TRUE(Attached(second));  // the other holder still works
        EXPECT_EQ(layer->Stops(InterfaceType::Ieee1394), 0);
    }
    EXPECT_EQ(BusMaster::GetReferenceCount(), 0);
    EXPECT_EQ(layer->Stops(InterfaceType::Ieee1394), 1);
    EXPECT_EQ(layer->Stops(InterfaceType::Usb), 1);
    EXPECT_FALSE(layer->Running(InterfaceType::Ieee1394));
}

TEST_F(BusMasterLifecycle, InitializeOnARunningMasterStartsNothing) {
    BusManager manager;
    BusMasterRef master;
    EXPECT_EQ(master->Initialize(), ErrorType::Ok);
    EXPECT_EQ(layer->Starts(InterfaceType::Ieee1394), 1);
}

TEST_F(BusMasterLifecycle, StartFailuresAreReportedAndLeaveNothingRunning) {
    struct Case {
        const char* name;
        DeviceList failingList;  // list answering 4, or none
        bool failList;
        InterfaceType failingStart;
        bool failStart;
        const char* text;
    };
    const Case cases[] = {
        {"node list", DeviceList::Ieee1394Nodes, true, InterfaceType::Ieee1394, false,
         "Could not create the internal thread. Error: 0x1."},
        {"1394 notification", DeviceList::Ieee1394Nodes, false, InterfaceType::Ieee1394, true,
         "Could not create the internal thread. Error: 0x7."},
        {"usb notification", DeviceList::Ieee1394Nodes, false, InterfaceType::Usb, true,
         "Could not create the internal thread. Error: 0x7."},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeBusLayer>();
        SetBusLayerForTesting(fake);
        if (c.failList) fake->SetListResult(c.failingList, 4);
        if (c.failStart) fake->SetStartResult(c.failingStart, 7);
        {
            BusMasterRef master;
            const Error error = master->Initialize();
            EXPECT_EQ(error, ErrorType::LowLevelFailure) << c.name;
            EXPECT_STREQ(error.GetDescription(), c.text) << c.name;
            EXPECT_FALSE(master->IsInitialized());
            NRVGuid guid;
            EXPECT_EQ(master->GetCameraFromIndex(0, &guid), ErrorType::NotInitialized);
        }  // the last release waits for the worker's end
        // The 1394 layer started before a USB failure is stopped too.
        EXPECT_FALSE(fake->Running(InterfaceType::Ieee1394)) << c.name;
        EXPECT_FALSE(fake->Running(InterfaceType::Usb)) << c.name;
        EXPECT_EQ(fake->Ledger()->outstandingRecords, 0);
        BusManager manager;
        EXPECT_EQ(manager.RescanBus(), ErrorType::InvalidBusManager) << c.name;
    }
    SetBusLayerForTesting(layer);
}

TEST_F(BusMasterLifecycle, ConfirmationTimeOutThenTheWorkerEndsByItself) {
    BusMaster::SetWaitLimits(150ms, 100ms);
    layer->Add(DeviceList::UsbCameras, MakeCamera(1, InterfaceType::Usb));
    layer->BlockListing(true);
    {
        BusMasterRef master;
        const Error error = master->Initialize();
        EXPECT_EQ(error, ErrorType::InitFailed);
        EXPECT_STREQ(error.GetDescription(),
                     "Timed out waiting for confirmation of initialization.");
    }  // released while the worker still lists: let go, not joined
    {
        BusManager unattached;
        EXPECT_FALSE(Attached(unattached));
        EXPECT_EQ(BusMaster::GetReferenceCount(), 0);
    }
    layer->BlockListing(false);
    // The abandoned worker installs nothing and starts no notification thread.
    EXPECT_TRUE(WaitUntil([&] { return layer->Ledger()->outstandingRecords == 0; }));
    BusMaster::SetWaitLimits(10000ms, 3000ms);
    BusManager manager;
    EXPECT_TRUE(Attached(manager));
    EXPECT_EQ(layer->Starts(InterfaceType::Ieee1394), 1);
}

TEST_F(BusMasterLifecycle, LastReleaseStopsTheWorkerPromptly) {
    // Idle, right after a rescan, and in the middle of a pass: each well under the join limit
    // (a stop request lost between a pass and the next wait would show as the whole limit). The
    // limit is long here so that half of it is beyond anything a loaded machine adds.
    constexpr auto kJoinLimit = 20000ms;
    BusMaster::SetWaitLimits(10000ms, kJoinLimit);
    enum class When { Idle, AfterRescan, MidPass };
    const std::pair<When, int> runs[] = {
        {When::Idle, 20}, {When::AfterRescan, 40}, {When::MidPass, 5}};
    for (const auto& [when, times] : runs) {
        for (int run = 0; run < times; ++run) {
            auto manager = std::make_unique<BusManager>();
            ASSERT_TRUE(Attached(*manager));
            if (when == When::AfterRescan) manager->RescanBus();
            if (when == When::MidPass) {
                layer->SetListingDelay(DeviceList::GigECameras, 50ms);
                const int before = layer->ListingCount(DeviceList::GigECameras);
                manager->RescanBus();
                ASSERT_TRUE(WaitUntil(
                    [&] { return layer->ListingCount(DeviceList::GigECameras) > before; }));
            }
            const auto start = std::chrono::steady_clock::now();
            manager.reset();
            ASSERT_LT(MsSince(start), (kJoinLimit / 2).count());
            EXPECT_FALSE(layer->Running(InterfaceType::Usb));
            layer->SetListingDelay(DeviceList::GigECameras, 0ms);
        }
    }
}

TEST_F(BusMasterLifecycle, WorkerThatOutlivesItsReleaseFinishesSafely) {
    BusMaster::SetWaitLimits(10000ms, 50ms);
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(3));
    auto manager = std::make_unique<BusManager>();
    ASSERT_TRUE(Attached(*manager));
    layer->BlockListing(true);
    const int before = layer->ListingCount(DeviceList::Ieee1394Cameras);
    manager->RescanBus();
    ASSERT_TRUE(
        WaitUntil([&] { return layer->ListingCount(DeviceList::Ieee1394Cameras) > before; }));
    manager.reset();  // the join gives up; the worker still holds its bus master
    EXPECT_EQ(BusMaster::GetReferenceCount(), 0);
    // A new bus master does not start a second worker while the old one runs.
    BusMaster::SetWaitLimits(100ms, 50ms);
    {
        BusManager blocked;
        EXPECT_FALSE(Attached(blocked));
    }
    layer->BlockListing(false);
    EXPECT_TRUE(WaitUntil([&] { return !layer->Running(InterfaceType::Ieee1394); }));
    BusMaster::SetWaitLimits(10000ms, 3000ms);
    BusManager again;
    EXPECT_TRUE(Attached(again));
}

TEST_F(BusMasterLifecycle, ManyCreateDestroyCyclesEachAttachQuickly) {
    // A start that waits out the confirmation limit (a lost wake-up of the creator, or of the
    // gate that lets the next worker in) still attaches, so only its time tells. The limit is
    // long here so that a third of it is beyond anything a loaded machine adds to a cycle.
    constexpr auto kConfirmationLimit = 30000ms;
    BusMaster::SetWaitLimits(kConfirmationLimit, 3000ms);
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(1));
    layer->Add(DeviceList::UsbCameras, MakeCamera(2, InterfaceType::Usb));
    layer->Add(DeviceList::GigECameras, MakeCamera(3, InterfaceType::GigE));
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto start = std::chrono::steady_clock::now();
        BusManager manager;
        ASSERT_LT(MsSince(start), (kConfirmationLimit / 3).count()) << "cycle " << cycle;
        uint32_t count = 0;
        ASSERT_EQ(manager.GetNumberOfCameras(&count), ErrorType::Ok) << "cycle " << cycle;
        ASSERT_EQ(count, 3u);
    }
    EXPECT_EQ(layer->Starts(InterfaceType::Ieee1394), 200);
    EXPECT_EQ(layer->Stops(InterfaceType::Ieee1394), 200);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
