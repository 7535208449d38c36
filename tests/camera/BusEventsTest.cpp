// Bus events and user callbacks over the fake layer: arrivals, removals and resets reach the
// registered functions, generations move, and registration and removal are safe against
// callbacks that call the bus manager themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"
#include "tests/camera/BusTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

class BusEvents : public BusFixture {
  protected:
    // Registers the log for all three kinds.
    void RegisterAll(BusManager& manager, EventLog* log) {
        CallbackHandle handle = nullptr;
        ASSERT_EQ(
            manager.RegisterCallback(&EventLog::OnReset, BusEventType::BusReset, log, &handle),
            ErrorType::Ok);
        ASSERT_EQ(
            manager.RegisterCallback(&EventLog::OnArrival, BusEventType::Arrival, log, &handle),
            ErrorType::Ok);
        ASSERT_EQ(
            manager.RegisterCallback(&EventLog::OnRemoval, BusEventType::Removal, log, &handle),
            ErrorType::Ok);
    }
    uint32_t CameraCount(BusManager& manager) {
        uint32_t count = 0;
        EXPECT_EQ(manager.GetNumberOfCameras(&count), ErrorType::Ok);
        return count;
    }
};

TEST_F(BusEvents, ArrivalRemovalAndResetReachCallbacksPassByPass) {
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(100));
    EventLog log;  // outlives the manager, whose release waits for calls under way
    BusManager manager;
    RegisterAll(manager, &log);
    BusMasterRef master;

    // A 1394 camera arrives: reset (0) and arrival (its serial).
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(200));
    layer->EmitChange(InterfaceType::Ieee1394, BusEventType::Arrival);
    ASSERT_TRUE(log.WaitFor('A', 1));
    ASSERT_TRUE(log.WaitFor('R', 1));
    EXPECT_EQ(master->GetGeneration(200), 1);
    EXPECT_EQ(master->GetGeneration(100), 0);
    EXPECT_EQ(CameraCount(manager), 2u);

    // The first camera leaves; a reset from either notification thread causes the pass.
    layer->Remove(DeviceList::Ieee1394Cameras, 100);
    layer->EmitChange(InterfaceType::Usb, BusEventType::Removal);
    ASSERT_TRUE(log.WaitFor('D', 1));
    ASSERT_TRUE(log.WaitFor('R', 2));
    EXPECT_EQ(master->GetGeneration(100), 1);
    EXPECT_EQ(CameraCount(manager), 1u);

    // It comes back: +2 over its life, and it is appended after the survivor.
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(100));
    manager.RescanBus();
    ASSERT_TRUE(log.WaitFor('A', 2));
    EXPECT_EQ(master->GetGeneration(100), 2);
    uint32_t serial = 0;
    EXPECT_EQ(manager.GetSerialNumberFromIndex(1, &serial), ErrorType::Ok);
    EXPECT_EQ(serial, 100u);

    // A pass with no change still calls the bus-reset functions once, with 0.
    manager.RescanBus();
    ASSERT_TRUE(log.WaitFor('R', 4));
    const auto events = log.Events();
    for (const auto& e : events) {
        if (e.kind == 'R') {
            EXPECT_EQ(e.serialNumber, 0u);
        }
    }
    EXPECT_EQ(log.Count('A'), 2u);
    EXPECT_EQ(log.Count('D'), 1u);
    EXPECT_EQ(master->GetGeneration(12345), 0);  // never seen
}

// The generation moves before the callbacks start, so a function sees the camera counted.
struct GenerationProbe {
    std::promise<int32_t> seen;
    static void OnRemoval(void* self, uint32_t serial) {
        int32_t generation = 0;
        {
            BusMasterRef master;
            generation = master->GetGeneration(serial);
        }  // released before the test may go on and end
        static_cast<GenerationProbe*>(self)->seen.set_value(generation);
    }
};

TEST_F(BusEvents, RemovalCountedBeforeAnnouncedAndInterfaceClosed) {
    layer->Add(DeviceList::UsbCameras, MakeCamera(7, InterfaceType::Usb));
    GenerationProbe probe;
    BusManager manager;
    auto seen = probe.seen.get_future();
    CallbackHandle handle = nullptr;
    ASSERT_EQ(manager.RegisterCallback(&GenerationProbe::OnRemoval, BusEventType::Removal, &probe,
                                       &handle),
              ErrorType::Ok);
    NRVGuid guid;
    ASSERT_EQ(manager.GetCameraFromSerialNumber(7, &guid), ErrorType::Ok);
    BusMasterRef master;
    std::shared_ptr<HardwareInterface> held;
    ASSERT_EQ(master->GetInterfaceFromGuid(guid, &held), ErrorType::Ok);
    layer->Remove(DeviceList::UsbCameras, 7);
    layer->EmitChange(InterfaceType::Usb, BusEventType::Removal);
    ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seen.get(), 1);
    // The held interface is still a live object, its record released; its accesses fail.
    ASSERT_TRUE(
        WaitUntil([&] { return static_cast<FakeInterface*>(held.get())->RecordReleased(); }));
    uint32_t value = 0;
    EXPECT_NE(held->ReadQuadlet(0xF0000410, 0xFFFF, &value), 0);
    EXPECT_EQ(master->GetInterfaceFromGuid(guid, &held), ErrorType::NotFound);
    EXPECT_EQ(held, nullptr);
}

TEST_F(BusEvents, ResetDuringAPassIsNotLost) {
    EventLog log;  // outlives the manager, whose release waits for calls under way
    BusManager manager;
    RegisterAll(manager, &log);
    layer->BlockListing(true);
    const int before = layer->ListingCount(DeviceList::UsbCameras);
    manager.RescanBus();
    ASSERT_TRUE(WaitUntil([&] { return layer->ListingCount(DeviceList::UsbCameras) > before; }));
    // The camera comes back from its restart while the pass already lists the buses.
    layer->Add(DeviceList::UsbCameras, MakeCamera(42, InterfaceType::Usb));
    layer->EmitChange(InterfaceType::Usb, BusEventType::Arrival);
    layer->BlockListing(false);
    ASSERT_TRUE(log.WaitFor('A', 1));
    const auto events = log.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), BusEvent{'A', 42}), events.end());
    EXPECT_EQ(CameraCount(manager), 1u);
}

TEST_F(BusEvents, RegistrationChecks) {
    BusMasterRef idle;  // never initialised
    CallbackHandle handle = nullptr;
    EXPECT_EQ(idle->RegisterCallback(&EventLog::OnReset, BusEventType::BusReset, nullptr, &handle),
              ErrorType::NotInitialized);
    EXPECT_EQ(idle->UnregisterCallback(&handle), ErrorType::NotInitialized);
    ASSERT_EQ(idle->Initialize(), ErrorType::Ok);
    struct Case {
        int type;
        bool nullHandle;
        ErrorType result;
        const char* text;
    };
    const Case cases[] = {
        {0, false, ErrorType::Ok, "Ok."},
        {1, false, ErrorType::Ok, "Ok."},
        {2, false, ErrorType::Ok, "Ok."},
        {3, false, ErrorType::InvalidParameter, "Invalid callback type."},
        {5, false, ErrorType::InvalidParameter, "Invalid callback type."},
        {0, true, ErrorType::InvalidParameter, "Invalid callback handle address."},
    };
    for (const auto& c : cases) {
        CallbackHandle h = nullptr;
        const Error error =
            idle->RegisterCallback(&EventLog::OnReset, static_cast<BusEventType>(c.type), nullptr,
                                   c.nullHandle ? nullptr : &h);
        EXPECT_EQ(error, c.result) << c.type;
        EXPECT_STREQ(error.GetDescription(), c.text);
        if (c.result == ErrorType::Ok) {
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(idle->UnregisterCallback(h), ErrorType::Ok);
            const Error again = idle->UnregisterCallback(h);
            EXPECT_EQ(again, ErrorType::InvalidParameter);
            EXPECT_STREQ(again.GetDescription(), "Invalid callback handle.");
        }
    }
    EXPECT_EQ(idle->UnregisterCallback(nullptr), ErrorType::InvalidParameter);
}

// A function that sleeps, then writes into state that the test owns.
struct SlowCall {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> started{false};
    static void Run(void* self, uint32_t) {
        auto* s = static_cast<SlowCall*>(self);
        if (s->inside.fetch_add(1) != 0) ++s->overlaps;
        s->started = true;
        std::this_thread::sleep_for(60ms);
        ++s->calls;
        --s->inside;
    }
};

TEST_F(BusEvents, UnregisterWaitsForTheRunningCallAndNoCallFollows) {
    BusManager manager;
    auto slow = std::make_unique<SlowCall>();
    CallbackHandle handle = nullptr;
    ASSERT_EQ(manager.RegisterCallback(&SlowCall::Run, BusEventType::BusReset, slow.get(), &handle),
              ErrorType::Ok);
    // Several passes in a row: calls of one entry never overlap.
    for (int i = 0; i < 3; ++i) {
        manager.RescanBus();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return slow->started.load(); }));
    ASSERT_EQ(manager.UnregisterCallback(handle), ErrorType::Ok);
    EXPECT_EQ(slow->inside.load(), 0);  // the call under way has returned
    const int calls = slow->calls.load();
    manager.RescanBus();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(slow->calls.load(), calls);
    EXPECT_EQ(slow->overlaps.load(), 0);
    slow.reset();  // ASan: no call may touch it any more
    manager.RescanBus();
    std::this_thread::sleep_for(50ms);
}

// Functions that call the bus manager from inside a call.
struct Reentrant {
    BusManager* manager = nullptr;
    CallbackHandle self = nullptr;
    std::atomic<int> queries{0};
    std::promise<void> done;
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};

    static void QueryAndUnregisterSelf(void* p, uint32_t) {
        auto* r = static_cast<Reentrant*>(p);
        if (r->finished.exchange(true)) return;
        uint32_t count = 0;
        if (r->manager->GetNumberOfCameras(&count) == ErrorType::Ok) ++r->queries;
        r->manager->UnregisterCallback(r->self);
        r->done.set_value();
    }
    static void BuildAndDestroyManagers(void* p, uint32_t) {
        auto* r = static_cast<Reentrant*>(p);
        if (r->finished.exchange(true)) return;
        r->started = true;
        std::this_thread::sleep_for(30ms);  // the last outer manager goes meanwhile
        {
            BusManager inner;
            uint32_t count = 0;
            if (inner.GetNumberOfCameras(&count) == ErrorType::Ok) ++r->queries;
        }
        r->done.set_value();
    }
};

TEST_F(BusEvents, CallbackMayUseTheBusManagerWhileBeingUnregistered) {
    Reentrant r;
    BusManager manager;
    r.manager = &manager;
    ASSERT_EQ(manager.RegisterCallback(&Reentrant::QueryAndUnregisterSelf, BusEventType::BusReset,
                                       &r, &r.self),
              ErrorType::Ok);
    manager.RescanBus();
    ASSERT_EQ(r.done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(r.queries.load(), 1);
}

TEST_F(BusEvents, CallbackMayBuildManagersWhileTheLastOneIsDestroyed) {
    Reentrant r;
    auto manager = std::make_unique<BusManager>();
    ASSERT_EQ(manager->RegisterCallback(&Reentrant::BuildAndDestroyManagers, BusEventType::BusReset,
                                        &r, &r.self),
              ErrorType::Ok);
    manager->RescanBus();
    auto done = r.done.get_future();
    ASSERT_TRUE(WaitUntil([&] { return r.started.load(); }));
    // Destroying the last holder waits for the call under way, which itself makes and drops a
    // manager: neither waits for the other for ever.
    auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
}

struct SelfDestroying {
    std::unique_ptr<BusManager> manager;
    std::promise<void> rescanReturned;  // the test's own call of the manager is over
    std::shared_future<void> rescanDone = rescanReturned.get_future().share();
    std::promise<void> done;
    static void Run(void* p, uint32_t) {
        auto* s = static_cast<SelfDestroying*>(p);
        // Destroying the manager while the test thread is still inside its RescanBus would be
        // the test's own use-after-free, not the library's.
        if (s->rescanDone.wait_for(10s) != std::future_status::ready) return;
        if (!s->manager) return;
        s->manager.reset();  // the last holder goes from inside its own callback
        s->done.set_value();
    }
};

TEST_F(BusEvents, CallbackMayDestroyTheLastManager) {
    SelfDestroying s;
    s.manager = std::make_unique<BusManager>();
    CallbackHandle handle = nullptr;
    ASSERT_EQ(
        s.manager->RegisterCallback(&SelfDestroying::Run, BusEventType::BusReset, &s, &handle),
        ErrorType::Ok);
    s.manager->RescanBus();
    s.rescanReturned.set_value();
    ASSERT_EQ(s.done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(WaitUntil([] { return BusMaster::GetReferenceCount() == 0; }));
}

// A stream's stop waits for its image-callback thread; here that callback asks the bus manager
// something. The stop of a camera that leaves must not run under a lock the callback needs.
struct QueryingImageCallback {
    static std::atomic<BusManager*> manager;
    static std::atomic<bool> stopped;
    static std::atomic<bool> answeredDuringStop;
    static std::thread callback;

    static void Stop(std::weak_ptr<Iso>) {
        auto answer = std::make_shared<std::promise<Error>>();
        auto future = answer->get_future();
        callback = std::thread([answer] {
            uint32_t count = 0;
            answer->set_value(manager.load()->GetNumberOfCameras(&count));
        });
        // The real stop joins the callback thread without limit; this one gives up after a
        // while, so the fault fails the test instead of hanging it.
        answeredDuringStop =
            future.wait_for(10s) == std::future_status::ready && future.get() == ErrorType::Ok;
        stopped = true;
    }
};
std::atomic<BusManager*> QueryingImageCallback::manager{nullptr};
std::atomic<bool> QueryingImageCallback::stopped{false};
std::atomic<bool> QueryingImageCallback::answeredDuringStop{false};
std::thread QueryingImageCallback::callback;

TEST_F(BusEvents, ImageCallbackMayQueryWhileItsLeavingCameraIsClosed) {
    layer->Add(DeviceList::UsbCameras, MakeCamera(12, InterfaceType::Usb));
    BusManager manager;
    QueryingImageCallback::manager = &manager;
    QueryingImageCallback::stopped = false;
    NRVGuid guid;
    ASSERT_EQ(manager.GetCameraFromSerialNumber(12, &guid), ErrorType::Ok);
    std::shared_ptr<HardwareInterface> camera;
    {
        BusMasterRef master;
        ASSERT_EQ(master->GetInterfaceFromGuid(guid, &camera), ErrorType::Ok);
    }
    static_cast<FakeInterface*>(camera.get())->StartStream(&QueryingImageCallback::Stop);

    layer->Remove(DeviceList::UsbCameras, 12);
    layer->EmitChange(InterfaceType::Usb, BusEventType::Removal);
    ASSERT_TRUE(WaitUntil([] { return QueryingImageCallback::stopped.load(); }, 20s));
    QueryingImageCallback::callback.join();
    EXPECT_TRUE(QueryingImageCallback::answeredDuringStop.load());
    EXPECT_TRUE(
        WaitUntil([&] { return static_cast<FakeInterface*>(camera.get())->RecordReleased(); }));
    EXPECT_EQ(CameraCount(manager), 0u);
}

TEST_F(BusEvents, AnEventOutlastingTheStopStillFindsItsBusMaster) {
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(9));
    layer->SetStopLimit(100ms);
    auto manager = std::make_unique<BusManager>();
    NRVGuid guid;
    ASSERT_EQ(manager->GetCameraFromSerialNumber(9, &guid), ErrorType::Ok);
    {
        BusMasterRef master;
        std::shared_ptr<HardwareInterface> camera;
        ASSERT_EQ(master->GetInterfaceFromGuid(guid, &camera), ErrorType::Ok);
        static_cast<FakeInterface*>(camera.get())->SetStreaming(true);
    }
    // A bus error whose re-enabling reads from a camera that answers slowly, longer than the
    // stop of its notification thread waits.
    auto ledger = layer->Ledger();
    ledger->holdSerialReads = true;
    layer->Emit(InterfaceType::Ieee1394, BusEventType::BusError);
    ASSERT_TRUE(WaitUntil([&] { return ledger->heldReads.load() == 1; }));
    auto released = std::async(std::launch::async, [&] { manager.reset(); });
    std::this_thread::sleep_for(300ms);  // the stop has given up on the event by now
    ledger->holdSerialReads = false;
    ASSERT_EQ(released.wait_for(10s), std::future_status::ready);
    // The event finished against a live bus master, which went when the event let go.
    EXPECT_TRUE(WaitUntil([&] { return ledger->isoEnableWrites.load() == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return ledger->outstandingRecords.load() == 0; }));
}

TEST_F(BusEvents, BusErrorReenablesStreamsAndEventsCountOnTheNamedDevice) {
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(9));
    FakeDevice node;
    node.busIndex = 1;
    node.word1 = 2;
    node.nodeNumber = 0xFFFFFFFF;  // the only shape of node the event words can name
    layer->Add(DeviceList::Ieee1394Nodes, node);
    BusManager manager;
    BusMasterRef master;
    NRVGuid cameraGuid;
    ASSERT_EQ(manager.GetCameraFromSerialNumber(9, &cameraGuid), ErrorType::Ok);
    std::shared_ptr<HardwareInterface> camera;
    ASSERT_EQ(master->GetInterfaceFromGuid(cameraGuid, &camera), ErrorType::Ok);
    static_cast<FakeInterface*>(camera.get())->SetStreaming(true);

    layer->Emit(InterfaceType::Ieee1394, BusEventType::BusError, 0, 0, 0x10);
    ASSERT_TRUE(WaitUntil([&] { return layer->Ledger()->isoEnableWrites.load() == 1; }));
    EXPECT_EQ(camera->busErrorCount.load(), 0u);

    NRVGuid nodeGuid;
    ASSERT_EQ(manager.GetDeviceFromIndex(0, &nodeGuid), ErrorType::Ok);
    std::shared_ptr<HardwareInterface> nodeInterface;
    ASSERT_EQ(master->GetInterfaceFromGuid(nodeGuid, &nodeInterface), ErrorType::Ok);
    layer->Emit(InterfaceType::Ieee1394, BusEventType::Arrival, 1, 2);
    layer->Emit(InterfaceType::Ieee1394, BusEventType::BusError, 1, 2, 0x10);
    ASSERT_TRUE(WaitUntil([&] { return nodeInterface->busErrorCount.load() == 1; }));
    EXPECT_EQ(nodeInterface->arrivalCount.load(), 1u);
    static_cast<FakeInterface*>(camera.get())->SetStreaming(false);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
