// Fixed video modes against the virtual camera: the packet-size table checked against the rule
// it follows, the mode tables by spot rows, format and mode conversions, the support test through
// the inquiry registers, and setting and reading the current mode and rate.
#include "library/blocks/DcamFormat.h"
#include "tests/blocks/VideoModeFixture.h"

using namespace Korvex2;
using kx2test::Chain;
using kx2vcam::VideoModeRegisters;

namespace {

using Link = std::pair<ErrorType, std::string>;
using Links = std::vector<Link>;

// Compares the whole cause chain, outermost first, and checks that the outermost record names
// DcamFormat as its source file.
void ExpectChain(const Error& error, const Links& expected) {
    EXPECT_EQ(Chain(error), expected);
    EXPECT_STREQ(error.GetFilename(), "DcamFormat");
}

// These casts let the tests pass values outside the named enumerators, such as 24 or 0xFFFFFFFF.
VideoMode Mode(uint32_t value) { return static_cast<VideoMode>(value); }
FrameRate Rate(uint32_t value) { return static_cast<FrameRate>(value); }

// A camera offering 800x600 Y 16 (Format 1 mode 6) and 640x480 Y 8 (Format 0 mode 5).
kx2vcam::VideoModeConfig TwoModes() {
    // Index 0 holds Format 0's mode inquiry and index 1 holds Format 1's. Each sets a single bit,
    // counted from the top bit as mode 0, so bit 26 offers mode 5 and bit 25 offers mode 6.
    kx2vcam::VideoModeConfig config;
    config.modeInquiry[0] = 0x04000000;
    config.modeInquiry[1] = 0x02000000;
    return config;
}

// Each test gets a fresh camera whose inquiry registers come from TwoModes, with the block
// attached by the fixture.
class DcamFormatTest : public kx2test::VideoModeTest<DcamFormat> {
  protected:
    DcamFormatTest() : VideoModeTest(TwoModes()) {}
};

// Every entry of the packet table follows from the image size: one frame is carried in
// 7200 / fps packets (7680 / fps for 1024 x 768); a fraction or more than 8000 quadlets is -1.
TEST(DcamFormatTables, QuadletsPerPacketFollowTheFrameRule) {
    // Entry r is the rate of the enumerator whose value is r, so rate 3 is 15 fps and rate 7 is
    // 240 fps.
    const double fps[] = {1.875, 3.75, 7.5, 15, 30, 60, 120, 240};
    for (uint32_t m = 0; m < DcamFormat::kNumFixedModes; ++m) {
        unsigned width = 0, height = 0, bits = 0;
        ASSERT_EQ(DcamFormat::GetImageDimensions(Mode(m), &width, &height, &bits), ErrorType::Ok);
        // Worked case: 640x480 Y 8 at 15 fps is 307200 bytes spread over 7200 / 15 = 480 packets,
        // which is 160 quadlets per packet.
        const double frameBytes = double(width) * height * bits / 8;
        for (uint32_t r = 0; r < 8; ++r) {
            const double packets = (width == 1024 ? 7680 : 7200) / fps[r];
            const double quadlets = frameBytes / packets / 4;
            // A fractional count, or one above 8000 quadlets, marks a combination with no packet
            // size. The block reports such a combination as -1 with an Ok result, not as an error.
            const int expected =
                (quadlets != double(int64_t(quadlets)) || quadlets > 8000) ? -1 : int(quadlets);
            int got = 0;
            ASSERT_EQ(DcamFormat::GetQuadletsPerPacket(Mode(m), Rate(r), &got), ErrorType::Ok);
            EXPECT_EQ(got, expected) << "mode " << m << " rate " << r;
        }
    }
}

// Each row pins the width, height, bit depth and both pixel formats. The plain and raw formats
// differ only for the Y modes, where raw gives the Raw formats.
TEST(DcamFormatTables, SpotRows) {
    const struct {
        VideoMode mode;
        unsigned width, height, bits;
        PixelFormat plain, raw;
    } rows[] = {
        {VideoMode::Mode160x120Yuv444, 160, 120, 24, PixelFormat::Yuv444, PixelFormat::Yuv444},
        {VideoMode::Mode640x480Yuv411, 640, 480, 12, PixelFormat::Yuv411, PixelFormat::Yuv411},
        {VideoMode::Mode640x480Rgb, 640, 480, 24, PixelFormat::Rgb8, PixelFormat::Rgb8},
        {VideoMode::Mode640x480Y8, 640, 480, 8, PixelFormat::Mono8, PixelFormat::Raw8},
        {VideoMode::Mode800x600Y16, 800, 600, 16, PixelFormat::Mono16, PixelFormat::Raw16},
        {VideoMode::Mode1024x768Y16, 1024, 768, 16, PixelFormat::Mono16, PixelFormat::Raw16},
        {VideoMode::Mode1280x960Yuv422, 1280, 960, 16, PixelFormat::Yuv422, PixelFormat::Yuv422},
        {VideoMode::Mode1600x1200Y8, 1600, 1200, 8, PixelFormat::Mono8, PixelFormat::Raw8},
    };
    for (const auto& row : rows) {
        // The outputs start at values the block must overwrite, so a call that returns Ok without
        // writing fails these checks.
        unsigned width = 0, height = 0, bits = 0, onlyBits = 0;
        ASSERT_EQ(DcamFormat::GetImageDimensions(row.mode, &width, &height, &bits), ErrorType::Ok);
        ASSERT_EQ(DcamFormat::GetBitsPerPixel(row.mode, &onlyBits), ErrorType::Ok);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        EXPECT_EQ(bits, row.bits);
        EXPECT_EQ(onlyBits, row.bits);
        // Bgr appears in no row, so an output left unwritten is caught.
        PixelFormat plain = PixelFormat::Bgr, raw = PixelFormat::Bgr;
        ASSERT_EQ(DcamFormat::GetPixelFormat(row.mode, false, &plain), ErrorType::Ok);
        ASSERT_EQ(DcamFormat::GetPixelFormat(row.mode, true, &raw), ErrorType::Ok);
        EXPECT_EQ(plain, row.plain);
        EXPECT_EQ(raw, row.raw);
    }
    // 640x480 RGB at 240 fps: 921600 bytes over 30 packets is 7680 quadlets, just under the 8000
    // limit.
    int quadlets = 0;
    ASSERT_EQ(
        DcamFormat::GetQuadletsPerPacket(VideoMode::Mode640x480Rgb, FrameRate::Fps240, &quadlets),
        ErrorType::Ok);
    EXPECT_EQ(quadlets, 7680);
    // 160x120 YUV 4:4:4 at 1.875 fps: 57600 bytes over 3840 packets is 3.75 quadlets, a fraction,
    // so the result is -1.
    ASSERT_EQ(DcamFormat::GetQuadletsPerPacket(VideoMode::Mode160x120Yuv444, FrameRate::Fps1_875,
                                               &quadlets),
              ErrorType::Ok);
    EXPECT_EQ(quadlets, -1);
    // 800x600 RGB at 240 fps: 1440000 bytes over 30 packets is 12000 quadlets, above 8000, so the
    // result is -1.
    ASSERT_EQ(
        DcamFormat::GetQuadletsPerPacket(VideoMode::Mode800x600Rgb, FrameRate::Fps240, &quadlets),
        ErrorType::Ok);
    EXPECT_EQ(quadlets, -1);
}

TEST(DcamFormatTables, RefusalsWriteTheirZeros) {
    // Each output is seeded with 7, so the zero sum proves the failing call cleared every output.
    unsigned width = 7, height = 7, bits = 7;
    // Format 7 has no fixed dimensions, so it is refused as ambiguous. The chain holds two links
    // with the same type and text.
    ExpectChain(DcamFormat::GetImageDimensions(VideoMode::Format7, &width, &height, &bits),
                {{ErrorType::InvalidVideoMode, "The video mode is ambiguous."},
                 {ErrorType::InvalidVideoMode, "The video mode is ambiguous."}});
    EXPECT_EQ(width + height + bits, 0u);
    width = height = bits = 7;
    // 24 is the first value past the fixed modes, since every value from 0 to 23 converts in the
    // round-trip test below.
    ExpectChain(DcamFormat::GetImageDimensions(Mode(24), &width, &height, &bits),
                {{ErrorType::InvalidVideoMode, "The video mode Does not exist."},
                 {ErrorType::InvalidVideoMode, "The video mode Does not exist."}});
    EXPECT_EQ(width + height + bits, 0u);
    unsigned onlyBits = 7;
    ExpectChain(DcamFormat::GetBitsPerPixel(Mode(0xFFFFFFFF), &onlyBits),
                {{ErrorType::InvalidVideoMode, "The video mode Does not exist."}});
    EXPECT_EQ(onlyBits, 0u);

    // Unlike the other lookups, a refused GetPixelFormat leaves its output at the seeded Bgr.
    PixelFormat format = PixelFormat::Bgr;
    ExpectChain(DcamFormat::GetPixelFormat(VideoMode::Format7, true, &format),
                {{ErrorType::InvalidVideoMode, "The video mode is ambiguous."}});
    ExpectChain(DcamFormat::GetPixelFormat(Mode(24), false, &format),
                {{ErrorType::InvalidVideoMode, "The video mode does not exist."}});
    EXPECT_EQ(format, PixelFormat::Bgr);

    // The rate is checked too. Format 7 used as a rate is refused, and the packet size is zeroed.
    int quadlets = 5;
    ExpectChain(
        DcamFormat::GetQuadletsPerPacket(VideoMode::Mode640x480Y8, FrameRate::Format7, &quadlets),
        {{ErrorType::InvalidVideoMode, "The frame rate does not exist."}});
    EXPECT_EQ(quadlets, 0);
    ExpectChain(DcamFormat::GetQuadletsPerPacket(VideoMode::Format7, FrameRate::Fps15, &quadlets),
                {{ErrorType::InvalidVideoMode, "The video mode is ambiguous."}});
    // Mode(-1) converts to 0xFFFFFFFF, which is far past the fixed modes.
    ExpectChain(DcamFormat::GetQuadletsPerPacket(Mode(-1), FrameRate::Fps15, &quadlets),
                {{ErrorType::InvalidVideoMode, "The video mode does not exist."}});
}

// All 24 values from 0 to 23 convert to format and mode codes and back to themselves.
TEST(DcamFormatConversions, EveryModeRoundTripsThroughItsCodes) {
    DcamFormat block;
    for (uint32_t m = 0; m <= 23; ++m) {
        unsigned format = 99, mode = 99;
        ASSERT_EQ(block.VideoModeToFormatAndMode(Mode(m), &format, &mode), ErrorType::Ok);
        VideoMode back = Mode(99);
        ASSERT_EQ(block.FormatAndModeToVideoMode(format, mode, &back), ErrorType::Ok);
        EXPECT_EQ(back, Mode(m));
    }
    // Mode800x600Y16 is Format 1 mode 6, the mode TwoModes offers.
    unsigned format = 0, mode = 0;
    block.VideoModeToFormatAndMode(VideoMode::Mode800x600Y16, &format, &mode);
    EXPECT_EQ(format, 1u);
    EXPECT_EQ(mode, 6u);
    // Format7 converts to format 7 with mode code 0.
    block.VideoModeToFormatAndMode(VideoMode::Format7, &format, &mode);
    EXPECT_EQ(format, 7u);
    EXPECT_EQ(mode, 0u);

    // Mode 5 of format 7 also gives Format7, so several code pairs map to one value.
    VideoMode videoMode = VideoMode::Mode160x120Yuv444;
    ASSERT_EQ(block.FormatAndModeToVideoMode(7, 5, &videoMode), ErrorType::Ok);
    EXPECT_EQ(videoMode, VideoMode::Format7);
    ASSERT_EQ(block.FormatAndModeToVideoMode(2, 7, &videoMode), ErrorType::Ok);
    EXPECT_EQ(videoMode, VideoMode::Mode1600x1200Y16);

    // Format 3 is not a known format; format 0 has no mode 7 and format 1 has no mode 8. Each
    // refusal leaves the output at its seeded 42.
    const struct {
        unsigned format, mode;
        const char* text;
    } refused[] = {{3, 0, "Invalid Format."}, {0, 7, "Invalid Mode."}, {1, 8, "Invalid Mode."}};
    for (const auto& c : refused) {
        videoMode = Mode(42);
        ExpectChain(block.FormatAndModeToVideoMode(c.format, c.mode, &videoMode),
                    {{ErrorType::InvalidParameter, c.text}});
        EXPECT_EQ(videoMode, Mode(42));
    }
    ExpectChain(block.VideoModeToFormatAndMode(Mode(24), &format, &mode),
                {{ErrorType::InvalidParameter, "Invalid Video Mode."}});
}

// The fixture camera offers 800x600 Y16 at 15 fps but not at 60 fps.
TEST_F(DcamFormatTest, SupportFollowsModeThenRateInquiry) {
    bool supported = false;
    ASSERT_EQ(block.IsVideoModeAndFrameRateSupported(VideoMode::Mode800x600Y16, FrameRate::Fps15,
                                                     &supported),
              ErrorType::Ok);
    EXPECT_TRUE(supported);
    ASSERT_EQ(block.IsVideoModeAndFrameRateSupported(VideoMode::Mode800x600Y16, FrameRate::Fps60,
                                                     &supported),
              ErrorType::Ok);
    EXPECT_FALSE(supported);

    // A mode bit that is clear answers false without reading the rate inquiry.
    video.Set(VideoModeRegisters::kVModeInq0, 0xFBFFFFFF);  // all but bit 26
    // The log is cleared after the register change, so it holds only the block's own accesses.
    ClearLog();
    supported = true;
    ASSERT_EQ(block.IsVideoModeAndFrameRateSupported(VideoMode::Mode640x480Y8, FrameRate::Fps15,
                                                     &supported),
              ErrorType::Ok);
    EXPECT_FALSE(supported);
    // Only the Format 0 mode inquiry is read. Once the mode bit is clear, the rate inquiry is
    // never read.
    EXPECT_EQ(Accesses(false), std::vector<uint32_t>{Cmd(VideoModeRegisters::kVModeInq0)});
}

TEST_F(DcamFormatTest, SupportRefusals) {
    const struct {
        uint32_t mode, rate;
        const char* text;
    } cases[] = {
        {23, 3, "Format7 not a valid query."}, {5, 8, "Format7 not a valid query."},
        {30, 8, "Format7 not a valid query."},  // the Format 7 test comes first
        {24, 3, "Invalid video mode."},        {5, 9, "Invalid frame rate."},
    };
    // The flag is seeded true and must stay true, because refusals write no answer.
    for (const auto& c : cases) {
        bool supported = true;
        ExpectChain(block.IsVideoModeAndFrameRateSupported(Mode(c.mode), Rate(c.rate), &supported),
                    {{ErrorType::InvalidParameter, c.text}});
        EXPECT_TRUE(supported);
    }
    // This call passes Format 7 and still gets the flag refusal, so the null check runs before the
    // Format 7 check.
    ExpectChain(
        block.IsVideoModeAndFrameRateSupported(VideoMode::Format7, FrameRate::Fps15, nullptr),
        {{ErrorType::InvalidParameter, "Invalid supported flag."}});
    // None of the refusals above reached the camera.
    EXPECT_TRUE(model.AccessLog().empty());

    // A failed read leaves the flag false.
    model.FailAddress(0xFFFF, Cmd(0x200 + 32 * 1 + 4 * 6));
    bool supported = true;
    Error error = block.IsVideoModeAndFrameRateSupported(VideoMode::Mode800x600Y16,
                                                         FrameRate::Fps15, &supported);
    EXPECT_EQ(error.GetType(), ErrorType::RegisterReadFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed ReadRegister for supported modes.");
    // Unlike a refusal, a failed read writes false into the flag.
    EXPECT_FALSE(supported);
}

TEST_F(DcamFormatTest, SetWritesFormatModeRateInOrder) {
    ClearLog();
    ASSERT_EQ(block.SetVideoModeAndFrameRate(VideoMode::Mode800x600Y16, FrameRate::Fps15),
              ErrorType::Ok);
    // Format, mode and rate are written in that order, with no other writes. The value 1 << 29
    // puts format 1 in the register's top three bits, and rate 3 is 15 fps.
    const std::vector<uint32_t> order = {Cmd(VideoModeRegisters::kCurVFormat),
                                         Cmd(VideoModeRegisters::kCurVMode),
                                         Cmd(VideoModeRegisters::kCurVFrmRate)};
    EXPECT_EQ(Accesses(true), order);
    EXPECT_EQ(video.Get(VideoModeRegisters::kCurVFormat), 1u << 29);
    EXPECT_EQ(video.Get(VideoModeRegisters::kCurVMode), 6u << 29);
    EXPECT_EQ(video.Get(VideoModeRegisters::kCurVFrmRate), 3u << 29);
    // Setting the mode does not write the isochronous enable register.
    EXPECT_EQ(Count(true, Cmd(VideoModeRegisters::kIsoEnable)), 0u);

    // Both outputs are seeded with Format 7 values, so the read-back must overwrite them.
    VideoMode mode = VideoMode::Format7;
    FrameRate rate = FrameRate::Format7;
    ASSERT_EQ(block.GetVideoModeAndFrameRate(&mode, &rate), ErrorType::Ok);
    EXPECT_EQ(mode, VideoMode::Mode800x600Y16);
    EXPECT_EQ(rate, FrameRate::Fps15);
}

TEST_F(DcamFormatTest, SetRefusalsAndPartialWrites) {
    ClearLog();
    // TwoModes does not offer 1600x1200 Y8, so the support check refuses it before any write.
    ExpectChain(block.SetVideoModeAndFrameRate(VideoMode::Mode1600x1200Y8, FrameRate::Fps15),
                {{ErrorType::InvalidParameter,
                  "The given video mode and frame rate is not supported by this camera."}});
    EXPECT_TRUE(Accesses(true).empty());

    // A Format 7 request fails inside the support check, and that refusal is kept as the cause.
    ExpectChain(
        block.SetVideoModeAndFrameRate(VideoMode::Format7, FrameRate::Fps15),
        {{ErrorType::IidcFailed, "Unable to determine if this mode and framerate is supported."},
         {ErrorType::InvalidParameter, "Format7 not a valid query."}});

    // A refused mode write stops the sequence; the format already written stays.
    hw->FailWritesTo(Cmd(VideoModeRegisters::kCurVMode));
    Error error = block.SetVideoModeAndFrameRate(VideoMode::Mode800x600Y16, FrameRate::Fps30);
    EXPECT_EQ(error.GetType(), ErrorType::RegisterWriteFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed writing register for current mode.");
    EXPECT_EQ(video.Get(VideoModeRegisters::kCurVFormat), 1u << 29);
    // The mode register keeps the camera's starting value of 5 << 29, because the refused write
    // changed nothing.
    EXPECT_EQ(video.Get(VideoModeRegisters::kCurVMode), 5u << 29);
    EXPECT_EQ(Count(true, Cmd(VideoModeRegisters::kCurVFrmRate)), 0u);
}

TEST_F(DcamFormatTest, GetReadsTheCurrentRegisters) {
    // Format 7: both enumerations report Format 7, and the rate register is still read.
    video.Set(VideoModeRegisters::kCurVFormat, 0xE0000000);
    video.Set(VideoModeRegisters::kCurVMode, 0x40000000);
    ClearLog();
    VideoMode mode = VideoMode::Mode160x120Yuv444;
    FrameRate rate = FrameRate::Fps1_875;
    ASSERT_EQ(block.GetVideoModeAndFrameRate(&mode, &rate), ErrorType::Ok);
    EXPECT_EQ(mode, VideoMode::Format7);
    EXPECT_EQ(rate, FrameRate::Format7);
    // The rate register is read once even though Format 7 reports no fixed rate.
    EXPECT_EQ(Count(false, Cmd(VideoModeRegisters::kCurVFrmRate)), 1u);

    // Codes that name no mode: nothing stored, the rate register not read.
    const struct {
        uint32_t format, mode;
        const char* cause;
    } cases[] = {{3u << 29, 0, "Invalid Format."}, {0, 7u << 29, "Invalid Mode."}};
    for (const auto& c : cases) {
        video.Set(VideoModeRegisters::kCurVFormat, c.format);
        video.Set(VideoModeRegisters::kCurVMode, c.mode);
        ClearLog();
        mode = VideoMode::Mode160x120Yuv444;
        ExpectChain(block.GetVideoModeAndFrameRate(&mode, &rate),
                    {{ErrorType::Failed, "Failed to get video mode."},
                     {ErrorType::InvalidParameter, c.cause}});
        // A failed conversion leaves the seeded mode in place.
        EXPECT_EQ(mode, VideoMode::Mode160x120Yuv444);
        EXPECT_EQ(Count(false, Cmd(VideoModeRegisters::kCurVFrmRate)), 0u);
    }

    ExpectChain(block.GetVideoModeAndFrameRate(nullptr, &rate),
                {{ErrorType::InvalidParameter, "Invalid videoMode."}});
    ExpectChain(block.GetVideoModeAndFrameRate(&mode, nullptr),
                {{ErrorType::InvalidParameter, "Invalid framerate."}});

    // Format 0 mode 5 is a valid pair, so each pass of the loop fails only at the read that is
    // made to fail.
    video.Set(VideoModeRegisters::kCurVFormat, 0);
    video.Set(VideoModeRegisters::kCurVMode, 5u << 29);
    const struct {
        uint32_t offset;
        const char* text;
    } reads[] = {{VideoModeRegisters::kCurVFormat, "Failed to read current format."},
                 {VideoModeRegisters::kCurVMode, "Failed to read current mode."},
                 {VideoModeRegisters::kCurVFrmRate, "Failed to get current frame rate."}};
    for (const auto& r : reads) {
        // Faults are cleared on each pass, so only one register fails at a time.
        model.ClearFaults();
        model.FailAddress(0xFFFF, Cmd(r.offset));
        Error error = block.GetVideoModeAndFrameRate(&mode, &rate);
        EXPECT_EQ(error.GetType(), ErrorType::RegisterReadFailed);
        EXPECT_STREQ(error.GetDescription(), r.text);
        // The model's refusal appears one level down, as LowLevelFailure under the block's
        // RegisterReadFailed.
        EXPECT_EQ(error.GetCause().GetType(), ErrorType::LowLevelFailure);
    }
}

}  // namespace
