// Camera operations on video modes, Format 7 custom image modes and stream settings, against an
// in-process virtual camera with its video-mode registers: the check before each operation, the
// forwarding shape of errors, the refusals while a stream runs, and the configuration record.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "library/camera/BusMaster.h"
#include "library/camera/Camera.h"
#include "library/camera/IidcCameraInternal.h"
#include "tests/camera/FakeCameraInterface.h"
#include "vcam/CameraModel.h"
#include "vcam/VideoModeRegisters.h"

namespace Korvex2 {
namespace {

using R = kx2vcam::VideoModeRegisters;
using Links = std::vector<std::pair<ErrorType, std::string>>;

constexpr uint32_t kCommandBase = 0xF0F00000;
constexpr uint32_t kRegisterSpaceBase = 0xF0000000;

// Follows the error and its causes, recording type and text, until it reaches an Uninitialized
// error. The limit of 16 links keeps a chain that never ends there from looping.
Links Chain(const Error& error) {
    Links chain;
    for (Error e = error; e.GetType() != ErrorType::Uninitialized && chain.size() < 16;
         e = e.GetCause()) {
        chain.emplace_back(e.GetType(), e.GetDescription());
    }
    return chain;
}

// A stream block that can pose as running, and shows the stored callback.
class TestIso : public Iso {
  public:
    using Iso::callbackData;
    using Iso::imageCallback;
    // SetRunning(true) gives the block a StreamStatus under stateMutex; RefusalsWhileStreaming
    // expects the camera to refuse as if streaming while it is held. False drops it.
    void SetRunning(bool running) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (running) {
            streamStatus = std::make_shared<StreamStatus>();
        } else {
            streamStatus.reset();
        }
    }
};

// An IIDC camera object joined to a camera by hand, as Connect would leave it.
class TestIidcCamera : public IidcCameraInternal {
  public:
    // Replaces the camera's stream block with a TestIso. testIso shares ownership, so tests can
    // reach the stored callback and the running state.
    TestIidcCamera() {
        testIso = std::make_shared<TestIso>();
        iso_ = testIso;
    }
    // Sets up the same state as TestCamera::Join in the camera tests: the bases, the attached
    // interface, the generation from the bus master's current count, then the serial and the flag.
    void Join(std::shared_ptr<HardwareInterface> interface, uint32_t serial) {
        commandRegisterBase_ = kCommandBase;
        registerSpaceBase_ = kRegisterSpaceBase;
        AttachInterface(std::move(interface), kCommandBase, kRegisterSpaceBase);
        BusMaster* busMaster = Singleton<BusMaster>::AcquireInstance();
        SetGeneration(busMaster->GetGeneration(serial));
        Singleton<BusMaster>::ReleaseInstance();
        serialNumber_.store(serial);
        connected_.store(true);
    }
    std::shared_ptr<TestIso> testIso;
};

Format7ImageSettings Settings(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              PixelFormat format = PixelFormat::Mono8) {
    Format7ImageSettings s;
    s.offsetX = x;
    s.offsetY = y;
    s.width = w;
    s.height = h;
    s.pixelFormat = format;
    return s;
}

// Does nothing; only its address is compared with the stored callback.
void Callback(Image*, void*) {}

class CameraVideoModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model_.SetSerialNumber(serial_);
        interface_ = std::make_shared<FakeCameraInterface>(model_, type_);
    }
    // Drops any StreamStatus a test left behind, so each test ends not running.
    void TearDown() override { camera_.testIso->SetRunning(false); }
    void Join() { camera_.Join(interface_, serial_); }
    // Counts only the write records in the access log; reads do not count.
    size_t Writes() {
        size_t n = 0;
        for (const auto& record : model_.AccessLog()) n += record.write ? 1 : 0;
        return n;
    }

    static uint32_t NextSerial() {
        // Starts apart from the camera tests' serials, and each test takes its own, so their bus
        // master counts do not mix.
        static std::atomic<uint32_t> next{0x00D1A000};
        return next++;
    }

    uint32_t serial_ = NextSerial();
    InterfaceType type_ = InterfaceType::Ieee1394;
    kx2vcam::CameraModel model_;
    // Declared after model_, so the model exists before its video-mode registers are built over
    // it.
    kx2vcam::VideoModeRegisters video_{model_};
    std::shared_ptr<FakeCameraInterface> interface_;
    TestIidcCamera camera_;
};

// Every operation runs the check first: a never-connected object answers the check's error,
// wrapped once, and the camera sees nothing.
TEST_F(CameraVideoModeTest, EveryOperationChecksFirst) {
    camera_.AttachInterface(interface_, kCommandBase, kRegisterSpaceBase);
    bool flag = false;
    VideoMode mode;
    FrameRate rate;
    Format7Info info;
    Format7ImageSettings settings = Settings(0, 0, 64, 2);
    Format7PacketInfo packet;
    unsigned size = 0;
    float percentage = 0;
    CameraConfiguration configuration;
    unsigned char memory[16];
    // Each call runs while the list is built, in list order; the results are checked afterwards.
    const std::vector<std::pair<const char*, Error>> results = {
        {"supported", camera_.IsVideoModeAndFrameRateSupported(VideoMode::Mode640x480Y8,
                                                               FrameRate::Fps15, &flag)},
        {"get mode", camera_.GetVideoModeAndFrameRate(&mode, &rate)},
        {"set mode", camera_.SetVideoModeAndFrameRate(VideoMode::Mode640x480Y8, FrameRate::Fps15)},
        {"info", camera_.GetFormat7Info(&info, &flag)},
        {"validate", camera_.ValidateFormat7Settings(&settings, &flag, &packet)},
        {"get f7", camera_.GetFormat7Configuration(&settings, &size, &percentage)},
        {"by size", camera_.SetFormat7ConfigurationByPacketSize(&settings, 64)},
        {"by percentage", camera_.SetFormat7ConfigurationByPercentage(&settings, 50)},
        {"callback", camera_.SetImageCallback(Callback, nullptr)},
        {"buffers", camera_.SetUserBuffers(memory, 8, 2)},
        {"get configuration", camera_.GetConfiguration(&configuration)},
        {"set configuration", camera_.SetConfiguration(&configuration)},
    };
    for (const auto& r : results) {
        EXPECT_EQ(Chain(r.second),
                  (Links{{ErrorType::InvalidGeneration, "Generation count is incorrect."},
                         {ErrorType::InvalidGeneration, "Generation count is incorrect."}}))
            << r.first;
    }
    EXPECT_TRUE(model_.AccessLog().empty());
}

TEST_F(CameraVideoModeTest, FixedModesReachTheCamera) {
    Join();
    bool supported = false;
    ASSERT_EQ(camera_.IsVideoModeAndFrameRateSupported(VideoMode::Mode640x480Y8, FrameRate::Fps30,
                                                       &supported),
              ErrorType::Ok);
    EXPECT_TRUE(supported);
    ASSERT_EQ(camera_.SetVideoModeAndFrameRate(VideoMode::Mode640x480Y8, FrameRate::Fps30),
              ErrorType::Ok);
    // The rate code sits in the top three bits: Fps30 is expected as 4 there, and Fps7_5 as 2 in
    // the streaming test.
    EXPECT_EQ(video_.Get(R::kCurVFrmRate), 4u << 29);
    VideoMode mode = VideoMode::Format7;
    FrameRate rate = FrameRate::Format7;
    ASSERT_EQ(camera_.GetVideoModeAndFrameRate(&mode, &rate), ErrorType::Ok);
    EXPECT_EQ(mode, VideoMode::Mode640x480Y8);
    EXPECT_EQ(rate, FrameRate::Fps30);

    // A block failure keeps its type and text, once more with the block's record as cause.
    Error error = camera_.SetVideoModeAndFrameRate(VideoMode::Mode1600x1200Y8, FrameRate::Fps15);
    const char* text = "The given video mode and frame rate is not supported by this camera.";
    EXPECT_EQ(Chain(error),
              (Links{{ErrorType::InvalidParameter, text}, {ErrorType::InvalidParameter, text}}));
    // The outer level comes from IidcCameraInternal, its cause from the DcamFormat block.
    EXPECT_STREQ(error.GetFilename(), "IidcCameraInternal");
    EXPECT_STREQ(error.GetCause().GetFilename(), "DcamFormat");
}

TEST_F(CameraVideoModeTest, CustomModesReachTheCamera) {
    Join();
    Format7Info info;
    bool supported = false;
    ASSERT_EQ(camera_.GetFormat7Info(&info, &supported), ErrorType::Ok);
    EXPECT_TRUE(supported);
    EXPECT_EQ(info.maxWidth, 1280u);

    const Format7ImageSettings s = Settings(0, 0, 640, 480, PixelFormat::Raw8);
    bool valid = false;
    Format7PacketInfo packet;
    ASSERT_EQ(camera_.ValidateFormat7Settings(&s, &valid, &packet), ErrorType::Ok);
    EXPECT_TRUE(valid);
    EXPECT_EQ(packet.maxBytesPerPacket, 4096u);
    // Validation sets the custom mode to probe it, then writes the fixed format back.
    EXPECT_EQ(video_.Get(R::kCurVFormat), 0u) << "validation puts the fixed mode back";

    // At 25 % of the 4096-byte maximum, the packet size becomes 1024, which the read below
    // expects.
    ASSERT_EQ(camera_.SetFormat7ConfigurationByPercentage(&s, 25), ErrorType::Ok);
    Format7ImageSettings read;
    unsigned size = 0;
    float percentage = 0;
    ASSERT_EQ(camera_.GetFormat7Configuration(&read, &size, &percentage), ErrorType::Ok);
    EXPECT_EQ(read.width, 640u);
    EXPECT_EQ(read.pixelFormat, PixelFormat::Raw8);
    EXPECT_EQ(size, 1024u);
    ASSERT_EQ(camera_.SetFormat7ConfigurationByPacketSize(&s, 2048), ErrorType::Ok);
    ASSERT_EQ(camera_.GetFormat7Configuration(&read, &size, &percentage), ErrorType::Ok);
    EXPECT_EQ(size, 2048u);
    // A packet size the register cannot hold is refused, not cut to its low 16 bits.
    EXPECT_EQ(camera_.SetFormat7ConfigurationByPacketSize(&s, 66560).GetType(),
              ErrorType::InvalidParameter);
    ASSERT_EQ(camera_.GetFormat7Configuration(&read, &size, &percentage), ErrorType::Ok);
    EXPECT_EQ(size, 2048u);

    VideoMode mode;
    FrameRate rate;
    ASSERT_EQ(camera_.GetVideoModeAndFrameRate(&mode, &rate), ErrorType::Ok);
    // After a custom mode is set, both mode and rate read back as Format7.
    EXPECT_EQ(mode, VideoMode::Format7);
    EXPECT_EQ(rate, FrameRate::Format7);
}

// While a stream runs, only what would change its images under it is refused; the fixed mode
// setter goes through to the camera.
TEST_F(CameraVideoModeTest, RefusalsWhileStreaming) {
    Join();
    camera_.testIso->SetRunning(true);
    model_.ClearAccessLog();
    const Format7ImageSettings s = Settings(0, 0, 640, 480);
    bool valid = false;
    Format7PacketInfo packet;
    // These refusals come back bare, as a single link, with no wrapping level.
    const Links refused = {{ErrorType::IsochAlreadyStarted, "Isoch has already been started."}};
    EXPECT_EQ(Chain(camera_.SetFormat7ConfigurationByPacketSize(&s, 1024)), refused);
    EXPECT_EQ(Chain(camera_.SetFormat7ConfigurationByPercentage(&s, 50)), refused);
    EXPECT_EQ(Chain(camera_.ValidateFormat7Settings(&s, &valid, &packet)), refused);
    EXPECT_EQ(Chain(camera_.SetImageCallback(Callback, nullptr)), refused);
    unsigned char memory[64];
    // Unlike the others, the buffer refusal is wrapped in its own Failed text, with the streaming
    // error as its cause.
    Error error = camera_.SetUserBuffers(memory, 32, 2);
    EXPECT_EQ(error.GetType(), ErrorType::Failed);
    EXPECT_STREQ(error.GetDescription(), "Failed setting user buffers.");
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::IsochAlreadyStarted);
    // No refusal reached the camera with a write.
    EXPECT_EQ(Writes(), 0u);

    // The fixed-mode setter and GetFormat7Info still work while the stream runs.
    ASSERT_EQ(camera_.SetVideoModeAndFrameRate(VideoMode::Mode640x480Y8, FrameRate::Fps7_5),
              ErrorType::Ok);
    EXPECT_EQ(video_.Get(R::kCurVFrmRate), 2u << 29);
    Format7Info info;
    EXPECT_EQ(camera_.GetFormat7Info(&info, &valid), ErrorType::Ok);
}

TEST_F(CameraVideoModeTest, CallbackAndCallerBuffersWhileStopped) {
    Join();
    int data = 0;
    ASSERT_EQ(camera_.SetImageCallback(Callback, &data), ErrorType::Ok);
    EXPECT_EQ(camera_.testIso->imageCallback, &Callback);
    EXPECT_EQ(camera_.testIso->callbackData, &data);

    // A null buffer gets the same Failed wrapper, here over an InvalidParameter cause; 64 bytes
    // then suffice for 2 buffers of 32.
    Error error = camera_.SetUserBuffers(nullptr, 32, 2);
    EXPECT_EQ(Chain(error).front(),
              Links::value_type(ErrorType::Failed, "Failed setting user buffers."));
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::InvalidParameter);
    unsigned char memory[64];
    EXPECT_EQ(camera_.SetUserBuffers(memory, 32, 2), ErrorType::Ok);
}

TEST_F(CameraVideoModeTest, ConfigurationReadsTheStreamSettings) {
    Join();
    // A null record gives a single Failed link, with no cause.
    EXPECT_EQ(Chain(camera_.GetConfiguration(nullptr)),
              (Links{{ErrorType::Failed, "Invalid argument == NULL."}}));
    EXPECT_EQ(Chain(camera_.SetConfiguration(nullptr)),
              (Links{{ErrorType::Failed, "Invalid argument == NULL."}}));

    CameraConfiguration c;
    c.asyncBusSpeed = BusSpeed::S800;  // what the caller left there does not survive the read
    c.reserved[5] = 55;
    ASSERT_EQ(camera_.GetConfiguration(&c), ErrorType::Ok);
    EXPECT_EQ(c.numBuffers, 10u);
    EXPECT_EQ(c.numImageNotifications, 1u);
    EXPECT_EQ(c.grabTimeout, -1);
    EXPECT_EQ(c.grabMode, GrabMode::LatestImage);
    EXPECT_EQ(c.bandwidthAllocation, BandwidthAllocation::Unsupported);
    EXPECT_EQ(c.isochBusSpeed, BusSpeed::Unknown);
    // The read overwrote the caller's S800, but reserved fields are left as they were.
    EXPECT_EQ(c.asyncBusSpeed, BusSpeed::Unspecified);
    EXPECT_EQ(c.reserved[5], 55u);

    // Given back unchanged, the record changes nothing: -1, 2 and 12 are all skipped.
    model_.ClearAccessLog();
    ASSERT_EQ(camera_.SetConfiguration(&c), ErrorType::Ok);
    EXPECT_EQ(Writes(), 0u);
    // A default-built record also writes nothing, so its defaults are the skipped values.
    const CameraConfiguration keep;
    ASSERT_EQ(camera_.SetConfiguration(&keep), ErrorType::Ok);
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(CameraVideoModeTest, ConfigurationWritesFieldByField) {
    Join();
    CameraConfiguration c;
    c.numBuffers = 4;
    c.grabTimeout = 500;
    c.grabMode = GrabMode::QueuedImages;
    c.isochBusSpeed = BusSpeed::S800;
    c.asyncBusSpeed = BusSpeed::S200;
    ASSERT_EQ(camera_.SetConfiguration(&c), ErrorType::Ok);
    CameraConfiguration read;
    ASSERT_EQ(camera_.GetConfiguration(&read), ErrorType::Ok);
    // Each field set above reads back as written.
    EXPECT_EQ(read.numBuffers, 4u);
    EXPECT_EQ(read.grabTimeout, 500);
    EXPECT_EQ(read.grabMode, GrabMode::QueuedImages);
    EXPECT_EQ(read.isochBusSpeed, BusSpeed::S800);

    // -1 is a time-out like any other (wait without limit); only -2 is skipped.
    CameraConfiguration forever;
    forever.grabTimeout = -1;
    ASSERT_EQ(camera_.SetConfiguration(&forever), ErrorType::Ok);
    ASSERT_EQ(camera_.GetConfiguration(&read), ErrorType::Ok);
    EXPECT_EQ(read.grabTimeout, -1);

    // The first refusal stops the rest with its own text; what came before stays written.
    const struct {
        const char* text;
        void (*spoil)(CameraConfiguration*);
    } failures[] = {
        {"Failed setting the grab mode.",
         [](CameraConfiguration* r) { r->grabMode = static_cast<GrabMode>(7); }},
        {"Failed to allocate bandwidth.",
         [](CameraConfiguration* r) { r->bandwidthAllocation = BandwidthAllocation::On; }},
        {"Failed to set isochronous bus speed.",
         [](CameraConfiguration* r) { r->isochBusSpeed = static_cast<BusSpeed>(9); }},
        {"Failed to set asynchronous bus speed.",
         [](CameraConfiguration* r) { r->asyncBusSpeed = static_cast<BusSpeed>(9); }},
    };
    // Each failing case sets a distinct buffer count, from 6 upward, so reading it back shows that
    // numBuffers was written before the refused field stopped the rest.
    uint32_t buffers = 5;
    for (const auto& f : failures) {
        CameraConfiguration bad;
        bad.numBuffers = ++buffers;
        f.spoil(&bad);
        Error error = camera_.SetConfiguration(&bad);
        EXPECT_EQ(error.GetType(), ErrorType::Failed) << f.text;
        EXPECT_STREQ(error.GetDescription(), f.text);
        EXPECT_NE(error.GetCause().GetType(), ErrorType::Uninitialized) << f.text;
        ASSERT_EQ(camera_.GetConfiguration(&read), ErrorType::Ok);
        EXPECT_EQ(read.numBuffers, buffers) << f.text;
    }
}

class UsbCameraVideoModeTest : public CameraVideoModeTest {
  protected:
    // The constructor runs before SetUp, so the interface is built as USB.
    UsbCameraVideoModeTest() { type_ = InterfaceType::Usb; }
};

TEST_F(UsbCameraVideoModeTest, NotificationsRefusedBeyondOne) {
    Join();
    CameraConfiguration c;
    c.numImageNotifications = 4;
    // More than one notification is refused on USB and reported with the notifications text.
    Error error = camera_.SetConfiguration(&c);
    EXPECT_EQ(error.GetType(), ErrorType::Failed);
    EXPECT_STREQ(error.GetDescription(), "Failed setting number of image notifications.");
    EXPECT_EQ(error.GetCause().GetType(), ErrorType::InvalidParameter);
    CameraConfiguration read;
    ASSERT_EQ(camera_.GetConfiguration(&read), ErrorType::Ok);
    // On USB, the isochronous speed reads as S480.
    EXPECT_EQ(read.isochBusSpeed, BusSpeed::S480);
}

// The public object forwards without adding a level to the error chain.
TEST(CameraVideoModeForward, PublicCameraForwardsUnchanged) {
    // A public object that was never connected; both calls fail at the check.
    Camera camera;
    VideoMode mode;
    FrameRate rate;
    Error error = camera.GetVideoModeAndFrameRate(&mode, &rate);
    EXPECT_EQ(Chain(error),
              (Links{{ErrorType::InvalidGeneration, "Generation count is incorrect."},
                     {ErrorType::InvalidGeneration, "Generation count is incorrect."}}));
    // The outer level still comes from IidcCameraInternal, and the chain has two links, so the
    // public object adds none.
    EXPECT_STREQ(error.GetFilename(), "IidcCameraInternal");
    CameraConfiguration configuration;
    error = camera.GetConfiguration(&configuration);
    EXPECT_EQ(Chain(error).size(), 2u);
    // The configuration call is answered by CameraInternal, so the filename shows which layer did
    // the wrapping.
    EXPECT_STREQ(error.GetFilename(), "CameraInternal");
    const Format7ImageSettings s = Settings(0, 0, 64, 2);
    EXPECT_EQ(camera.SetFormat7ConfigurationByPercentage(&s, 50).GetType(),
              ErrorType::InvalidGeneration);
}

}  // namespace
}  // namespace Korvex2
