// The hardware-layer record of a 1394 or USB interface outlives every call under way: a camera
// that leaves (its interface closed by the bus master) while another thread is inside a call that
// runs without the interface mutex must not have its record freed under that call. The record's
// fields that change while the interface is in use are read and written under its mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "library/foundation/HALDeviceRecord.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"

using namespace Korvex2;

namespace {

// Rounds per call: each closes one interface while a thread keeps calling it. Enough for the
// sanitizers to see a record freed under a call.
constexpr int kRounds = 40;

HALDeviceRecord* MakeRecord(HALDeviceKind kind) {
    auto* record = new HALDeviceRecord();
    record->kind = kind;
    // No device answers here: every driver request fails at once, after reading the record.
    std::snprintf(record->devicePath, sizeof(record->devicePath), "%s",
                  "/nonexistent/kx2-record-lifetime/{001E7512-235D-447C-B75C-764DCA5ECB35}");
    record->nodeAddress = 0xFFC2;
    return record;
}

struct Call {
    const char* name;
    HALDeviceKind kind;
    std::function<void(HardwareInterface&)> run;
};

IEEE1394Interface& As1394(HardwareInterface& hw) { return static_cast<IEEE1394Interface&>(hw); }

TEST(InterfaceRecordLifetime, CloseDuringACallWithoutTheMutexLeavesTheRecordToTheCall) {
    const HALDeviceKind fw = HALDeviceKind::Ieee1394CameraA;
    const HALDeviceKind usb = HALDeviceKind::UsbCamera;
    const Call calls[] = {
        {"SetSpeed", fw, [](HardwareInterface& hw) { hw.SetSpeed(HALSpeed::S400); }},
        {"GetFastestSpeed", fw,
         [](HardwareInterface& hw) {
             HALSpeed speed;
             hw.GetFastestSpeed(&speed);
         }},
        {"ReadPhyRegister", fw,
         [](HardwareInterface& hw) {
             uint32_t value = 0;
             hw.ReadPhyRegister(0, 0, 2, &value);
         }},
        {"GetPhyInfo", fw,
         [](HardwareInterface& hw) {
             PhyInfo info;
             hw.GetPhyInfo(&info);
         }},
        {"FireBusReset", fw, [](HardwareInterface& hw) { hw.FireBusReset(); }},
        {"SetBandwidthAllocation", fw,
         [](HardwareInterface& hw) { hw.SetBandwidthAllocation(false); }},
        {"GetBandwidthAllocation", fw,
         [](HardwareInterface& hw) {
             bool allocate = false;
             hw.GetBandwidthAllocation(&allocate);
         }},
        {"GetNodeAddress", fw,
         [](HardwareInterface& hw) {
             uint16_t address = 0;
             As1394(hw).GetNodeAddress(&address);
         }},
        {"SetNodeAddress", fw, [](HardwareInterface& hw) { As1394(hw).SetNodeAddress(0xFFC3); }},
        {"RequeueBuffer 1394", fw,
         [](HardwareInterface& hw) {
             HALBufferEntry entry{};
             hw.RequeueBuffer(&entry);
         }},
        {"RequeueBuffer USB", usb,
         [](HardwareInterface& hw) {
             HALBufferEntry entry{};
             hw.RequeueBuffer(&entry);
         }},
    };
    for (const Call& call : calls) {
        for (int round = 0; round < kRounds; ++round) {
            HALDeviceRecord* record = MakeRecord(call.kind);
            std::shared_ptr<HardwareInterface> hw;
            if (call.kind == usb) {
                hw = std::make_shared<UsbInterface>(record);
            } else {
                hw = std::make_shared<IEEE1394Interface>(record);
            }
            std::atomic<bool> stop{false};
            std::atomic<int> done{0};
            std::thread caller([&] {
                while (!stop.load()) {
                    call.run(*hw);
                    ++done;
                }
            });
            // Close at a different point of the caller's loop each round.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (done.load() < round % 4 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_EQ(hw->Close(), 0) << call.name;
            stop = true;
            caller.join();
            // A closed interface answers without a record.
            call.run(*hw);
        }
    }
}

// The bus master gives a 1394 interface its new node address after a bus reset, and a user may
// change the bandwidth flag, while other threads use the interface: the stream set-up and the
// PHY access read both fields.
TEST(InterfaceRecordLifetime, NodeAddressAndBandwidthChangeWhileOtherCallsReadThem) {
    struct Race {
        const char* name;
        std::function<void(IEEE1394Interface&, int)> write;
        std::function<void(IEEE1394Interface&)> read;
    };
    const auto streamSetUp = [](IEEE1394Interface& hw) {
        IsoStreamParams params;
        params.halSpeed = 2;
        params.bufferSize = 4096;
        params.packetSize = 512;
        hw.IsoInit(&params, nullptr, {});
    };
    const Race races[] = {
        {"node address / stream set-up",
         [](IEEE1394Interface& hw, int i) { hw.SetNodeAddress(uint16_t(0xFFC0 + i % 4)); },
         streamSetUp},
        {"node address / PHY read",
         [](IEEE1394Interface& hw, int i) { hw.SetNodeAddress(uint16_t(0xFFC0 + i % 4)); },
         [](IEEE1394Interface& hw) {
             uint32_t value = 0;
             hw.ReadPhyRegister(0, 0, 2, &value);
         }},
        {"bandwidth flag / stream set-up",
         [](IEEE1394Interface& hw, int i) { hw.SetBandwidthAllocation(i % 2 == 0); }, streamSetUp},
    };
    for (const Race& race : races) {
        IEEE1394Interface hw(MakeRecord(HALDeviceKind::Ieee1394CameraB));
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i) race.write(hw, i);
        });
        for (int i = 0; i < 200; ++i) race.read(hw);
        writer.join();
        EXPECT_EQ(hw.Close(), 0) << race.name;
    }
}

}  // namespace
