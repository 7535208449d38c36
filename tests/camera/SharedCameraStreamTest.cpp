// Two Camera objects connected to the same virtual USB camera share its interface: while one
// streams, the other's capture start is refused and the running stream goes on delivering.
#include <gtest/gtest.h>

#include <string>

#include "tests/camera/StreamingCameraFixture.h"

namespace Korvex2 {
namespace {

using kx2vcam::DriverStream;
using test::FrameOf;

constexpr uint32_t kSerial = 0x00CA9702;
constexpr uint32_t kRows = test::kStreamRows, kCols = test::kStreamCols;
constexpr uint32_t kIsoEnable = 0xF0F00614;

class SharedCameraStreamTest : public test::StreamingCameraTest {
  protected:
    SharedCameraStreamTest() : StreamingCameraTest(kSerial, "Shared Cam") {}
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
