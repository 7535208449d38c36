// Two Camera objects connected to the same virtual USB camera share its interface: while one
// streams, the other's capture start is refused and the running stream goes on delivering.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
constexpr uint32_t kRows = 480, kCols = 640;  // the camera starts in 640x480 Y 8
constexpr uint32_t kIsoEnable = 0xF0F00614;

uint32_t FrameOf(Image& image) {
    const uint8_t* d = image.GetData();
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

class SharedCameraStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        modes = std::make_unique<kx2vcam::VideoModeRegisters>(*model);
        kx2vcam::DriverFaceOptions options;
        options.kind = 4;
        options.deviceRoot = root.Root();
        std::string error;
        face = kx2vcam::DriverFace::Create({model}, options, &error);
        ASSERT_NE(face, nullptr) << error;
        DriverStream::Options streamOptions;
        streamOptions.imageSize = kRows * kCols;
        streamOptions.frameIntervalMs = 3;
        stream = std::make_unique<DriverStream>(*face, *model, streamOptions);
    }
    void TearDown() override {
        stream.reset();
        face.reset();
    }
    void Connect(BusManager& busManager, Camera& camera) {
        NRVGuid guid;
        ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSerial, &guid), ErrorType::Ok);
        ASSERT_EQ(camera.Connect(&guid), ErrorType::Ok);
        CameraConfiguration configuration;
        configuration.grabTimeout = 3000;
        configuration.grabMode = GrabMode::QueuedImages;
        ASSERT_EQ(camera.SetConfiguration(&configuration), ErrorType::Ok);
    }
    // Retrieves `count` images from `camera` and checks they are whole, new camera frames.
    void ExpectImages(Camera& camera, int count) {
        Image image;
        uint32_t previous = 0;
        for (int i = 0; i < count; ++i) {
            Error error = camera.RetrieveBuffer(&image);
            ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
            const uint32_t frame = FrameOf(image);
            EXPECT_GT(frame, previous);
            previous = frame;
            EXPECT_EQ(*image.GetPixelAt(kRows - 1, kCols - 1),
                      DriverStream::PatternByte(frame, kRows * kCols - 1));
        }
        image.ReleaseBuffer();
    }

    kx2test::DeviceRootScope root{"DisableGigEEnumeration=1\nDisable1394Enumeration=1\n"};
    std::shared_ptr<kx2vcam::CameraModel> model = kx2vcam::MakeVirtualCamera(kSerial, "Shared Cam");
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes;
    std::unique_ptr<kx2vcam::DriverFace> face;
    std::unique_ptr<DriverStream> stream;
};

TEST_F(SharedCameraStreamTest, SecondStartIsRefusedAndTheFirstStreamGoesOn) {
    BusManager busManager;
    Camera first, second;
    Connect(busManager, first);
    Connect(busManager, second);
    ASSERT_EQ(first.StartCapture(nullptr, nullptr), ErrorType::Ok);
    ExpectImages(first, 2);

    Error refused = second.StartCapture(nullptr, nullptr);
    EXPECT_EQ(refused, ErrorType::IsochAlreadyStarted);
    EXPECT_NE(std::string(refused.GetDescription()).find("another Camera object"),
              std::string::npos)
        << refused.GetDescription();
    EXPECT_EQ(second.StopCapture(), ErrorType::IsochNotStarted);
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0x80000000u);
    ExpectImages(first, 5);

    // Once the first stops, the camera streams for the second.
    ASSERT_EQ(first.StopCapture(), ErrorType::Ok);
    ASSERT_EQ(second.StartCapture(nullptr, nullptr), ErrorType::Ok);
    ExpectImages(second, 2);
    EXPECT_EQ(first.StartCapture(nullptr, nullptr), ErrorType::IsochAlreadyStarted);
    ASSERT_EQ(second.StopCapture(), ErrorType::Ok);
    EXPECT_EQ(first.Disconnect(), ErrorType::Ok);
    EXPECT_EQ(second.Disconnect(), ErrorType::Ok);
}

}  // namespace
}  // namespace Korvex2
