// A camera object whose camera changed under a running stream: another camera with the same
// serial number arrives or leaves, so every checked operation fails with the generation error,
// Disconnect and StopCapture among them. The stream must still stop, and the object must go
// without the stream delivering into it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "tests/camera/CallbackScenarios.h"
#include "tests/camera/StreamingCameraFixture.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/DriverStream.h"
#include "vcam/VideoModeRegisters.h"
#include "vcam/VirtualCamera.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using kx2vcam::DriverStream;

constexpr uint32_t kSerial = 0x00CA9702;
constexpr uint32_t kIsoEnable = 0xF0F00614;
constexpr uint32_t kImageBytes = 640 * 480;  // the camera starts in 640x480 Y 8

std::unique_ptr<kx2vcam::DriverFace> UsbFace(std::shared_ptr<kx2vcam::CameraModel> model,
                                             const std::string& root, const std::string& name) {
    kx2vcam::DriverFaceOptions options;
    options.kind = 4;
    options.deviceRoot = root;
    options.name = name;
    std::string error;
    auto face = kx2vcam::DriverFace::Create({std::move(model)}, options, &error);
    EXPECT_NE(face, nullptr) << error;
    return face;
}

TEST(StreamDisconnectTest, DisconnectAfterASerialNumberArrivedAgainStopsTheStream) {
    BusMaster::SetWaitLimits(15000ms, 5000ms);
    kx2test::DeviceRootScope root{"DisableGigEEnumeration=1\nDisable1394Enumeration=1\n"};
    auto model = kx2vcam::MakeVirtualCamera(kSerial, "Stream Cam");
    kx2vcam::VideoModeRegisters modes(*model);
    auto face = UsbFace(model, root.Root(), "first");
    ASSERT_NE(face, nullptr);
    DriverStream::Options streamOptions;
    streamOptions.imageSize = kImageBytes;
    streamOptions.frameIntervalMs = 2;
    auto stream = std::make_unique<DriverStream>(*face, *model, streamOptions);

    BusManager busManager;
    NRVGuid guid;
    ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSerial, &guid), ErrorType::Ok);
    auto camera = std::make_unique<Camera>();
    ASSERT_EQ(camera->Connect(&guid), ErrorType::Ok);
    CameraConfiguration configuration;
    configuration.grabTimeout = 3000;
    ASSERT_EQ(camera->SetConfiguration(&configuration), ErrorType::Ok);
    Error started = camera->StartCapture(nullptr, nullptr);
    ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
    Image image;
    ASSERT_EQ(camera->RetrieveBuffer(&image), ErrorType::Ok);
    image.ReleaseBuffer();

    auto twinModel = kx2vcam::MakeVirtualCamera(kSerial, "Stream Cam");
    auto twin = UsbFace(twinModel, root.Root(), "twin");
    ASSERT_NE(twin, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    uint32_t value = 0;
    while (camera->ReadRegister(0x614, &value) != ErrorType::InvalidGeneration) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the arrival was not seen";
        std::this_thread::sleep_for(5ms);
    }

    const uint32_t stops = stream->Stops();
    Error error = camera->Disconnect();
    EXPECT_EQ(error, ErrorType::InvalidGeneration) << error.GetDescription();
    EXPECT_EQ(stream->Stops(), stops + 1);
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0u);
    const uint64_t sent = stream->FramesSent();
    camera.reset();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stream->FramesSent(), sent);
    stream.reset();
}

// ---- a stop whose check fails ----

using test::Bus;

enum class Twin { Arrives, Leaves };

using TwinCase = std::tuple<Bus, Twin>;

std::string TwinCaseName(const ::testing::TestParamInfo<TwinCase>& info) {
    const Bus bus = std::get<0>(info.param);
    return std::string(bus == Bus::Usb ? "Usb" : "Ieee1394") +
           (std::get<1>(info.param) == Twin::Arrives ? "TwinArrives" : "TwinLeaves");
}

// What X's callbacks write into; freed as soon as X's stop has returned.
struct Delivered {
    std::atomic<int> calls{0};
    test::Signal first;
};

// Set once X's stop has returned; a callback of X that begins after it is counted. Static, so a
// stream left delivering cannot reach freed memory through them.
std::atomic<bool> stopReturned{false};
std::atomic<int> lateCallbacks{0};

void CountAndLinger(Image*, void* data) {
    if (stopReturned) lateCallbacks.fetch_add(1);
    auto* delivered = static_cast<Delivered*>(data);
    delivered->calls.fetch_add(1);
    delivered->first.Raise();
    // Long enough for the stop to meet a callback in flight now and then.
    std::this_thread::sleep_for(1ms);
}

class StopAfterTwinTest : public ::testing::TestWithParam<TwinCase> {
  protected:
    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        kind_ = std::get<0>(GetParam()) == Bus::Usb ? 4 : 3;
        root_.WriteLoopback(kind_ == 4 ? "DisableGigEEnumeration=1\nDisable1394Enumeration=1\n"
                                       : "DisableGigEEnumeration=1\nDisableUSBEnumeration=1\n");
        model_ = kx2vcam::MakeVirtualCamera(kSerial, "Twin Cam");
        modes_ = std::make_unique<kx2vcam::VideoModeRegisters>(*model_);
        ASSERT_NO_FATAL_FAILURE(
            test::ServeStreamingCamera(model_, kind_, root_.Root(), &face_, &stream_, "x"));
        twinModel_ = kx2vcam::MakeVirtualCamera(kSerial, "Twin Cam");
        busManager_ = std::make_unique<BusManager>();
    }
    void TearDown() override {
        busManager_.reset();
        twinStream_.reset();
        twinFace_.reset();
        stream_.reset();
        face_.reset();
    }

    void ServeTwin() {
        ASSERT_NO_FATAL_FAILURE(test::ServeStreamingCamera(twinModel_, kind_, root_.Root(),
                                                           &twinFace_, &twinStream_, "twin"));
    }
    void RemoveTwin() {
        twinStream_.reset();
        twinFace_.reset();
    }
    uint32_t Cameras() {
        uint32_t count = 0;
        busManager_->GetNumberOfCameras(&count);
        return count;
    }
    // A new Camera connected to X by its own identifier, whichever twin is on the bus.
    std::unique_ptr<Camera> Connected(const NRVGuid& guid) {
        auto camera = std::make_unique<Camera>();
        const Error error = camera->Connect(&guid);
        EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
        return camera;
    }
    uint32_t IsoEnable() { return model_->PeekQuadlet(0xFFFF, kIsoEnable); }

    kx2test::DeviceRootScope root_;
    int kind_ = 4;
    std::shared_ptr<kx2vcam::CameraModel> model_;
    std::shared_ptr<kx2vcam::CameraModel> twinModel_;
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    std::unique_ptr<DriverStream> stream_;
    std::unique_ptr<kx2vcam::DriverFace> twinFace_;
    std::unique_ptr<DriverStream> twinStream_;
    std::unique_ptr<BusManager> busManager_;
};

// While X streams, a second camera with X's serial number arrives or leaves: X's StopCapture
// fails its check (20) and still ends the stream. No callback of X begins after it returns, so
// the callback's data is freed at once; ISO_EN is off and another object on X's camera streams.
TEST_P(StopAfterTwinTest, StopThatFailsItsCheckEndsTheStream) {
    const Twin twin = std::get<1>(GetParam());
    NRVGuid guid;
    ASSERT_EQ(busManager_->GetCameraFromSerialNumber(kSerial, &guid), ErrorType::Ok);
    auto within = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + test::kScenarioStepWait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    // The bus master hears of a device only once it listens for the bus's events.
    ASSERT_TRUE(within([this] { return face_->EventConnectionCount() > 0; }));
    if (twin == Twin::Leaves) {
        ASSERT_NO_FATAL_FAILURE(ServeTwin());
        ASSERT_TRUE(within([this] { return Cameras() == 2; })) << "the twin's arrival was not seen";
        ASSERT_TRUE(within([this] { return twinFace_->EventConnectionCount() > 0; }));
    }
    // Made before X, so a step that fails early lets X stop before its data goes.
    auto delivered = std::make_unique<Delivered>();
    std::unique_ptr<Camera> x = Connected(guid);
    ASSERT_TRUE(x->IsConnected());
    stopReturned = false;
    lateCallbacks = 0;
    Error started = x->StartCapture(&CountAndLinger, delivered.get());
    ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
    ASSERT_TRUE(delivered->first.Wait()) << "X delivered no image";

    if (twin == Twin::Arrives) {
        ASSERT_NO_FATAL_FAILURE(ServeTwin());
    } else {
        RemoveTwin();
    }
    const auto deadline = std::chrono::steady_clock::now() + test::kScenarioStepWait;
    uint32_t value = 0;
    while (x->ReadRegister(0x614, &value) != ErrorType::InvalidGeneration) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the twin was not seen";
        std::this_thread::sleep_for(5ms);
    }

    Error stopped;
    test::WithinWatchdog("a stop that fails its check", [&] {
        stopped = x->StopCapture();
        stopReturned = true;
        delivered.reset();
    });
    EXPECT_EQ(stopped, ErrorType::InvalidGeneration) << stopped.GetDescription();
    // Some thirty frames' time: a stream still delivering would call back into freed data.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lateCallbacks.load(), 0) << "a callback of X began after its stop returned";
    EXPECT_EQ(IsoEnable(), 0u);

    std::unique_ptr<Camera> other = Connected(guid);
    test::WithinWatchdog("another object's start", [&] {
        const Error error = other->StartCapture(nullptr, nullptr);
        EXPECT_EQ(error, ErrorType::Ok) << error.GetDescription();
        if (error == ErrorType::Ok) {
            EXPECT_EQ(IsoEnable(), 0x80000000u);
            Image image;
            EXPECT_EQ(other->RetrieveBuffer(&image), ErrorType::Ok);
            image.ReleaseBuffer();
            EXPECT_EQ(other->StopCapture(), ErrorType::Ok);
        }
        other.reset();
        x.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(Twins, StopAfterTwinTest,
                         ::testing::Combine(::testing::Values(Bus::Usb, Bus::Ieee1394),
                                            ::testing::Values(Twin::Arrives, Twin::Leaves)),
                         TwinCaseName);

}  // namespace
}  // namespace Korvex2
