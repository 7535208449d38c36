// Capture end to end: a Camera connected to a streaming virtual USB camera over the driver
// stand-in starts capture in the camera's current mode, retrieves its images (monochrome, and
// raw with the camera's tile as it changes), delivers them to a callback, and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/camera/StreamingCameraFixture.h"

namespace Korvex2 {
namespace {

using namespace std::chrono_literals;
using kx2vcam::DriverStream;
using kx2vcam::VideoModeRegisters;
using test::FrameOf;

// The serial number the fixture's camera is built with; the IEEE-1394 test also looks the camera
// up by it through GetCameraFromSerialNumber.
constexpr uint32_t kSerial = 0x00CA9701;
constexpr uint32_t kRows = test::kStreamRows, kCols = test::kStreamCols;
// Register addresses the tests poke and peek through the model at node 0xFFFF: the
// command-register base plus each register's offset.
constexpr uint32_t kCommandBase = 0xF0F00000;
constexpr uint32_t kIsoEnable = kCommandBase + 0x614;
constexpr uint32_t kWhiteBalanceInquiry = kCommandBase + 0x50C;
constexpr uint32_t kBayerTileMapping = kCommandBase + 0x1040;
constexpr uint32_t kRggb = 0x52474742;
constexpr uint32_t kBggr = 0x42474752;

class CaptureEndToEndTest : public test::StreamingCameraTest {
  protected:
    CaptureEndToEndTest() : StreamingCameraTest(kSerial, "Capture Cam") {}
};

// StartCapture must take the camera's current mode, so the register the test pokes first has to
// leave a Mono8 stream untouched.
TEST_F(CaptureEndToEndTest, MonochromeCameraStreamsItsCurrentMode) {
    model->PokeQuadlet(0xFFFF, kBayerTileMapping, kRggb);  // ignored for a Mono8 stream
    BusManager busManager;
    Camera camera;
    Connect(busManager, camera);
    // No callback is given, so images are pulled one at a time with RetrieveBuffer.
    ASSERT_EQ(camera.StartCapture(nullptr, nullptr), ErrorType::Ok);
    // Starting capture writes the top bit to the isochronous-enable register; stopping clears it
    // again.
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0x80000000u);
    // A second start is refused and leaves the running stream alone, so the loop below still gets
    // images.
    Error again = camera.StartCapture(nullptr, nullptr);
    EXPECT_EQ(again, ErrorType::IsochAlreadyStarted);
    EXPECT_STREQ(again.GetDescription(), "Isoch has already been started.");

    Image image;
    // Starting at 0 means the first image's FrameOf value must already be above zero, and each
    // later one must exceed the one before, so no buffer is handed out twice.
    uint32_t previous = 0;
    for (int i = 0; i < 5; ++i) {
        Error error = camera.RetrieveBuffer(&image);
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
        EXPECT_EQ(image.GetRows(), kRows);
        EXPECT_EQ(image.GetCols(), kCols);
        // Mono8 takes one byte a pixel, so the stride equals the column count.
        EXPECT_EQ(image.GetStride(), kCols);
        EXPECT_EQ(image.GetPixelFormat(), PixelFormat::Mono8);
        EXPECT_EQ(image.GetBayerTilePattern(), BayerTilePattern::None);
        const uint32_t frame = FrameOf(image);
        EXPECT_GT(frame, previous);
        previous = frame;
        // The last byte of the buffer is checked against the stream's pattern for that frame,
        // which shows the whole image arrived and not only its start.
        EXPECT_EQ(*image.GetPixelAt(kRows - 1, kCols - 1),
                  DriverStream::PatternByte(frame, kRows * kCols - 1));
    }
    ASSERT_EQ(camera.StopCapture(), ErrorType::Ok);
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0u);
    // Once stopped, both a second stop and a retrieval report IsochNotStarted rather than
    // blocking.
    EXPECT_EQ(camera.StopCapture(), ErrorType::IsochNotStarted);
    EXPECT_EQ(camera.RetrieveBuffer(&image), ErrorType::IsochNotStarted);
    // The image's buffer is released before Disconnect.
    image.ReleaseBuffer();
    EXPECT_EQ(camera.Disconnect(), ErrorType::Ok);
}

TEST_F(CaptureEndToEndTest, ColourCameraStreamsRawImagesWithTheTileOfTheMoment) {
    // Reporting the white-balance feature makes the camera count as colour, so its images come raw
    // with a tile pattern.
    model->PokeQuadlet(0xFFFF, kWhiteBalanceInquiry, 0x80000000);  // the white-balance feature
    model->PokeQuadlet(0xFFFF, kBayerTileMapping, kRggb);
    BusManager busManager;
    Camera camera;
    Connect(busManager, camera);
    ASSERT_EQ(camera.StartCapture(nullptr, nullptr), ErrorType::Ok);
    Image image;
    ASSERT_EQ(camera.RetrieveBuffer(&image), ErrorType::Ok);
    EXPECT_EQ(image.GetPixelFormat(), PixelFormat::Raw8);
    EXPECT_EQ(image.GetBayerTilePattern(), BayerTilePattern::RGGB);
    // The tile register is changed while streaming; the next image reports BGGR, so the tile is
    // read as images are retrieved and not once at StartCapture.
    model->PokeQuadlet(0xFFFF, kBayerTileMapping, kBggr);
    ASSERT_EQ(camera.RetrieveBuffer(&image), ErrorType::Ok);
    EXPECT_EQ(image.GetBayerTilePattern(), BayerTilePattern::BGGR);
    image.ReleaseBuffer();
    EXPECT_EQ(camera.Disconnect(), ErrorType::Ok);  // stops the stream
    // Disconnect alone, with no StopCapture, leaves the enable register cleared.
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0u);
}

// Shared between the test thread and the thread that runs the callback; mutex guards frames.
struct Delivered {
    std::mutex mutex;
    std::vector<uint32_t> frames;
};

// data is the pointer handed to StartCapture, here the test's Delivered.
void OnImage(Image* image, void* data) {
    auto* delivered = static_cast<Delivered*>(data);
    std::lock_guard<std::mutex> lock(delivered->mutex);
    delivered->frames.push_back(FrameOf(*image));
}

TEST_F(CaptureEndToEndTest, CallbackReceivesTheImages) {
    BusManager busManager;
    Camera camera;
    Connect(busManager, camera);
    Delivered delivered;
    ASSERT_EQ(camera.StartCapture(&OnImage, &delivered), ErrorType::Ok);
    // A ten-second limit makes a stalled stream fail the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(delivered.mutex);
            // The break sits inside the inner block so the lock is dropped before the loop ends or
            // sleeps, leaving the callback free to push.
            if (delivered.frames.size() >= 10) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "images did not arrive";
        std::this_thread::sleep_for(2ms);
    }
    // Capture is stopped before the frames are checked; the lock is then held while reading them.
    ASSERT_EQ(camera.StopCapture(), ErrorType::Ok);
    std::lock_guard<std::mutex> lock(delivered.mutex);
    // Frames must rise strictly in the order the callback saw them.
    for (size_t i = 1; i < delivered.frames.size(); ++i) {
        EXPECT_GT(delivered.frames[i], delivered.frames[i - 1]);
    }
}

// What StartCapture makes of the camera's current mode: the image it delivers and the buffer
// bytes it asks the driver for.
struct ModeCase {
    // Shown by SCOPED_TRACE so a failure names its case.
    const char* name;
    // Chooses which registers the test sets: the Format 7 mode's own registers, or the fixed
    // format, mode and rate.
    bool format7;
    uint32_t mode;            // fixed: the Format 0 mode; Format 7: always mode 0
    uint32_t width, height;   // Format 7 only
    uint32_t colorCodingId;   // Format 7 only
    uint32_t bytesPerPacket;  // Format 7 only
    PixelFormat format;       // expected
    uint32_t stride;          // expected
    uint32_t bufferBytes;     // expected in the set-up request
    BayerTilePattern tile;    // expected (the camera holds RGGB and white balance)
};

TEST_F(CaptureEndToEndTest, CurrentModeGivesTheImageShape) {
    // Worked values: raw12 at 64x48 has a stride of 64*12/8 = 96 bytes and 96*48 = 4608 image
    // bytes, which at 1024 bytes a packet is 4.5 packets, rounded up to 5, giving 5120; with no
    // packet size, 32x16 Mono8 is 512 bytes, 64 packets of 8; RGB 640x480 is 640*3 = 1920 a row
    // and 1920*480 = 921600.
    const ModeCase cases[] = {
        {"format7 raw12", true, 0, 64, 48, 12, 1024, PixelFormat::Raw12, 96, 5120,
         BayerTilePattern::RGGB},
        // A mode reporting no bytes per packet streams with packets of 8 bytes.
        {"format7 no packet size", true, 0, 32, 16, 0, 0, PixelFormat::Mono8, 32, 512,
         BayerTilePattern::None},
        {"rgb 640x480", false, 4, 0, 0, 0, 0, PixelFormat::Rgb8, 1920, 921600,
         BayerTilePattern::RGGB},
    };
    model->PokeQuadlet(0xFFFF, kWhiteBalanceInquiry, 0x80000000);
    model->PokeQuadlet(0xFFFF, kBayerTileMapping, kRggb);
    BusManager busManager;
    Camera camera;
    Connect(busManager, camera);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.format7) {
            // The format number sits in the top three bits of the register, so Format 7 is 7 <<
            // 29.
            modes->Set(VideoModeRegisters::kCurVFormat, 7u << 29);
            modes->Set(VideoModeRegisters::kCurVMode, 0);
            // Width in the upper 16 bits, height in the lower 16.
            modes->SetModeRegister(0, VideoModeRegisters::kImageSize, c.width << 16 | c.height);
            // The colour coding id sits in the top byte.
            modes->SetModeRegister(0, VideoModeRegisters::kColorCodingId, c.colorCodingId << 24);
            // Bytes per packet go in the upper 16 bits of the register.
            modes->SetModeRegister(0, VideoModeRegisters::kBytePerPacket,
                                   c.bytesPerPacket << 16 | 4096);
        } else {
            modes->Set(VideoModeRegisters::kCurVFormat, 0);
            // As with the format, the mode number sits in the top three bits.
            modes->Set(VideoModeRegisters::kCurVMode, c.mode << 29);
            modes->Set(VideoModeRegisters::kCurVFrmRate, 2u << 29);  // 7.5 frames a second
        }
        // The stream is told the buffer size the case expects StartCapture to request.
        stream->SetImageSize(c.bufferBytes);
        stream->SetFrameInterval(15);
        Error error = camera.StartCapture(nullptr, nullptr);
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
        std::vector<uint8_t> setup = stream->LastSetup();
        // The set-up request is 176 bytes; the buffer size it asks for is a little-endian 32-bit
        // value at offset 112.
        ASSERT_EQ(setup.size(), 176u);
        EXPECT_EQ(uint32_t(setup[112] | setup[113] << 8 | setup[114] << 16 | setup[115] << 24),
                  c.bufferBytes);
        Image image;
        ASSERT_EQ(camera.RetrieveBuffer(&image), ErrorType::Ok);
        EXPECT_EQ(image.GetPixelFormat(), c.format);
        EXPECT_EQ(image.GetStride(), c.stride);
        EXPECT_EQ(image.GetBayerTilePattern(), c.tile);
        image.ReleaseBuffer();
        // Each case stops capture so the next StartCapture is not refused with
        // IsochAlreadyStarted.
        ASSERT_EQ(camera.StopCapture(), ErrorType::Ok);
    }
}

TEST_F(CaptureEndToEndTest, RateWithoutPacketSizeIsRefusedAndNoStreamRuns) {
    // 160x120 YUV 4:4:4 has no packet size at 1.875 frames a second.
    modes->Set(VideoModeRegisters::kCurVFormat, 0);
    modes->Set(VideoModeRegisters::kCurVMode, 0);
    // Format 0, mode 0, rate 0 is the combination the comment above names.
    modes->Set(VideoModeRegisters::kCurVFrmRate, 0);
    BusManager busManager;
    Camera camera;
    Connect(busManager, camera);
    VideoMode mode;
    FrameRate rate;
    // The mode and rate are read back so the expected message carries the library's own numbers
    // for them.
    ASSERT_EQ(camera.GetVideoModeAndFrameRate(&mode, &rate), ErrorType::Ok);
    Error error = camera.StartCapture(nullptr, nullptr);
    EXPECT_EQ(error, ErrorType::InvalidPacketSize);
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "Could not calculate packet size for the specified DCAM format (%d, %d).",
                  int(mode), int(rate));
    EXPECT_STREQ(error.GetDescription(), expected);
    // A refused start leaves nothing running: stop reports IsochNotStarted and the driver never
    // received a set-up request.
    EXPECT_EQ(camera.StopCapture(), ErrorType::IsochNotStarted);
    EXPECT_EQ(stream->Setups(), 0u);
}

// The same camera on an IEEE-1394 bus, whose streams may notify parts of an image.
class Capture1394Test : public test::StreamingCameraTest {
  protected:
    Capture1394Test() : StreamingCameraTest(kSerial, "Capture Cam", 3) {}
};

TEST_F(Capture1394Test, PartsOfAnImageArriveBeforeItsEnd) {
    BusManager busManager;
    NRVGuid guid;
    // The camera is found and connected by hand so its configuration can be set before capture
    // starts.
    ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSerial, &guid), ErrorType::Ok);
    Camera camera;
    ASSERT_EQ(camera.Connect(&guid), ErrorType::Ok);
    CameraConfiguration configuration;
    // Three notifications per image, so parts 0 to 2 can each be retrieved on their own.
    configuration.numImageNotifications = 3;
    configuration.grabTimeout = 3000;
    configuration.grabMode = GrabMode::LatestImage;
    Error error = camera.SetConfiguration(&configuration);
    ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
    ASSERT_EQ(camera.StartCapture(nullptr, nullptr), ErrorType::Ok);
    std::vector<uint8_t> setup = stream->LastSetup();
    ASSERT_EQ(setup.size(), 176u);
    // The receive-request count is a little-endian 16-bit value at offset 136 of the set-up
    // request.
    const uint32_t requests = setup[136] | setup[137] << 8;
    EXPECT_EQ(requests % 3, 0u);  // three receive requests per buffer
    Image first, last;
    // Part 0 is the first notification of an image; part 2 below is its last.
    error = camera.RetrievePartialBuffer(&first, 0);
    ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
    const uint32_t frame = FrameOf(first);
    EXPECT_EQ(first.GetRows(), kRows);
    error = camera.RetrievePartialBuffer(&last, 2);
    ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
    // The newest end queued may still be the frame before's (it came before this frame's start
    // when the test got to run late); this frame's own end follows.
    for (int i = 0; i < 20 && FrameOf(last) < frame; ++i) {
        last.ReleaseBuffer();
        error = camera.RetrievePartialBuffer(&last, 2);
        ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
    }
    EXPECT_GE(FrameOf(last), frame);
    Image whole;
    // A whole-image retrieval still works alongside the partial ones, and its last pixel matches
    // the pattern of its own frame.
    ASSERT_EQ(camera.RetrieveBuffer(&whole), ErrorType::Ok);
    const uint32_t wholeFrame = FrameOf(whole);
    EXPECT_EQ(*whole.GetPixelAt(kRows - 1, kCols - 1),
              DriverStream::PatternByte(wholeFrame, kRows * kCols - 1));
    // All three buffers are released before capture stops.
    first.ReleaseBuffer();
    last.ReleaseBuffer();
    whole.ReleaseBuffer();
    ASSERT_EQ(camera.StopCapture(), ErrorType::Ok);
}

}  // namespace
}  // namespace Korvex2
