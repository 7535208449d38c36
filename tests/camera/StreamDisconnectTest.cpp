// A camera object whose camera changed under a running stream: another camera with the same
// serial number arrives, so every checked operation fails with the generation error, Disconnect
// among them. The stream must still stop, and the object must go without the stream delivering
// into it afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "library/camera/BusManager.h"
#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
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

}  // namespace
}  // namespace Korvex2
