// Stress: threads create and destroy bus managers, query, register and unregister callbacks and
// read through interfaces while cameras come and go and the buses report resets. Meant to run
// under ThreadSanitizer and AddressSanitizer; every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <random>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "tests/camera/BusTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

constexpr auto kRunTime = 1500ms;
constexpr auto kWatchdog = 60s;
constexpr size_t kMostCamerasThatCame = 16;
constexpr int kMostLeftRegistered = 16;

struct Counters {
    std::atomic<int> calls{0};
    static void Count(void* self, uint32_t) { ++static_cast<Counters*>(self)->calls; }
};

class BusStress : public BusFixture {};

TEST_F(BusStress, ManagersQueriesCallbacksAndCamerasAtOnce) {
    for (uint32_t i = 0; i < 4; ++i) {
        layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(10 + i));
        layer->Add(DeviceList::UsbCameras, MakeCamera(20 + i, InterfaceType::Usb));
        layer->Add(DeviceList::GigECameras, MakeCamera(30 + i, InterfaceType::GigE));
    }
    Counters counters;  // outlives every manager, so every callback finds it
    std::atomic<bool> stop{false};
    std::atomic<int> attachedCount{0};
    std::atomic<int> failures{0};
    std::atomic<int> leftRegistered{0};

    auto user = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (!stop) {
            BusManager manager;
            uint32_t count = 0;
            if (manager.GetNumberOfCameras(&count) != ErrorType::Ok) {
                ++failures;
                continue;
            }
            ++attachedCount;
            CallbackHandle handle = nullptr;
            const auto type = static_cast<BusEventType>(random() % 3);
            if (manager.RegisterCallback(&Counters::Count, type, &counters, &handle) !=
                ErrorType::Ok) {
                ++failures;
            }
            for (uint32_t i = 0; i < count + 1; ++i) {
                NRVGuid guid;
                uint32_t serial = 0;
                manager.GetCameraFromIndex(i, &guid);
                manager.GetSerialNumberFromIndex(i, &serial);
                InterfaceType kind;
                manager.GetInterfaceTypeFromGuid(&guid, &kind);
            }
            if (random() % 4 == 0) manager.RescanBus();
            // Some callbacks stay registered past their manager; each one is called on every
            // pass from then on, so their number is bounded, or a slow machine that runs longer
            // would have every pass start ever more callback threads.
            if ((random() % 2 == 0 || leftRegistered.fetch_add(1) >= kMostLeftRegistered) &&
                manager.UnregisterCallback(handle) != ErrorType::Ok) {
                ++failures;
            }
        }
    };

    // Holds an interface while its camera may leave: accesses must fail, never crash.
    auto reader = [&] {
        while (!stop) {
            BusManager manager;
            BusMasterRef master;
            NRVGuid guid;
            std::shared_ptr<HardwareInterface> interface;
            if (manager.GetCameraFromIndex(0, &guid) == ErrorType::Ok &&
                master->GetInterfaceFromGuid(guid, &interface) == ErrorType::Ok) {
                for (int i = 0; i < 20 && !stop; ++i) {
                    uint32_t value = 0;
                    interface->ReadQuadlet(0xF0000410, 0xFFFF, &value);
                    master->GetGeneration(value);
                    std::this_thread::sleep_for(1ms);
                }
            }
        }
    };

    auto chaos = [&] {
        std::mt19937 random(99);
        uint32_t next = 100;
        // Cameras that came, oldest first. A bus holds a few dozen cameras at most; a list that
        // grew for as long as the run lasts would make every pass, and so the run, the slower
        // the longer a slow machine takes over it.
        std::deque<std::pair<DeviceList, uint32_t>> came;
        while (!stop) {
            const InterfaceType bus = random() % 2 ? InterfaceType::Ieee1394 : InterfaceType::Usb;
            const DeviceList list =
                bus == InterfaceType::Usb ? DeviceList::UsbCameras : DeviceList::Ieee1394Cameras;
            if (random() % 2) {
                layer->Add(list, MakeCamera(next, bus));
                came.emplace_back(list, next++);
                if (came.size() > kMostCamerasThatCame) {
                    layer->Remove(came.front().first, came.front().second);
                    came.pop_front();
                }
                layer->EmitChange(bus, BusEventType::Arrival);
            } else {
                layer->Remove(list, 10 + random() % 4);
                layer->Remove(list, 20 + random() % 4);
                layer->EmitChange(bus, BusEventType::Removal);
            }
            if (random() % 5 == 0) layer->Emit(bus, BusEventType::BusError, 0, 0, 1);
            std::this_thread::sleep_for(3ms);
        }
    };

    std::vector<std::future<void>> work;
    for (unsigned i = 0; i < 4; ++i) work.push_back(std::async(std::launch::async, user, i + 1));
    work.push_back(std::async(std::launch::async, reader));
    work.push_back(std::async(std::launch::async, chaos));
    std::this_thread::sleep_for(kRunTime);
    // A machine too busy to attach a few times in the run time runs on a little longer.
    WaitUntil([&] { return attachedCount.load() > 4; }, kWatchdog);
    stop = true;
    for (auto& w : work) ASSERT_EQ(w.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(attachedCount.load(), 4);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
