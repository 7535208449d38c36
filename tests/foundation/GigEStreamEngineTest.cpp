// GigE streams end to end through the image stream engine: a virtual GigE camera sends its
// frames over loopback, the engine starts and stops the stream through GigEInterface and hands
// out whole images in order, over GVSP and over the native stream packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "library/blocks/Iso.h"
#include "library/foundation/GigEInterface.h"
#include "library/foundation/HalGigE.h"
#include "library/foundation/Image.h"
#include "tests/foundation/GigETestNetwork.h"
#include "vcam/GigEStream.h"

using namespace Korvex2;
using gigetest::VirtualNetwork;
using kx2vcam::GigEStream;

namespace {

// The address space used for every register poke and peek on the virtual camera.
constexpr uint16_t kSpace = 0xFFFF;
constexpr uint32_t kRows = 120;
constexpr uint32_t kCols = 160;
// One Mono8 image of 120 by 160 bytes, 19200 in all, sizes both the camera's frames and the
// engine's buffers.
constexpr uint32_t kImageSize = kRows * kCols;

// Gives each process eleven ports from 20000, chosen by process id: pid 4321 gives 20000 + 321 ×
// 11 = 23531. The highest base, 30989, still fits in 16 bits.
uint16_t BasePort() { return uint16_t(20000 + (::getpid() % 1000) * 11); }

// Reads the first four image bytes big-endian; the checks below take them as the frame number that
// PatternByte is called with.
uint32_t FrameNumber(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Closing an interface whose stream runs stops it through the engine, with the interface mutex
// free, and frees the record with its stream section; a second engine stop finds nothing to do.
TEST(GigEStreamEngine, ClosingAStreamingInterfaceStopsTheStream) {
    VirtualNetwork network;
    kx2vcam::CameraModel& model = network.AddCamera(true);
    model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
    // Tells the library to hand out stream ports starting at this process's base port.
    network.Configure("GigEStreamFirstPort=" + std::to_string(BasePort()) + "\n");
    GigEStream::Options options;
    options.address = network.Face(0).Address();
    options.imageSize = kImageSize;
    GigEStream sender(model, options);
    std::string error;
    ASSERT_TRUE(sender.Start(&error)) << error;
    std::array<GigECameraInfo*, 4> records{};
    // `found` goes in as the array's capacity and comes back as the number of records filled.
    uint32_t found = uint32_t(records.size());
    ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
    ASSERT_EQ(found, 1u);
    auto interface = std::make_shared<GigEInterface>(records[0]);
    auto iso = std::make_shared<Iso>();
    iso->AttachInterface(interface, 0xF0F00000, 0xF0000000);
    ASSERT_EQ(iso->SetImageParameters(kRows, kCols, 8, PixelFormat::Mono8, BayerTilePattern::None),
              ErrorType::Ok);
    ASSERT_EQ(iso->SetBufferSize(kImageSize), ErrorType::Ok);
    ASSERT_EQ(iso->SetPacketSize(1024), ErrorType::Ok);
    iso->SetGrabTimeout(3000);
    ASSERT_EQ(iso->StartIsoStream(nullptr, nullptr, iso), ErrorType::Ok);
    {
        Image image;
        // One delivered image shows the stream is running before the close is tried.
        ASSERT_EQ(iso->RetrieveImage(&image), ErrorType::Ok);
    }
    // Close is called on the interface, not the engine, yet afterwards neither reports a stream;
    // the detach comes only after.
    EXPECT_EQ(interface->Close(), 0);
    EXPECT_FALSE(iso->IsStreaming());
    EXPECT_FALSE(interface->IsStreaming());
    iso->DetachInterface();
}

TEST(GigEStreamEngine, WholeImagesInOrderOnBothPaths) {
    // Each pass builds its own network, camera and sender, so the GVSP and native runs share
    // nothing but the port numbers.
    for (bool gvcp : {true, false}) {
        SCOPED_TRACE(gvcp ? "GVSP" : "native");
        VirtualNetwork network;
        kx2vcam::CameraModel& model = network.AddCamera(gvcp);
        model.PokeQuadlet(kSpace, kGvcpHeartbeatTimeout, 60000);
        network.Configure("EnableStrellixEnumeration=1\nGigEStreamFirstPort=" +
                          std::to_string(BasePort()) + "\n");
        GigEStream::Options options;
        options.address = network.Face(0).Address();
        options.gvcp = gvcp;
        options.imageSize = kImageSize;
        options.nativePort = BasePort();
        options.nativePacketSize = 4002;
        GigEStream sender(model, options);
        std::string error;
        ASSERT_TRUE(sender.Start(&error)) << error;

        std::array<GigECameraInfo*, 4> records{};
        uint32_t found = uint32_t(records.size());
        ASSERT_EQ(HAL_GigEEnumerateCameras(records.data(), &found), 0);
        ASSERT_EQ(found, 1u);
        auto interface = std::make_shared<GigEInterface>(records[0]);
        auto iso = std::make_shared<Iso>();
        iso->AttachInterface(interface, 0xF0F00000, 0xF0000000);
        ASSERT_EQ(
            iso->SetImageParameters(kRows, kCols, 8, PixelFormat::Mono8, BayerTilePattern::None),
            ErrorType::Ok);
        ASSERT_EQ(iso->SetBufferSize(kImageSize), ErrorType::Ok);
        ASSERT_EQ(iso->SetPacketSize(1024), ErrorType::Ok);
        ASSERT_EQ(iso->SetNumBuffers(4), ErrorType::Ok);
        iso->SetGrabTimeout(3000);
        Error started = iso->StartIsoStream(nullptr, nullptr, iso);
        ASSERT_EQ(started, ErrorType::Ok) << started.GetDescription();
        EXPECT_TRUE(interface->IsStreaming());

        // Frame numbers must rise strictly from one image to the next; gaps are allowed, since
        // only the order is checked.
        uint32_t previous = 0;
        for (int n = 0; n < 10; ++n) {
            Image image;
            Error retrieved = iso->RetrieveImage(&image);
            ASSERT_EQ(retrieved, ErrorType::Ok) << n << " " << retrieved.GetDescription();
            // A buffer may be larger than the image, so only the first kImageSize bytes are
            // compared.
            ASSERT_GE(image.GetDataSize(), kImageSize);
            const uint8_t* data = image.GetData();
            const uint32_t frame = FrameNumber(data);
            if (n > 0) {
                EXPECT_GT(frame, previous);
            }
            previous = frame;
            // Mismatches are counted instead of asserted per byte, so a bad image gives one
            // failure with its count rather than up to 19200.
            uint32_t wrong = 0;
            for (uint32_t i = 0; i < kImageSize; ++i) {
                if (data[i] != GigEStream::PatternByte(frame, i)) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << n;
        }
        // The stop must report Ok and leave the interface idle.
        Error stopped = iso->StopIsoStream();
        EXPECT_EQ(stopped, ErrorType::Ok) << stopped.GetDescription();
        EXPECT_FALSE(interface->IsStreaming());
        // The engine turned the camera's stream off.
        EXPECT_EQ(model.PeekQuadlet(kSpace, GigEStream::kIsoEnable), 0u);
        iso->DetachInterface();
        // The interface closes only after the engine has let go of it.
        EXPECT_EQ(interface->Close(), 0);
    }
}
