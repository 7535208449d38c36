// Bus enumeration and the camera list: the four enumerators over the fake layer, the merge of a
// fresh enumeration into the camera list, node-number carry-over and stream re-enabling.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"
#include "tests/camera/BusTestSupport.h"
#include "tests/camera/FakeBusLayer.h"

namespace Korvex2 {
namespace test {
namespace {

// Collects serial numbers in list order, so a test can compare a whole enumeration, order
// included, with one EXPECT_EQ.
std::vector<uint32_t> Serials(const HandleList& list) {
    std::vector<uint32_t> serials;
    for (const auto& handle : list) serials.push_back(handle->serialNumber);
    return serials;
}

// This overload takes the arrived list, which UpdateCameraList fills with raw pointers to handles
// owned by the current list.
std::vector<uint32_t> Serials(const std::vector<BusMasterHandle*>& list) {
    std::vector<uint32_t> serials;
    for (const auto* handle : list) serials.push_back(handle->serialNumber);
    return serials;
}

// TearDown checks that the fake layer has no record still handed out, so every test must delete
// each handle it keeps, including the removed ones.
class BusEnumeration : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(layer.Ledger()->outstandingRecords, 0); }

    // Replaces the USB camera list with one camera per serial, in the given order, and enumerates
    // it. A repeated serial yields two handles of the same camera.
    HandleList EnumerateUsb(const std::vector<uint32_t>& serials) {
        layer.Clear(DeviceList::UsbCameras);
        for (uint32_t serial : serials) {
            layer.Add(DeviceList::UsbCameras, MakeCamera(serial, InterfaceType::Usb));
        }
        HandleList list;
        EXPECT_EQ(BusMaster::EnumerateUsbCameras(layer, &list), ErrorType::Ok);
        return list;
    }

    FakeBusLayer layer;
};

// The guid comes from the vendor, model and serial alone, so the test rebuilds it with
// GenerateGuidFromDeviceInfo and compares it with the handle's.
TEST_F(BusEnumeration, CameraHandlesCarryIdentityAndSerial) {
    FakeDevice device = MakeCamera(0xBEEF, InterfaceType::Usb);
    device.vendor = "Norvalis";
    device.model = "K2-USB";
    layer.Add(DeviceList::UsbCameras, device);
    HandleList list;
    ASSERT_EQ(BusMaster::EnumerateUsbCameras(layer, &list), ErrorType::Ok);
    ASSERT_EQ(list.size(), 1u);
    NRVGuid expected;
    GenerateGuidFromDeviceInfo("Norvalis", "K2-USB", 0xBEEF, &expected);
    EXPECT_EQ(list[0]->guid, expected);
    EXPECT_EQ(list[0]->serialNumber, 0xBEEFu);
    // The single live handle holds exactly one layer record until DeleteHandles releases it and
    // empties the list.
    EXPECT_EQ(layer.Ledger()->outstandingRecords, 1);
    DeleteHandles(&list);
    EXPECT_TRUE(list.empty());
}

// Each bus gets cameras 1, 2 and 3, and camera 2 fails its config read.
TEST_F(BusEnumeration, ConfigurationFailureStopsOnlyThe1394Bus) {
    struct Case {
        DeviceList list;
        InterfaceType type;
        Error (*enumerate)(BusLayer&, HandleList*);
        ErrorType result;
        std::vector<uint32_t> serials;
    };
    const Case cases[] = {
        {DeviceList::Ieee1394Cameras,
         InterfaceType::Ieee1394,
         &BusMaster::Enumerate1394Cameras,
         ErrorType::LowLevelFailure,
         {}},
        {DeviceList::UsbCameras,
         InterfaceType::Usb,
         &BusMaster::EnumerateUsbCameras,
         ErrorType::Ok,
         {1, 3}},
        {DeviceList::GigECameras,
         InterfaceType::GigE,
         &BusMaster::EnumerateGigECameras,
         ErrorType::Ok,
         {1, 3}},
    };
    for (const auto& c : cases) {
        layer.Clear(c.list);
        layer.Add(c.list, MakeCamera(1, c.type));
        FakeDevice broken = MakeCamera(2, c.type);
        // Result 0x11 aborts the whole 1394 enumeration with LowLevelFailure and an empty list. On
        // USB and GigE only camera 2 is skipped, which leaves {1, 3}.
        broken.configResult = 0x11;
        layer.Add(c.list, broken);
        layer.Add(c.list, MakeCamera(3, c.type));
        HandleList list;
        const Error error = c.enumerate(layer, &list);
        EXPECT_EQ(error.GetType(), c.result);
        if (c.result != ErrorType::Ok) {
            // The failing result appears in hex in the description, here 0x11.
            EXPECT_STREQ(error.GetDescription(),
                         "Could not read the 1394 device config info. Error: 0x11.");
        }
        EXPECT_EQ(Serials(list), c.serials);
        DeleteHandles(&list);
        // Even the aborted 1394 enumeration must leave no record behind.
        EXPECT_EQ(layer.Ledger()->outstandingRecords, 0);
    }
}

// A failed camera-list call (result 4) is not an error: the enumeration reports Ok with no
// cameras.
TEST_F(BusEnumeration, UnavailableCameraListMeansNoCameras) {
    layer.Add(DeviceList::UsbCameras, MakeCamera(1, InterfaceType::Usb));
    layer.SetListResult(DeviceList::UsbCameras, 4);
    HandleList list;
    EXPECT_EQ(BusMaster::EnumerateUsbCameras(layer, &list), ErrorType::Ok);
    EXPECT_TRUE(list.empty());
}

// With 130 cameras listed, the enumeration stops at kUsbCameraCapacity handles and still reports
// Ok.
TEST_F(BusEnumeration, CapacityIsHonoured) {
    for (uint32_t i = 0; i < 130; ++i) {
        layer.Add(DeviceList::UsbCameras, MakeCamera(i + 1, InterfaceType::Usb));
    }
    HandleList list;
    EXPECT_EQ(BusMaster::EnumerateUsbCameras(layer, &list), ErrorType::Ok);
    EXPECT_EQ(list.size(), BusMaster::kUsbCameraCapacity);
    DeleteHandles(&list);
}

// The second node fails its node-info read with 20 and is dropped without an error, so only node 5
// on bus 2 remains.
TEST_F(BusEnumeration, NodesNamedByTheirBusPosition) {
    FakeDevice node;
    node.word1 = 0x1A;
    node.busIndex = 2;
    node.nodeNumber = 5;
    layer.Add(DeviceList::Ieee1394Nodes, node);
    FakeDevice lost = node;
    lost.nodeNumber = 6;
    lost.nodeInfoResult = 20;
    layer.Add(DeviceList::Ieee1394Nodes, lost);
    HandleList list;
    ASSERT_EQ(BusMaster::Enumerate1394Devices(layer, &list), ErrorType::Ok);
    ASSERT_EQ(list.size(), 1u);
    NRVGuid expected;
    // The node guid is built from the words 0, bus index 2, word1 0x1A and node number 5.
    GenerateGuidFromWords(0, 2, 0x1A, 5, &expected);
    EXPECT_EQ(list[0]->guid, expected);
    // Node handles are released with DeleteDeviceHandles, and the emptied list is reused for the
    // failing call below.
    DeleteDeviceHandles(&list);

    // Unlike the camera lists, a failed node list is an error: result 4 gives LowLevelFailure and
    // "0x4" in the text.
    layer.SetListResult(DeviceList::Ieee1394Nodes, 4);
    const Error error = BusMaster::Enumerate1394Devices(layer, &list);
    EXPECT_EQ(error, ErrorType::LowLevelFailure);
    EXPECT_STREQ(error.GetDescription(), "Could not get 1394 devices. Error: 0x4.");
}

// Each case gives the current and fresh serials, then the expected current, arrived and removed
// lists. For example, current {1, 2, 3} and fresh {1, 3, 4} keep 1 and 3, append 4 and remove 2.
// Fresh {2, 1} against {1, 2} keeps the current order.
TEST_F(BusEnumeration, UpdateKeepsSurvivorsAndReportsChanges) {
    struct Case {
        std::vector<uint32_t> current, fresh;
        std::vector<uint32_t> after, arrived, removed;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 3, 4}, {1, 3, 4}, {4}, {2}},
        {{1, 2}, {}, {}, {}, {1, 2}},
        {{}, {5, 6}, {5, 6}, {5, 6}, {}},
        {{1, 2}, {2, 1}, {1, 2}, {}, {}},
        // Two fresh handles of one camera: the first is the survivor's twin, the second arrives.
        {{1}, {1, 1}, {1, 1}, {1}, {}},
    };
    for (const auto& c : cases) {
        // The interfaces of the current handles are noted before the fresh enumeration, so
        // survivors can be told apart from newcomers afterwards.
        HandleList current = EnumerateUsb(c.current);
        std::vector<HardwareInterface*> before;
        for (auto& h : current) before.push_back(h->interface.get());
        HandleList fresh = EnumerateUsb(c.fresh);
        std::vector<BusMasterHandle*> arrived;
        HandleList removed;
        ASSERT_EQ(BusMaster::UpdateCameraList(layer, &current, &fresh, &arrived, &removed),
                  ErrorType::Ok);
        EXPECT_EQ(Serials(current), c.after);
        EXPECT_EQ(Serials(arrived), c.arrived);
        EXPECT_EQ(Serials(removed), c.removed);
        // The update consumes the whole fresh list: each entry is either released as a survivor's
        // twin or moved into current.
        EXPECT_TRUE(fresh.empty());
        // A survivor keeps its interface object: connected cameras go on using it.
        for (auto& h : current) {
            const bool arrivedNow =
                std::find(arrived.begin(), arrived.end(), h.get()) != arrived.end();
            const bool keptOld =
                std::find(before.begin(), before.end(), h->interface.get()) != before.end();
            // A handle kept its old interface object exactly when it did not arrive in this
            // update.
            EXPECT_EQ(keptOld, !arrivedNow);
        }
        // Only the survivors and newcomers hold records now, plus the removed until released.
        EXPECT_EQ(layer.Ledger()->outstandingRecords,
                  static_cast<int>(current.size() + removed.size()));
        DeleteHandles(&current);
        DeleteHandles(&removed);
    }
}

// Camera 9 is listed on 1394 at 0xFFC1, then re-enumerated at 0xFFC3.
TEST_F(BusEnumeration, SurvivingCameraTakesTheNewNodeAddress) {
    FakeDevice camera = MakeCamera(9);
    camera.nodeAddress = 0xFFC1;
    layer.Add(DeviceList::Ieee1394Cameras, camera);
    HandleList current;
    BusMaster::Enumerate1394Cameras(layer, &current);
    layer.Clear(DeviceList::Ieee1394Cameras);
    camera.nodeAddress = 0xFFC3;
    layer.Add(DeviceList::Ieee1394Cameras, camera);
    HandleList fresh;
    BusMaster::Enumerate1394Cameras(layer, &fresh);
    // The interface pointer is taken before the update, so the comparison afterwards proves object
    // identity, not just equal contents.
    auto* survivor = dynamic_cast<FakeInterface*>(current[0]->interface.get());
    ASSERT_NE(survivor, nullptr);
    std::vector<BusMasterHandle*> arrived;
    HandleList removed;
    BusMaster::UpdateCameraList(layer, &current, &fresh, &arrived, &removed);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0]->interface.get(), survivor);
    EXPECT_EQ(survivor->NodeAddress(), 0xFFC3);
    DeleteHandles(&current);
}

// The streaming 1394 camera whose serial word reads back 7 gets one iso-enable write for either
// command base. When it is not streaming, reads another serial, or fails the read, the call still
// returns true but writes nothing. A non-1394 interface returns false.
TEST_F(BusEnumeration, RestoreIsoEnableOnlyOnStreaming1394CameraThatStillAnswers) {
    struct Case {
        const char* name;
        InterfaceType type;
        bool is1394;
        bool streaming;
        uint32_t serialWord;
        HALResult readResult;
        uint32_t commandOffset;
        bool result;
        int writes;
    };
    const Case cases[] = {
        {"streaming 1394", InterfaceType::Ieee1394, true, true, 7, 0, 0x00F00000, true, 1},
        {"other command base", InterfaceType::Ieee1394, true, true, 7, 0, 0x00E00000, true, 1},
        {"not streaming", InterfaceType::Ieee1394, true, false, 7, 0, 0x00F00000, true, 0},
        {"other serial", InterfaceType::Ieee1394, true, true, 8, 0, 0x00F00000, true, 0},
        {"read fails", InterfaceType::Ieee1394, true, true, 7, 11, 0x00F00000, true, 0},
        {"usb", InterfaceType::Usb, false, true, 7, 0, 0x00F00000, false, 0},
        {"gvcp gige", InterfaceType::GigE, false, true, 7, 0, 0x00F00000, false, 0},
        {"native gige", InterfaceType::Ieee1394, false, true, 7, 0, 0x00F00000, false, 0},
    };
    for (const auto& c : cases) {
        FakeDevice device = MakeCamera(7, c.type);
        // The "native gige" case has type Ieee1394 but this flag false, and expects false: the
        // flag decides, not the interface type.
        device.is1394Interface = c.is1394;
        device.serialWord = c.serialWord;
        device.serialWordResult = c.readResult;
        device.commandOffset = c.commandOffset;
        // Every case is listed as a USB camera, so the enumerator plays no part in the outcome.
        layer.Clear(DeviceList::UsbCameras);
        layer.Add(DeviceList::UsbCameras, device);
        HandleList list;
        BusMaster::EnumerateUsbCameras(layer, &list);
        ASSERT_EQ(list.size(), 1u);
        dynamic_cast<FakeInterface*>(list[0]->interface.get())->SetStreaming(c.streaming);
        const int before = layer.Ledger()->isoEnableWrites;
        EXPECT_EQ(list[0]->RestoreIsoEnable(layer), c.result) << c.name;
        EXPECT_EQ(layer.Ledger()->isoEnableWrites - before, c.writes) << c.name;
        // No write may go anywhere other than the iso-enable register.
        EXPECT_EQ(layer.Ledger()->strayWrites, 0) << c.name;
        // Streaming is cleared before the handle is deleted, so the next case starts from a
        // non-streaming interface.
        dynamic_cast<FakeInterface*>(list[0]->interface.get())->SetStreaming(false);
        DeleteHandles(&list);
    }
}

class BusOrder : public BusFixture {};

TEST_F(BusOrder, JoinedIn1394UsbGigEOrderWhateverFinishesFirst) {
    layer->Add(DeviceList::GigECameras, MakeCamera(30, InterfaceType::GigE));
    layer->Add(DeviceList::UsbCameras, MakeCamera(20, InterfaceType::Usb));
    layer->Add(DeviceList::UsbCameras, MakeCamera(21, InterfaceType::Usb));
    layer->Add(DeviceList::Ieee1394Cameras, MakeCamera(10));
    // The 1394 listing is delayed 60 ms, so it finishes last. The joined list must still put 1394
    // first, then USB, then GigE, each bus keeping its own order.
    layer->SetListingDelay(DeviceList::Ieee1394Cameras, 60ms);
    auto master = std::make_shared<BusMaster>();
    HandleList list;
    EXPECT_EQ(master->EnumerateCameras(&list), ErrorType::Ok);
    EXPECT_EQ(Serials(list), (std::vector<uint32_t>{10, 20, 21, 30}));
    DeleteHandles(&list);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
