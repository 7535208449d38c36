// Two Camera objects connected to the same virtual camera share its interface: while one
// streams, the other's capture start is refused and the running stream goes on delivering; of
// two starting at the same moment, on any bus, exactly one streams.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/camera/StreamingCameraFixture.h"
#include "tests/foundation/GigETestNetwork.h"
#include "vcam/ConfigRom.h"
#include "vcam/GigEStream.h"
#include "vcam/Profiles.h"

namespace Korvex2 {
namespace {

using kx2vcam::DriverStream;
using test::FrameOf;

// This differs from the serial number the simultaneous-start cases use.
constexpr uint32_t kSerial = 0x00CA9702;
constexpr uint32_t kRows = test::kStreamRows, kCols = test::kStreamCols;
// While exactly one stream runs, these tests expect this register to read 0x80000000.
constexpr uint32_t kIsoEnable = 0xF0F00614;

class SharedCameraStreamTest : public test::StreamingCameraTest {
  protected:
    SharedCameraStreamTest() : StreamingCameraTest(kSerial, "Shared Cam") {}
    // Retrieves `count` images from `camera` and checks they are whole, new camera frames.
    void ExpectImages(Camera& camera, int count) {
        // One Image is reused for every retrieve and released once at the end.
        Image image;
        uint32_t previous = 0;
        for (int i = 0; i < count; ++i) {
            Error error = camera.RetrieveBuffer(&image);
            ASSERT_EQ(error, ErrorType::Ok) << error.GetDescription();
            const uint32_t frame = FrameOf(image);
            // previous starts at 0, so the first frame number must be above 0, and each later one
            // must be above the one before it.
            EXPECT_GT(frame, previous);
            previous = frame;
            // The last pixel must carry the pattern byte of the same frame number, which shows the
            // frame was delivered whole rather than ending in another frame's data.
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

    // The second object is refused with IsochAlreadyStarted, and its description must name another
    // Camera object.
    Error refused = second.StartCapture(nullptr, nullptr);
    EXPECT_EQ(refused, ErrorType::IsochAlreadyStarted);
    EXPECT_NE(std::string(refused.GetDescription()).find("another Camera object"),
              std::string::npos)
        << refused.GetDescription();
    // The refused object has no stream of its own to stop; five more frames from the first then
    // show its stop left the running stream alone.
    EXPECT_EQ(second.StopCapture(), ErrorType::IsochNotStarted);
    // The ISO-enable register keeps its running value after the refused start.
    EXPECT_EQ(model->PeekQuadlet(0xFFFF, kIsoEnable), 0x80000000u);
    ExpectImages(first, 5);

    // Once the first stops, the camera streams for the second.
    ASSERT_EQ(first.StopCapture(), ErrorType::Ok);
    ASSERT_EQ(second.StartCapture(nullptr, nullptr), ErrorType::Ok);
    ExpectImages(second, 2);
    // With the roles swapped, the first object is now the one refused.
    EXPECT_EQ(first.StartCapture(nullptr, nullptr), ErrorType::IsochAlreadyStarted);
    ASSERT_EQ(second.StopCapture(), ErrorType::Ok);
    EXPECT_EQ(first.Disconnect(), ErrorType::Ok);
    EXPECT_EQ(second.Disconnect(), ErrorType::Ok);
}

using test::Bus;

// One virtual camera streaming 640x480 Y 8 frames on the bus of the case.
class SimultaneousStartTest : public ::testing::TestWithParam<Bus> {
  protected:
    static constexpr uint32_t kSimultaneousSerial = 0x00CA9704;
    // Eight rounds each restart the race; kRoundWait bounds every start, so a start that never
    // returns fails the round instead of hanging the test.
    static constexpr int kRounds = 8;
    static constexpr auto kRoundWait = std::chrono::seconds(10);

    void SetUp() override {
        using namespace std::chrono_literals;
        BusMaster::SetWaitLimits(15000ms, 5000ms);
        kx2vcam::ConfigRomContents rom;
        rom.serialNumber = kSimultaneousSerial;
        rom.modelName = "Shared Cam";
        // A GigE camera is served on the virtual network and found through a configuration naming
        // the device root, so the driver set-up below is skipped.
        if (GetParam() == Bus::GigE) {
            ASSERT_NO_FATAL_FAILURE(
                test::ServeStreamingGigECamera(network_, 0, rom, &model_, &gigeStream_));
            modes_ = std::make_unique<kx2vcam::VideoModeRegisters>(*model_);
            network_.Configure("DeviceRoot=" + root_.Root() + "\n");
            return;
        }
        // For USB only GigE enumeration is turned off, and for 1394 USB enumeration is turned off
        // as well, so each case looks for the camera on its own bus.
        root_.WriteLoopback(GetParam() == Bus::Usb ? "DisableGigEEnumeration=1\n"
                                                   : "DisableGigEEnumeration=1\n"
                                                     "DisableUSBEnumeration=1\n");
        driverModel_ = kx2vcam::MakeVirtualCamera(rom);
        model_ = driverModel_.get();
        modes_ = std::make_unique<kx2vcam::VideoModeRegisters>(*model_);
        ASSERT_NO_FATAL_FAILURE(test::ServeStreamingCamera(
            driverModel_, GetParam() == Bus::Usb ? 4 : 3, root_.Root(), &face_, &driverStream_));
    }
    void TearDown() override {
        // The streams are reset before the face, and the device root goes last because it was
        // declared first.
        gigeStream_.reset();
        driverStream_.reset();
        face_.reset();
    }

    kx2test::DeviceRootScope root_;  // made first, gone last
    gigetest::VirtualNetwork network_;
    std::shared_ptr<kx2vcam::CameraModel> driverModel_;
    // Points either at the model the GigE server provides or at driverModel_; it is never deleted
    // through this pointer.
    kx2vcam::CameraModel* model_ = nullptr;
    std::unique_ptr<kx2vcam::VideoModeRegisters> modes_;
    std::unique_ptr<kx2vcam::DriverFace> face_;
    std::unique_ptr<DriverStream> driverStream_;
    std::unique_ptr<kx2vcam::GigEStream> gigeStream_;
};

TEST_P(SimultaneousStartTest, ExactlyOneOfTwoStartsAtOnceStreams) {
    BusManager busManager;
    NRVGuid guid;
    ASSERT_EQ(busManager.GetCameraFromSerialNumber(kSimultaneousSerial, &guid), ErrorType::Ok);
    Camera cameras[2];
    for (Camera& camera : cameras) {
        // Both objects connect to the same guid, so they share one camera.
        ASSERT_EQ(camera.Connect(&guid), ErrorType::Ok);
        CameraConfiguration configuration;
        configuration.grabTimeout = 3000;
        ASSERT_EQ(camera.SetConfiguration(&configuration), ErrorType::Ok);
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Both threads wait for one go, so their starts overlap.
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::future<Error> starts[2];
        for (int i = 0; i < 2; ++i) {
            // The lambda takes cameras by reference and a copy of the shared future, so both
            // threads wait on the same go signal.
            starts[i] = std::async(std::launch::async, [&cameras, ready, i] {
                ready.wait();
                return cameras[i].StartCapture(nullptr, nullptr);
            });
        }
        go.set_value();
        Error results[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(starts[i].wait_for(kRoundWait), std::future_status::ready);
            results[i] = starts[i].get();
        }
        // Comparing the two success flags passes only when exactly one start succeeded; two
        // successes or two failures fail the round.
        ASSERT_NE(results[0] == ErrorType::Ok, results[1] == ErrorType::Ok)
            << results[0].GetDescription() << " / " << results[1].GetDescription();
        // The index of the one successful start; the other start is the refused one checked below.
        const int winner = results[0] == ErrorType::Ok ? 0 : 1;
        const Error& refused = results[1 - winner];
        EXPECT_EQ(refused, ErrorType::IsochAlreadyStarted) << refused.GetDescription();
        EXPECT_STREQ(refused.GetDescription(),
                     "Isoch has already been started by another Camera object on this camera.");
        // After the race, the register holds the same single-stream value the first test checks.
        EXPECT_EQ(model_->PeekQuadlet(0xFFFF, kIsoEnable), 0x80000000u);
        Image image;
        // The winner must deliver a frame, so its stream is really running, not just accepted.
        Error retrieved = cameras[winner].RetrieveBuffer(&image);
        ASSERT_EQ(retrieved, ErrorType::Ok) << retrieved.GetDescription();
        image.ReleaseBuffer();
        // The loser's stop is tried while the winner still streams, and only then does the winner
        // stop, so the next round starts with no stream running.
        EXPECT_EQ(cameras[1 - winner].StopCapture(), ErrorType::IsochNotStarted);
        ASSERT_EQ(cameras[winner].StopCapture(), ErrorType::Ok);
    }
}

// Each case runs once on each of the three buses, and test::BusName supplies the case names.
INSTANTIATE_TEST_SUITE_P(Buses, SimultaneousStartTest,
                         ::testing::Values(Bus::Ieee1394, Bus::Usb, Bus::GigE), test::BusName);

}  // namespace
}  // namespace Korvex2
