// Tests of connecting and disconnecting a Camera through the bus master, over a bus layer of
// in-process virtual cameras: lookups and their failures, register bases, GigE control, the
// generation after a camera leaves and returns, reconnecting, and the public class's forwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "library/camera/IidcCameraInternal.h"
#include "tests/camera/CameraTestBusLayer.h"
#include "vcam/CameraModel.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using GvcpWrites = std::vector<std::pair<uint32_t, uint32_t>>;

// Checked at compile time, so a change that made Camera copyable breaks the build before any test
// runs.
static_assert(!std::is_copy_constructible<Camera>::value, "a Camera owns its implementation");
static_assert(!std::is_copy_assignable<Camera>::value, "a Camera owns its implementation");

constexpr auto kEventWait = 10s;  // generous: a busy sanitizer run, never a hang
// The layer records GVCP writes as address and value pairs; the GigE tests below expect a connect
// to add kTakeControl and a disconnect to add kReleaseControl, in that order.
const std::pair<uint32_t, uint32_t> kTakeControl{0x0A00, 2};
const std::pair<uint32_t, uint32_t> kReleaseControl{0x0A00, 0};

class CameraConnectTest : public ::testing::Test {
  protected:
    // Each test gets its own virtual bus layer, installed before any bus master is made. The
    // reference-count check stops a test that would start while a bus master from an earlier test
    // is still held.
    void SetUp() override {
        BusMaster::SetWaitLimits(10000ms, 10000ms);
        layer_ = std::make_shared<CameraTestBusLayer>();
        SetBusLayerForTesting(layer_);
        ASSERT_EQ(Singleton<BusMaster>::GetReferenceCount(), 0) << "a bus master outlived a test";
    }
    // Clears this test's layer, so the next test's SetUp starts without it.
    void TearDown() override { SetBusLayerForTesting(nullptr); }

    // The model is owned by models_ and lives as long as the fixture; the layer is given only its
    // address. Register addresses sit on commandOffset: with 0x00A00000, register 0x100 is the
    // quadlet at 0xF0A00100 in space 0xFFFF.
    kx2vcam::CameraModel* AddCamera(uint32_t serial, DeviceList list, InterfaceType type,
                                    uint32_t commandOffset = 0x00F00000) {
        models_.push_back(std::make_unique<kx2vcam::CameraModel>());
        kx2vcam::CameraModel* model = models_.back().get();
        model->SetSerialNumber(serial);
        model->SetVendorName("Test vendor");
        model->SetModelName("Test model");
        layer_->Add(model, list, type, commandOffset);
        return model;
    }

    // The bus master's current count for a serial number (it exists while `holder` lives).
    static int32_t Generation(uint32_t serial) {
        // Acquire and release are paired, so the reference count returns to where it was and the
        // check in SetUp still holds for the next test.
        BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
        const int32_t generation = busMaster->GetGeneration(serial);
        Singleton<BusMaster>::ReleaseInstance();
        return generation;
    }

    // Asks for a pass and waits, bounded, until the camera's count moved past `from`.
    static bool RescanUntilGenerationPasses(BusManager& busManager, uint32_t serial, int32_t from) {
        // Asks for one pass, then polls every 5 ms until kEventWait runs out; false means the
        // count never moved past `from` in that time.
        busManager.RescanBus();
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Generation(serial) > from) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    static NRVGuid GuidOf(BusManager& busManager, uint32_t serial) {
        NRVGuid guid;
        // EXPECT rather than ASSERT: a failed lookup records a failure and returns the default
        // NRVGuid, and the test carries on.
        EXPECT_EQ(busManager.GetCameraFromSerialNumber(serial, &guid).GetType(), ErrorType::Ok);
        return guid;
    }

    std::shared_ptr<CameraTestBusLayer> layer_;
    std::vector<std::unique_ptr<kx2vcam::CameraModel>> models_;
};

TEST_F(CameraConnectTest, LookupFailuresLeaveTheObjectAsItWas) {
    Camera camera;
    // Taken before the failing connects, so the last check shows that neither failure left the bus
    // master held.
    const int32_t references = Singleton<BusMaster>::GetReferenceCount();

    // No camera was added, so the first-camera lookup fails; its cause is InvalidParameter because
    // index 0 is already past the empty list.
    Error error = camera.Connect(nullptr);
    EXPECT_EQ(error.GetType(), ErrorType::BusMasterFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to retrieve NRVGuid of the first camera.");
    EXPECT_STREQ(error.GetFilename(), "IidcCameraInternal");
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::InvalidParameter) << "index past the list";

    NRVGuid unknown;
    // A made-up identifier that matches no camera on the bus, so the lookup by identifier fails
    // instead.
    unknown.value[0] = 0x1234;
    error = camera.Connect(&unknown);
    EXPECT_EQ(error.GetType(), ErrorType::BusMasterFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to retrieve interface to the specified camera.");
    EXPECT_NE(error.GetCause().GetType(), ErrorType::Ok);

    EXPECT_FALSE(camera.IsConnected());
    EXPECT_EQ(Singleton<BusMaster>::GetReferenceCount(), references);
}

TEST_F(CameraConnectTest, BusMasterThatCannotInitialiseIsReported) {
    // Listing the nodes fails, so the bus master cannot start, and Connect reports InitFailed with
    // that failure as its cause.
    layer_->FailNodeListing(true);
    Camera camera;
    Error error = camera.Connect(nullptr);
    EXPECT_EQ(error.GetType(), ErrorType::InitFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to initialize Bus Manager object.");
    EXPECT_NE(error.GetCause().GetType(), ErrorType::Ok);
}

TEST_F(CameraConnectTest, ConfigurationQueryFailureGivesItsCode) {
    kx2vcam::CameraModel* model = AddCamera(0x5001, DeviceList::UsbCameras, InterfaceType::Usb);
    BusManager busManager;
    const NRVGuid guid = GuidOf(busManager, 0x5001);
    // The status is set after the lookup, so only the configuration query fails. The description
    // prints it in lower-case hex, so 0x1F appears as "0x1f".
    layer_->InterfacesOf(model).front()->SetConfigStatus(0x1F);
    Camera camera;
    Error error = camera.Connect(&guid);
    EXPECT_EQ(error.GetType(), ErrorType::LowLevelFailure);
    EXPECT_STREQ(error.GetDescription(),
                 "Could not retrieve configuration information from the camera. Error: 0x1f.");
    EXPECT_FALSE(camera.IsConnected());
}

TEST_F(CameraConnectTest, ConnectsFirstCameraOrByIdentifierWithTheCamerasCommandBase) {
    kx2vcam::CameraModel* model =
        AddCamera(0x5002, DeviceList::UsbCameras, InterfaceType::Usb, 0x00A00000);
    // 0xF0A00100 is 0xF0000000 plus the command offset 0x00A00000 plus 0x100. A
    // ReadRegister(0x100) that returns this value therefore went through the camera's own command
    // base.
    model->PokeQuadlet(0xFFFF, 0xF0A00100, 0xABCD0123);

    Camera first;
    ASSERT_EQ(first.Connect(nullptr).GetType(), ErrorType::Ok);
    EXPECT_TRUE(first.IsConnected());
    uint32_t value = 0;
    ASSERT_EQ(first.ReadRegister(0x100, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(value, 0xABCD0123u);

    // A second object may connect to the same camera.
    BusManager busManager;
    const NRVGuid guid = GuidOf(busManager, 0x5002);
    Camera second;
    ASSERT_EQ(second.Connect(&guid).GetType(), ErrorType::Ok);
    ASSERT_EQ(second.WriteRegister(0x104, 0x55, false).GetType(), ErrorType::Ok);
    // The write to register 0x104 lands at 0xF0A00104 on the same base, through the second
    // object's own connection.
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, 0xF0A00104), 0x55u);

    // Each object holds its own connection, so disconnecting one leaves the other connected.
    EXPECT_EQ(first.Disconnect().GetType(), ErrorType::Ok);
    EXPECT_FALSE(first.IsConnected());
    EXPECT_TRUE(second.IsConnected());
}

TEST_F(CameraConnectTest, GigEControlIsTakenOnConnectAndReleasedOnDisconnect) {
    kx2vcam::CameraModel* gvcp = AddCamera(0x6001, DeviceList::GigECameras, InterfaceType::GigE);
    // Listed among GigE cameras but given the Ieee1394 interface type, so it speaks the native
    // protocol instead of GVCP.
    kx2vcam::CameraModel* native =
        AddCamera(0x6002, DeviceList::GigECameras, InterfaceType::Ieee1394);
    BusManager busManager;
    // The interfaces are fetched before connecting, so their write logs can be read at every step.
    auto gvcpInterface = layer_->InterfacesOf(gvcp).front();
    auto nativeInterface = layer_->InterfacesOf(native).front();

    {
        Camera camera;
        const NRVGuid guid = GuidOf(busManager, 0x6001);
        ASSERT_EQ(camera.Connect(&guid).GetType(), ErrorType::Ok);
        EXPECT_EQ(gvcpInterface->GvcpWrites(), GvcpWrites({kTakeControl}));
        ASSERT_EQ(camera.Disconnect().GetType(), ErrorType::Ok);
        EXPECT_EQ(gvcpInterface->GvcpWrites(), GvcpWrites({kTakeControl, kReleaseControl}));
        // A second disconnect answers NotConnected.
        EXPECT_EQ(camera.Disconnect().GetType(), ErrorType::NotConnected);
    }
    {
        // A camera on the native protocol is never written at 0x0A00.
        Camera camera;
        const NRVGuid guid = GuidOf(busManager, 0x6002);
        ASSERT_EQ(camera.Connect(&guid).GetType(), ErrorType::Ok);
        ASSERT_EQ(camera.Disconnect().GetType(), ErrorType::Ok);
        EXPECT_TRUE(nativeInterface->GvcpWrites().empty());
    }
}

TEST_F(CameraConnectTest, RefusedControlStillConnectsAndDestroyingReleases) {
    kx2vcam::CameraModel* gvcp = AddCamera(0x6003, DeviceList::GigECameras, InterfaceType::GigE);
    BusManager busManager;
    auto interface = layer_->InterfacesOf(gvcp).front();
    // The camera answers the take-control write with this status, yet Connect still succeeds.
    // Leaving the scope then destroys a camera that is still connected, and the destructor must
    // write the release.
    interface->SetGvcpStatus(0x8006);
    const NRVGuid guid = GuidOf(busManager, 0x6003);
    {
        Camera camera;
        ASSERT_EQ(camera.Connect(&guid).GetType(), ErrorType::Ok);
        EXPECT_TRUE(camera.IsConnected());
    }
    const GvcpWrites writes = interface->GvcpWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), kTakeControl);
    EXPECT_EQ(writes.back(), kReleaseControl) << "destroying a connected camera releases control";
}

TEST_F(CameraConnectTest, ConnectingAConnectedObjectDisconnectsItFirst) {
    kx2vcam::CameraModel* gvcp = AddCamera(0x6004, DeviceList::GigECameras, InterfaceType::GigE);
    Camera camera;
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    // The second Connect first disconnects, so the log holds a take, a release and a second take.
    EXPECT_EQ(layer_->InterfacesOf(gvcp).front()->GvcpWrites(),
              GvcpWrites({kTakeControl, kReleaseControl, kTakeControl}));
    EXPECT_TRUE(camera.IsConnected());
}

TEST_F(CameraConnectTest, CameraThatLeftAndReturnedAnswersGenerationUntilReconnected) {
    constexpr uint32_t kSerial = 0x7001;
    kx2vcam::CameraModel* model = AddCamera(kSerial, DeviceList::UsbCameras, InterfaceType::Usb);
    BusManager busManager;
    Camera camera;
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    // With connectedAt at 3, the first wait needs a count above 3 and the second a count above 4,
    // so the count has moved at least twice before the old connection is used.
    const int32_t connectedAt = Generation(kSerial);

    layer_->Remove(model);
    ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, connectedAt));
    layer_->Add(model, DeviceList::UsbCameras, InterfaceType::Usb);
    ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, connectedAt + 1));

    // Cleared so the check on the access log can show that the failed read and the failed
    // disconnect touched nothing.
    model->ClearAccessLog();
    uint32_t value = 0;
    Error error = camera.ReadRegister(0x100, &value);
    EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
    EXPECT_STREQ(error.GetDescription(), "Generation count is incorrect.");
    // A generation mismatch fails the read but leaves the object connected; only the Disconnect
    // below clears that.
    EXPECT_TRUE(camera.IsConnected());

    error = camera.Disconnect();
    EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
    // Disconnect reports the mismatch both as its own type and as its cause, and it still ends the
    // connection.
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::InvalidGeneration);
    EXPECT_FALSE(camera.IsConnected());
    EXPECT_TRUE(model->AccessLog().empty()) << "the old interface is not touched";
    EXPECT_EQ(camera.Disconnect().GetType(), ErrorType::NotConnected);

    // Connect(nullptr) picks the returned camera as the first camera, and reads work again through
    // the new interface.
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    EXPECT_EQ(camera.ReadRegister(0x100, &value).GetType(), ErrorType::Ok);
    EXPECT_EQ(camera.Disconnect().GetType(), ErrorType::Ok);
}

TEST_F(CameraConnectTest, PublicCameraAddsNoLevelToTheImplementationsErrors) {
    Camera camera;
    Error error = camera.Disconnect();
    EXPECT_EQ(error.GetType(), ErrorType::NotConnected);
    EXPECT_STREQ(error.GetDescription(), "Camera object is not connected to a camera.");
    EXPECT_STREQ(error.GetFilename(), "IidcCameraInternal");
    // A cause of type Uninitialized means no cause was set. Together with the filename, it shows
    // that the public Camera passes on the implementation's error without wrapping it in another
    // level.
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::Uninitialized) << "no cause";

    // A new camera fails its register operations in the check, not as "not allocated".
    uint32_t value = 0;
    // The read fails in CameraInternal's generation check, so the file name there differs from the
    // Disconnect error above.
    error = camera.ReadRegister(0, &value);
    EXPECT_EQ(error.GetType(), ErrorType::InvalidGeneration);
    EXPECT_STREQ(error.GetFilename(), "CameraInternal");
}

// A camera removed from the bus while another thread reads through the Camera: every read ends
// cleanly with a result, and the object reconnects once the camera is back.
TEST_F(CameraConnectTest, CameraRemovedWhileAnotherThreadReads) {
    constexpr uint32_t kSerial = 0x7002;
    kx2vcam::CameraModel* model = AddCamera(kSerial, DeviceList::UsbCameras, InterfaceType::Usb);
    BusManager busManager;
    Camera camera;
    ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);

    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    // Keeps reading on its own thread while the main thread removes, returns and reconnects the
    // camera. `failed` counts the reads that fail while the camera is away; no check looks at it.
    auto reader = std::async(std::launch::async, [&] {
        uint32_t block[16];
        while (!stop.load()) {
            if (camera.ReadRegisterBlock(0xFFFF, 0xF0F00000, block, 16) == ErrorType::Ok) {
                ++succeeded;
            } else {
                ++failed;
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        const int32_t before = Generation(kSerial);
        layer_->Remove(model);
        ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, before));
        layer_->Add(model, DeviceList::UsbCameras, InterfaceType::Usb);
        ASSERT_TRUE(RescanUntilGenerationPasses(busManager, kSerial, before + 1));
        // The result is ignored: after the camera returned, this disconnect may answer
        // InvalidGeneration and still end the connection, as the earlier test shows.
        camera.Disconnect();
        ASSERT_EQ(camera.Connect(nullptr).GetType(), ErrorType::Ok);
    }
    // The reader gets to read after the last reconnection, however late a busy machine lets
    // it run; only then is it stopped.
    const int before = succeeded.load();
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (succeeded.load() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    stop.store(true);
    // The reader checks `stop` once per read, so it ends within one read of the store.
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_GT(succeeded.load(), before) << "reads work again after reconnecting";
}

TEST(IsoSpeedValueTest, SpeedFieldsFollowTheCamerasFastestSpeed) {
    struct Case {
        BusSpeed speed;
        uint32_t read;
        uint32_t written;
    };
    // Each row pairs the speed and the quadlet read from the camera with the quadlet IsoSpeedValue
    // must return for them.
    const Case cases[] = {
        {BusSpeed::S200, 0x00000000, 0x01000001},
        {BusSpeed::S400, 0x00000000, 0x02000002},
        {BusSpeed::S400, 0xF3FF7FFF, 0xF2FF7FFA},  // other bits kept
        {BusSpeed::S800, 0x00000000, 0x00008003},  // 1394b layout, never a slower speed
        {BusSpeed::S1600, 0x02000002, 0x00008004},
        {BusSpeed::S3200, 0x00001000, 0x00009005},
        {BusSpeed::S100, 0x03000007, 0x00000000},
        {BusSpeed::Unknown, 0x12000005, 0x10000000},  // unread speed: both fields cleared
    };
    for (const Case& c : cases) {
        // EXPECT, so every row is checked; the message prints the speed as a number and the read
        // value in hex, so a failing row can be found.
        EXPECT_EQ(IidcCameraInternal::IsoSpeedValue(c.speed, c.read), c.written)
            << "speed " << static_cast<int>(c.speed) << " read 0x" << std::hex << c.read;
    }
}

}  // namespace
}  // namespace Korvex2
