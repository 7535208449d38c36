// BusManager and the bus master's queries: argument checks before the attach check, the shapes
// of the results (wrapped, same type, as is), and lookups by index, serial number, IP address
// and identifier over cameras on all three buses.
#include <gtest/gtest.h>

#include <functional>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/DeviceIdentifiers.h"
#include "tests/camera/BusTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

// Does nothing; it gives the callback cases a non-null function of the right signature, so they
// pass the null check and reach the next check.
void Ignore(void*, uint32_t) {}

// Builds the identifier that the lookups should return from vendor, model and serial number, so
// usb1 and usb2 share serial 300 but, differing in model, get different identifiers.
NRVGuid GuidOf(const FakeDevice& d) {
    NRVGuid guid;
    GenerateGuidFromDeviceInfo(d.vendor.c_str(), d.model.c_str(), d.serialNumber, &guid);
    return guid;
}

class BusManagerArguments : public BusFixture {};

// Each pointer argument is refused as null even by an unattached manager, and the same call with
// valid arguments then fails on the attach check.
TEST_F(BusManagerArguments, NullArgumentsRefusedFirstThenTheAttachCheck) {
    layer->SetListResult(DeviceList::Ieee1394Nodes, 4);  // the bus master cannot start
    BusManager manager;
    // A count of zero shows that the failed start left no bus master reference behind.
    EXPECT_EQ(BusMaster::GetReferenceCount(), 0);  // an unattached manager holds nothing
    // An entry whose withNull and nullText are null has no null check expected before the attach
    // check, so only its valid call is tried.
    struct Case {
        const char* name;
        std::function<Error()> withNull;
        const char* nullText;
        std::function<Error()> valid;
    };
    // These locals are captured by reference and only need to be non-null addresses, so their
    // contents do not matter here.
    NRVGuid guid;
    uint32_t value = 0;
    InterfaceType type;
    CallbackHandle handle = nullptr;
    TopologyNode node;
    const Case cases[] = {
        {"FireBusReset", [&] { return manager.FireBusReset(nullptr); }, "Invalid pGuid.",
         [&] { return manager.FireBusReset(&guid); }},
        {"GetNumberOfCameras", [&] { return manager.GetNumberOfCameras(nullptr); },
         "Invalid pNumDevices.", [&] { return manager.GetNumberOfCameras(&value); }},
        {"GetCameraFromIpAddress", [&] { return manager.GetCameraFromIpAddress(1, nullptr); },
         "Invalid pGuid.", [&] { return manager.GetCameraFromIpAddress(1, &guid); }},
        {"GetCameraFromIndex", [&] { return manager.GetCameraFromIndex(0, nullptr); },
         "Invalid pGuid.", [&] { return manager.GetCameraFromIndex(0, &guid); }},
        {"GetCameraFromSerialNumber", [&] { return manager.GetCameraFromSerialNumber(1, nullptr); },
         "Invalid pGuid.", [&] { return manager.GetCameraFromSerialNumber(1, &guid); }},
        {"GetSerialNumberFromIndex", [&] { return manager.GetSerialNumberFromIndex(0, nullptr); },
         "Invalid pSerialNumber.", [&] { return manager.GetSerialNumberFromIndex(0, &value); }},
        {"GetInterfaceTypeFromGuid",
         [&] { return manager.GetInterfaceTypeFromGuid(nullptr, &type); }, "Invalid pGuid.",
         [&] { return manager.GetInterfaceTypeFromGuid(&guid, &type); }},
        {"RegisterCallback",
         [&] {
             return manager.RegisterCallback(nullptr, BusEventType::BusReset, nullptr, &handle);
         },
         "Invalid busEventCallback.",
         [&] {
             // A null context is not refused: only the callback and handle address are checked
             // before attaching.
             return manager.RegisterCallback(&Ignore, BusEventType::BusReset, nullptr, &handle);
         }},
        {"UnregisterCallback", [&] { return manager.UnregisterCallback(nullptr); },
         "Invalid callbackHandle.", [&] { return manager.UnregisterCallback(&handle); }},
        {"GetNumberOfDevices", nullptr, nullptr,
         [&] { return manager.GetNumberOfDevices(&value); }},
        {"GetDeviceFromIndex", nullptr, nullptr,
         [&] { return manager.GetDeviceFromIndex(0, &guid); }},
        {"ReadPhyRegister", nullptr, nullptr,
         [&] { return manager.ReadPhyRegister(guid, 0, 0, 0, &value); }},
        {"WritePhyRegister", nullptr, nullptr,
         [&] { return manager.WritePhyRegister(guid, 0, 0, 0, 0); }},
        {"GetTopology", nullptr, nullptr, [&] { return manager.GetTopology(&node); }},
        {"RescanBus", nullptr, nullptr, [&] { return manager.RescanBus(); }},
    };
    for (const auto& c : cases) {
        // An empty std::function tests false, which skips the null half for entries that have
        // none.
        if (c.withNull) {
            const Error error = c.withNull();
            EXPECT_EQ(error, ErrorType::InvalidParameter) << c.name;
            EXPECT_STREQ(error.GetDescription(), c.nullText) << c.name;
        }
        // Valid arguments get past every argument check, so the only thing left to fail is the
        // attach check.
        const Error error = c.valid();
        EXPECT_EQ(error, ErrorType::InvalidBusManager) << c.name;
        EXPECT_STREQ(error.GetDescription(), "Invalid Bus Manager object.") << c.name;
    }
}

// A bus master with no worker: some pointer checks come first, GetNumberOfCameras reports "not
// initialized" even for null, the IP lookup answers NotFound and a rescan still returns Ok.
TEST_F(BusManagerArguments, QueriesOfABusMasterWithoutWorker) {
    BusMasterRef master;  // never initialised
    NRVGuid guid;
    // Non-zero, so the check at the end can show the out value was reset.
    guid.value[0] = 5;
    uint32_t value = 0;
    // Starts as Usb so the final check shows the failing type query still wrote Unknown.
    InterfaceType type = InterfaceType::Usb;
    TopologyNode node;
    std::shared_ptr<HardwareInterface> interface;
    struct Case {
        const char* name;
        std::function<Error()> call;
        ErrorType result;
        const char* text;
    };
    // Order matters because guid and type are shared: the "ip" case zeroes guid, so the interface
    // and type cases that follow run with a zero identifier.
    const Case cases[] = {
        {"cameras", [&] { return master->GetNumberOfCameras(nullptr); }, ErrorType::NotInitialized,
         "Bus Manager Object not initialized."},
        {"devices", [&] { return master->GetNumberOfDevices(&value); }, ErrorType::NotInitialized,
         "Bus Manager Object not initialized."},
        {"index null", [&] { return master->GetCameraFromIndex(0, nullptr); },
         ErrorType::InvalidParameter, "Invalid guid parameter."},
        {"index", [&] { return master->GetCameraFromIndex(0, &guid); }, ErrorType::NotInitialized,
         "Object not initialized."},
        {"serial null", [&] { return master->GetSerialNumberFromIndex(0, nullptr); },
         ErrorType::InvalidParameter, "Invalid serial number parameter."},
        {"by serial", [&] { return master->GetCameraFromSerialNumber(1, &guid); },
         ErrorType::NotInitialized, "Object not initialized."},
        {"ip null", [&] { return master->GetCameraFromIpAddress(1, nullptr); },
         ErrorType::InvalidParameter, "Invalid NRVGuid."},
        {"ip", [&] { return master->GetCameraFromIpAddress(1, &guid); }, ErrorType::NotFound,
         "Device with matching NRVGuid was not found."},
        {"interface", [&] { return master->GetInterfaceFromGuid(guid, &interface); },
         ErrorType::NotInitialized, "Object not initialized."},
        {"type", [&] { return master->GetInterfaceTypeFromGuid(guid, &type); },
         ErrorType::NotInitialized, "Object not initialized."},
        {"bus reset null", [&] { return master->FireBusReset(nullptr); },
         ErrorType::InvalidParameter, "Invalid pGuid."},
        {"topology null", [&] { return master->GetTopology(nullptr); }, ErrorType::InvalidParameter,
         "Invalid topology node address."},
        {"topology", [&] { return master->GetTopology(&node); }, ErrorType::NotInitialized,
         "Object not initialized."},
        {"rescan", [&] { return master->RescanBus(); }, ErrorType::Ok, "Ok."},
    };
    for (const auto& c : cases) {
        const Error error = c.call();
        EXPECT_EQ(error, c.result) << c.name;
        EXPECT_STREQ(error.GetDescription(), c.text) << c.name;
    }
    EXPECT_EQ(type, InterfaceType::Unknown);
    EXPECT_EQ(guid, NRVGuid());  // zeroed by the IP lookup
}

// Seven cameras spread over three bus lists plus two 1394 nodes, then a manager that attaches and
// lists them.
class BusLookups : public BusFixture {
  protected:
    void SetUp() override {
        BusFixture::SetUp();
        a = MakeCamera(100);
        // Returned by the PHY register read in the interface test.
        a.phyValue = 0x55;
        b = MakeCamera(200);
        usb1 = MakeCamera(300, InterfaceType::Usb);
        // Same serial as usb1 but a different model, and so a different identifier; the serial
        // lookup must pick usb1, the earlier one in list order.
        usb2 = MakeCamera(300, InterfaceType::Usb);  // same serial, another model
        usb2.model = "Twin";
        gvcp = MakeCamera(400, InterfaceType::GigE);
        // Stored in the opposite byte order from the value the IP lookup is given: bytes C0 A8 01
        // 02 are looked up as 0x0201A8C0.
        gvcp.ipRegister = 0xC0A80102;
        native = MakeCamera(500, InterfaceType::Ieee1394);
        // Listed with the GigE cameras but flagged GigE-only by interface, while its type query
        // answers Ieee1394; the IP lookup never matches it despite its IP register.
        native.is1394Interface = false;
        native.isGigEInterface = true;
        native.ipRegister = 0xC0A80103;
        unreadable = MakeCamera(600, InterfaceType::GigE);
        unreadable.ipRegister = 0xC0A80104;
        // The register read reports 11, which the IP lookup test treats as a failed read, so this
        // camera is never matched.
        unreadable.ipReadResult = 11;
        // Bus order is 1394, USB, GigE whatever the order of adding.
        layer->Add(DeviceList::GigECameras, gvcp);
        // Within the GigE list the adding order holds: serials 400, 500 and 600 take indexes 4 to
        // 6.
        layer->Add(DeviceList::GigECameras, native);
        layer->Add(DeviceList::GigECameras, unreadable);
        layer->Add(DeviceList::UsbCameras, usb1);
        layer->Add(DeviceList::UsbCameras, usb2);
        // Added last but listed first, at indexes 0 and 1.
        layer->Add(DeviceList::Ieee1394Cameras, a);
        layer->Add(DeviceList::Ieee1394Cameras, b);
        // The two nodes differ only in nodeNumber; word1 = 3 and nodeNumber feed the identifier
        // that DevicesAsIs rebuilds.
        FakeDevice node;
        node.word1 = 3;
        node.nodeNumber = 1;
        layer->Add(DeviceList::Ieee1394Nodes, node);
        node.nodeNumber = 2;
        layer->Add(DeviceList::Ieee1394Nodes, node);
        // Made after every Add, so its first listing already sees all cameras and nodes.
        manager = std::make_unique<BusManager>();
    }
    void TearDown() override {
        // The manager goes first, so the bus master is released while the base fixture's layer
        // still exists.
        manager.reset();
        BusFixture::TearDown();
    }
    FakeDevice a, b, usb1, usb2, gvcp, native, unreadable;
    std::unique_ptr<BusManager> manager;
};

TEST_F(BusLookups, ByIndexAndSerialNumber) {
    uint32_t count = 0;
    ASSERT_EQ(manager->GetNumberOfCameras(&count), ErrorType::Ok);
    // Two 1394, two USB and three GigE cameras: 2 + 2 + 3 = 7.
    ASSERT_EQ(count, 7u);
    const std::vector<uint32_t> serials = {100, 200, 300, 300, 400, 500, 600};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t serial = 0;
        EXPECT_EQ(manager->GetSerialNumberFromIndex(i, &serial), ErrorType::Ok);
        EXPECT_EQ(serial, serials[i]);
    }
    NRVGuid guid;
    // Index 2 is the first USB camera, coming after the two 1394 cameras.
    EXPECT_EQ(manager->GetCameraFromIndex(2, &guid), ErrorType::Ok);
    EXPECT_EQ(guid, GuidOf(usb1));

    // Index equal to the count: wrapped 19 with the bus master's type 7, out zeroed.
    guid.value[0] = 9;
    // The cause text reads index/count, here 7/7: the index equals the count.
    Error error = manager->GetCameraFromIndex(7, &guid);
    EXPECT_EQ(error, ErrorType::BusMasterFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to get the camera from the index.");
    EXPECT_EQ(error.GetCause(), ErrorType::InvalidParameter);
    EXPECT_STREQ(error.GetCause().GetDescription(), "Invalid index parameter (7/7).");
    EXPECT_EQ(guid, NRVGuid());
    uint32_t serial = 77;
    // Fails with the same wrapped type, but unlike the index lookup it leaves the out value
    // untouched.
    EXPECT_EQ(manager->GetSerialNumberFromIndex(7, &serial), ErrorType::BusMasterFailed);
    EXPECT_EQ(serial, 77u);  // left as it was

    // Duplicate serial numbers: the first in list order.
    EXPECT_EQ(manager->GetCameraFromSerialNumber(300, &guid), ErrorType::Ok);
    EXPECT_EQ(guid, GuidOf(usb1));
    // An absent serial gives a Failed cause, not NotFound, and the out value is still zeroed.
    error = manager->GetCameraFromSerialNumber(999, &guid);
    EXPECT_EQ(error, ErrorType::BusMasterFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to get the camera from the serial number.");
    EXPECT_EQ(error.GetCause(), ErrorType::Failed);
    EXPECT_EQ(guid, NRVGuid());
}

// Device queries pass the bus master's errors through as they are, with no wrapping.
TEST_F(BusLookups, DevicesAsIs) {
    uint32_t count = 0;
    EXPECT_EQ(manager->GetNumberOfDevices(&count), ErrorType::Ok);
    EXPECT_EQ(count, 2u);
    NRVGuid guid;
    EXPECT_EQ(manager->GetDeviceFromIndex(1, &guid), ErrorType::Ok);
    NRVGuid expected;
    // Words 0, 0, then word1 = 3 and nodeNumber = 2, so index 1 is the second node added.
    GenerateGuidFromWords(0, 0, 3, 2, &expected);
    EXPECT_EQ(guid, expected);
    const NRVGuid before = guid;
    // Index 2 equals the count of 2; the error is returned unwrapped and the out value is left as
    // it was.
    const Error error = manager->GetDeviceFromIndex(2, &guid);
    EXPECT_EQ(error, ErrorType::InvalidParameter);  // unchanged, not wrapped
    EXPECT_STREQ(error.GetDescription(), "Invalid index parameter (2/2).");
    EXPECT_EQ(guid, before);
    // Here the null check happens after attaching; the unattached test never gave this method a
    // null case.
    EXPECT_EQ(manager->GetNumberOfDevices(nullptr), ErrorType::InvalidParameter);
}

TEST_F(BusLookups, ByIpAddressOnlyGvcpCameras) {
    NRVGuid guid;
    // 0x0201A8C0 is gvcp's register value 0xC0A80102 with its bytes reversed.
    EXPECT_EQ(manager->GetCameraFromIpAddress(0x0201A8C0, &guid), ErrorType::Ok);
    EXPECT_EQ(guid, GuidOf(gvcp));
    // Misses for three different reasons: the native camera has an IP register but is never
    // matched, the unreadable camera's read fails, and gvcp's unreversed register value is not a
    // match.
    for (uint32_t ip : {0x0301A8C0u /* native only */, 0x0401A8C0u /* read fails */,
                        0xC0A80102u /* wrong byte order */}) {
        const Error error = manager->GetCameraFromIpAddress(ip, &guid);
        EXPECT_EQ(error, ErrorType::BusMasterFailed);
        EXPECT_EQ(error.GetCause(), ErrorType::NotFound);
        EXPECT_STREQ(error.GetCause().GetDescription(),
                     "Device with matching NRVGuid was not found.");
        EXPECT_EQ(guid, NRVGuid());
    }
}

TEST_F(BusLookups, InterfaceTypePhyAndBusReset) {
    struct Case {
        const FakeDevice* device;
        InterfaceType type;
    };
    for (const Case& c :
         {Case{&a, InterfaceType::Ieee1394}, Case{&usb1, InterfaceType::Usb},
          Case{&gvcp, InterfaceType::GigE}, Case{&native, InterfaceType::Ieee1394}}) {
        const NRVGuid guid = GuidOf(*c.device);
        InterfaceType type = InterfaceType::Unknown;
        EXPECT_EQ(manager->GetInterfaceTypeFromGuid(&guid, &type), ErrorType::Ok);
        EXPECT_EQ(type, c.type);
    }
    NRVGuid nobody;
    // A made-up identifier that is expected to match no listed device.
    nobody.value[0] = 0xDEAD;
    InterfaceType type = InterfaceType::Usb;
    // NotFound comes back unwrapped, with the same type, and the out type is still reset to
    // Unknown.
    Error error = manager->GetInterfaceTypeFromGuid(&nobody, &type);
    EXPECT_EQ(error, ErrorType::NotFound);  // same type, not wrapped
    EXPECT_STREQ(error.GetDescription(), "Device with matching NRVGuid was not found.");
    EXPECT_EQ(type, InterfaceType::Unknown);
    const NRVGuid guidA = GuidOf(a);
    error = manager->GetInterfaceTypeFromGuid(&guidA, nullptr);
    EXPECT_EQ(error, ErrorType::InvalidParameter);
    EXPECT_STREQ(error.GetDescription(), "Invalid interface type address.");

    uint32_t value = 0;
    // The PHY read returns camera a's phyValue.
    EXPECT_EQ(manager->ReadPhyRegister(guidA, 0, 1, 2, &value), ErrorType::Ok);
    EXPECT_EQ(value, 0x55u);
    // A known camera gets NotImplemented, while an unknown one gets NotFound, so the camera lookup
    // happens before the write is refused.
    error = manager->WritePhyRegister(guidA, 0, 1, 2, 3);
    EXPECT_EQ(error, ErrorType::NotImplemented);
    EXPECT_STREQ(error.GetDescription(), "This function has not been implemented.");
    error = manager->WritePhyRegister(nobody, 0, 1, 2, 3);
    EXPECT_EQ(error, ErrorType::NotFound);
    EXPECT_STREQ(error.GetDescription(), "Camera not found with specified guid.");

    // One reset for a known camera shows up as one count in the layer's ledger.
    EXPECT_EQ(manager->FireBusReset(&guidA), ErrorType::Ok);
    EXPECT_EQ(layer->Ledger()->busResetsFired.load(), 1);
    EXPECT_EQ(manager->FireBusReset(&nobody), ErrorType::NotFound);
}

// The event type is checked only after attaching; a null handle address gets through the manager
// and comes back wrapped from the bus master.
TEST_F(BusLookups, CallbackTypeCheckedAfterAttach) {
    CallbackHandle handle = nullptr;
    const Error error =
        manager->RegisterCallback(&Ignore, static_cast<BusEventType>(3), nullptr, &handle);
    EXPECT_EQ(error, ErrorType::InvalidParameter);
    EXPECT_STREQ(error.GetDescription(), "Invalid callback type specified.");
    const Error wrapped =
        manager->RegisterCallback(&Ignore, BusEventType::Arrival, nullptr, nullptr);
    EXPECT_EQ(wrapped, ErrorType::BusMasterFailed);
    EXPECT_STREQ(wrapped.GetDescription(), "Failed to register callback.");
    EXPECT_STREQ(wrapped.GetCause().GetDescription(), "Invalid callback handle address.");
    // The address of an int that was never registered; the bus master's refusal arrives wrapped in
    // BusMasterFailed.
    int unknown = 0;
    const Error unregister = manager->UnregisterCallback(&unknown);
    EXPECT_EQ(unregister, ErrorType::BusMasterFailed);
    EXPECT_STREQ(unregister.GetCause().GetDescription(), "Invalid callback handle.");
}

}  // namespace
}  // namespace test
}  // namespace Korvex2
