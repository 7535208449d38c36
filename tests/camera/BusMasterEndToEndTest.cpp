// The bus master against virtual cameras over the real transports: a 1394 camera and a USB
// camera behind the driver stand-in's sockets, a GVCP and a native-protocol GigE camera on
// loopback. Arrivals and removals reach the callbacks through the real notification threads
// (1394, USB) or a rescan (GigE); lookups answer by serial number, IP address and identifier.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"
#include "tests/camera/BusTestSupport.h"
#include "tests/foundation/GigETestNetwork.h"
#include "tests/platform/TempFolder.h"
#include "vcam/ConfigRom.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace test {
namespace {

constexpr uint32_t k1394Serial = 0x00B51394;
constexpr uint32_t kUsbSerial = 0x00B50002;
constexpr uint32_t kGvcpSerial = 0x00B50E01;
constexpr uint32_t kNativeSerial = 0x00B50E02;
constexpr auto kEventWait = 8000ms;

std::shared_ptr<kx2vcam::CameraModel> DriverCamera(uint32_t serial) {
    auto model = std::make_shared<kx2vcam::CameraModel>();
    kx2vcam::ConfigRomContents rom;
    rom.serialNumber = serial;
    rom.vendorName = "Norvalis";
    rom.modelName = "Bus Test " + std::to_string(serial);
    kx2vcam::ConfigRom::Write(*model, rom);
    return model;
}

// A removal callback that brings the camera back when its serial number is announced gone. Runs
// on a callback thread.
struct RejoinOnRemoval {
    kx2vcam::CameraModel* camera = nullptr;
    uint32_t serial = 0;
    static void Call(void* self, uint32_t serialNumber) {
        auto* rejoin = static_cast<RejoinOnRemoval*>(self);
        if (serialNumber == rejoin->serial) rejoin->camera->SetPresent(true);
    }
};

class BusMasterEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        ASSERT_FALSE(dir_.Path().empty());
        deviceRoot_ = dir_.Path("devices");
        ::mkdir(deviceRoot_.c_str(), 0700);

        gigetest::RomLayout gvcpRom;
        gvcpRom.serial = kGvcpSerial;
        gvcp_ = &network_.AddCamera(true, gvcpRom);
        kx2vcam::NetworkIdentity identity;  // 127.0.0.2
        kx2vcam::ApplyBootstrapRegisters(*gvcp_, identity);
        gigetest::RomLayout nativeRom;
        nativeRom.serial = kNativeSerial;
        native_ = &network_.AddCamera(false, nativeRom);
        network_.Configure("DeviceRoot=" + deviceRoot_ + "\nEnableStrellixEnumeration=1\n");

        camera1394_ = DriverCamera(k1394Serial);
        cameraUsb_ = DriverCamera(kUsbSerial);
        std::string error;
        kx2vcam::DriverFaceOptions options;
        options.deviceRoot = deviceRoot_;
        options.kind = 3;
        face1394_ = kx2vcam::DriverFace::Create({camera1394_}, options, &error);
        ASSERT_NE(face1394_, nullptr) << error;
        options.kind = 4;
        faceUsb_ = kx2vcam::DriverFace::Create({cameraUsb_}, options, &error);
        ASSERT_NE(faceUsb_, nullptr) << error;
        rejoinUsb_.camera = cameraUsb_.get();
        rejoinUsb_.serial = kUsbSerial;
    }
    void TearDown() override {
        face1394_.reset();
        faceUsb_.reset();
        BusMaster::SetWaitLimits(BusMaster::kInitConfirmationTimeout,
                                 BusMaster::kWorkerJoinTimeout);
        EXPECT_EQ(BusMaster::GetReferenceCount(), 0);
    }

    kx2test::TempFolder dir_{"kx2-bus-e2e-"};  // goes last, with the devices in it
    std::string deviceRoot_;
    gigetest::VirtualNetwork network_;  // restores the settings when it goes
    kx2vcam::CameraModel* gvcp_ = nullptr;
    kx2vcam::CameraModel* native_ = nullptr;
    std::shared_ptr<kx2vcam::CameraModel> camera1394_;
    std::shared_ptr<kx2vcam::CameraModel> cameraUsb_;
    std::unique_ptr<kx2vcam::DriverFace> face1394_;
    std::unique_ptr<kx2vcam::DriverFace> faceUsb_;
    RejoinOnRemoval rejoinUsb_;  // outlives the managers, whose release waits for calls
};

TEST_F(BusMasterEndToEnd, CamerasOnAllThreeBusesFoundAndFollowed) {
    EventLog log;
    BusManager manager;
    uint32_t count = 0;
    ASSERT_EQ(manager.GetNumberOfCameras(&count), ErrorType::Ok);
    ASSERT_EQ(count, 4u);
    // Bus order: 1394, USB, then GigE.
    uint32_t serial = 0;
    ASSERT_EQ(manager.GetSerialNumberFromIndex(0, &serial), ErrorType::Ok);
    EXPECT_EQ(serial, k1394Serial);
    ASSERT_EQ(manager.GetSerialNumberFromIndex(1, &serial), ErrorType::Ok);
    EXPECT_EQ(serial, kUsbSerial);

    struct Expect {
        uint32_t serial;
        InterfaceType type;
    };
    for (const Expect& e :
         {Expect{k1394Serial, InterfaceType::Ieee1394}, Expect{kUsbSerial, InterfaceType::Usb},
          Expect{kGvcpSerial, InterfaceType::GigE},
          Expect{kNativeSerial, InterfaceType::Ieee1394}}) {
        NRVGuid guid;
        ASSERT_EQ(manager.GetCameraFromSerialNumber(e.serial, &guid), ErrorType::Ok) << e.serial;
        InterfaceType type = InterfaceType::Unknown;
        EXPECT_EQ(manager.GetInterfaceTypeFromGuid(&guid, &type), ErrorType::Ok);
        EXPECT_EQ(type, e.type) << e.serial;
    }
    NRVGuid byIp;
    ASSERT_EQ(manager.GetCameraFromIpAddress(0x0200007F, &byIp), ErrorType::Ok);  // 127.0.0.2
    NRVGuid gvcpGuid;
    const gigetest::RomLayout rom;
    GenerateGuidFromDeviceInfo(rom.vendor.c_str(), rom.model.c_str(), kGvcpSerial, &gvcpGuid);
    EXPECT_EQ(byIp, gvcpGuid);
    TopologyNode root;
    ASSERT_EQ(manager.GetTopology(&root), ErrorType::Ok);
    EXPECT_GE(root.GetNumChildren(), 2u);

    CallbackHandle handle = nullptr;
    ASSERT_EQ(manager.RegisterCallback(&EventLog::OnReset, BusEventType::BusReset, &log, &handle),
              ErrorType::Ok);
    ASSERT_EQ(manager.RegisterCallback(&EventLog::OnArrival, BusEventType::Arrival, &log, &handle),
              ErrorType::Ok);
    ASSERT_EQ(manager.RegisterCallback(&EventLog::OnRemoval, BusEventType::Removal, &log, &handle),
              ErrorType::Ok);
    BusMasterRef master;

    // 1394 and USB: the notification threads report the change, no rescan is asked for. They
    // watch a device's events once they have connected to it.
    ASSERT_TRUE(WaitUntil([&] { return face1394_->EventConnectionCount() > 0; }, kEventWait));
    ASSERT_TRUE(WaitUntil([&] { return faceUsb_->EventConnectionCount() > 0; }, kEventWait));
    size_t removals = 0;
    size_t arrivals = 0;
    for (auto* model : {camera1394_.get(), cameraUsb_.get()}) {
        const uint32_t s = model->SerialNumber();
        model->SetPresent(false);
        ASSERT_TRUE(log.WaitFor('D', ++removals, kEventWait)) << s;
        EXPECT_EQ(master->GetGeneration(s), 1) << s;
        NRVGuid guid;
        EXPECT_EQ(manager.GetCameraFromSerialNumber(s, &guid), ErrorType::BusMasterFailed);
        model->SetPresent(true);
        ASSERT_TRUE(log.WaitFor('A', ++arrivals, kEventWait)) << s;
        EXPECT_EQ(master->GetGeneration(s), 2) << s;
        EXPECT_EQ(manager.GetCameraFromSerialNumber(s, &guid), ErrorType::Ok);
    }

    // A camera restarting: it rejoins while the pass that saw it leave is still under way (it
    // comes back as soon as that pass announces the removal), and its return is still seen. A
    // return on a timer instead could come before a pass slowed down by a busy machine lists
    // the buses, and then no pass would see the camera go at all.
    CallbackHandle rejoinHandle = nullptr;
    ASSERT_EQ(manager.RegisterCallback(&RejoinOnRemoval::Call, BusEventType::Removal, &rejoinUsb_,
                                       &rejoinHandle),
              ErrorType::Ok);
    cameraUsb_->SetPresent(false);
    ASSERT_TRUE(log.WaitFor('D', ++removals, kEventWait));
    ASSERT_TRUE(log.WaitFor('A', ++arrivals, kEventWait));
    EXPECT_EQ(master->GetGeneration(kUsbSerial), 4);
    ASSERT_EQ(manager.UnregisterCallback(rejoinHandle), ErrorType::Ok);

    // GigE has no notification thread: the change is seen in the pass a rescan asks for.
    gvcp_->SetPresent(false);
    manager.RescanBus();
    ASSERT_TRUE(log.WaitFor('D', ++removals, kEventWait));
    EXPECT_EQ(master->GetGeneration(kGvcpSerial), 1);
    gvcp_->SetPresent(true);
    manager.RescanBus();
    ASSERT_TRUE(log.WaitFor('A', ++arrivals, kEventWait));
    EXPECT_EQ(master->GetGeneration(kGvcpSerial), 2);
    EXPECT_GE(log.Count('R'), 4u);
    for (const auto& e : log.Events()) {
        if (e.kind == 'R') {
            EXPECT_EQ(e.serialNumber, 0u);
        }
    }
    ASSERT_EQ(manager.GetNumberOfCameras(&count), ErrorType::Ok);
    EXPECT_EQ(count, 4u);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
