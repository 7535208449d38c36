// Custom image modes against the virtual camera's Format 7 blocks: encodings, the mode
// description, reading and setting a configuration with the settings handshake, the three write
// orders of position and size, validation that puts the camera back, and packet sizes from a
// percentage.
#include <cmath>
#include <limits>

#include "library/blocks/DcamFormat.h"
#include "library/blocks/Format7.h"
#include "tests/blocks/VideoModeFixture.h"
#include "vcam/Profiles.h"

using namespace Korvex2;
using kx2test::Chain;
using kx2vcam::VideoModeRegisters;
using R = kx2vcam::VideoModeRegisters;

namespace {

using Links = std::vector<std::pair<ErrorType, std::string>>;

// Builds a settings record field by field; the pixel format defaults to Mono8.
Format7ImageSettings Settings(uint32_t mode, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              PixelFormat format = PixelFormat::Mono8) {
    Format7ImageSettings s;
    s.mode = mode;
    s.offsetX = x;
    s.offsetY = y;
    s.width = w;
    s.height = h;
    s.pixelFormat = format;
    return s;
}

// Custom modes 0 and 9, the second with a smaller sensor.
kx2vcam::VideoModeConfig TwoCustomModes() {
    // Mode 0 comes from the default config with its 1280x960 sensor. Mode 9 is added with its own
    // register block and a 640x480 maximum.
    kx2vcam::VideoModeConfig config;
    kx2vcam::Format7ModeConfig nine;
    nine.mode = 9;
    nine.blockCommandOffset = 0x8100;
    nine.maxWidth = 640;
    nine.maxHeight = 480;
    config.format7Modes.push_back(nine);
    return config;
}

class Format7Test : public kx2test::VideoModeTest<Format7> {
  protected:
    Format7Test() : VideoModeTest(TwoCustomModes()) {}

    // Writes to mode 0's block, as register offsets within it, in order.
    std::vector<uint32_t> BlockWrites() {
        // Keeps only writes inside mode 0's register block, as offsets from its base, so they
        // compare directly with the offset constants. Command writes such as CUR_V_FORMAT are
        // dropped.
        std::vector<uint32_t> offsets;
        const uint32_t base = Csr(0, 0);
        for (uint32_t address : Accesses(true)) {
            if (address >= base && address < base + R::kBlockSize)
                offsets.push_back(address - base);
        }
        return offsets;
    }
    // Writes a starting image straight into the camera's registers, bypassing the block. X and
    // width go in the high 16 bits, Y and height in the low 16 bits, and the colour coding id in
    // the top byte.
    void PutCamera(const Format7ImageSettings& s) {
        video.SetModeRegister(s.mode, R::kImagePosition, s.offsetX << 16 | s.offsetY);
        video.SetModeRegister(s.mode, R::kImageSize, s.width << 16 | s.height);
        video.SetModeRegister(s.mode, R::kColorCodingId,
                              Format7::PixelFormatToColorCodingId(s.pixelFormat) << 24);
    }
    // The bytes per packet sit in the register's high 16 bits.
    uint32_t PacketOnCamera(uint32_t mode = 0) {
        return video.GetModeRegister(mode, R::kBytePerPacket) >> 16;
    }
};

TEST(Format7Encodings, ModesColourCodingsAndBits) {
    EXPECT_EQ(Format7::EncodeMode(9), 0x21000000u);
    EXPECT_EQ(Format7::DecodeMode(0x21000000), 9u);
    // All 32 mode numbers from 0 to 31 survive encoding and decoding.
    for (uint32_t mode = 0; mode <= 31; ++mode) {
        EXPECT_EQ(Format7::DecodeMode(Format7::EncodeMode(mode)), mode);
    }
    // Codings 1 to 12 round-trip. Coding 0 and codings from 13 up fall back to Mono8, yet Mono8
    // itself maps back to coding 0.
    for (uint32_t id = 1; id <= 12; ++id) {
        EXPECT_EQ(Format7::PixelFormatToColorCodingId(Format7::ColorCodingIdToPixelFormat(id)), id);
    }
    EXPECT_EQ(Format7::ColorCodingIdToPixelFormat(9), PixelFormat::Raw8);
    EXPECT_EQ(Format7::ColorCodingIdToPixelFormat(0), PixelFormat::Mono8);
    EXPECT_EQ(Format7::ColorCodingIdToPixelFormat(13), PixelFormat::Mono8);
    EXPECT_EQ(Format7::ColorCodingIdToPixelFormat(255), PixelFormat::Mono8);
    // Whole values: Bgru carries Yuv411's bit and Rgbu too, yet both have no coding.
    for (PixelFormat none :
         {PixelFormat::Mono8, PixelFormat::Bgr, PixelFormat::Bgru, PixelFormat::Rgbu,
          static_cast<PixelFormat>(0), static_cast<PixelFormat>(0x00600000)}) {
        EXPECT_EQ(Format7::PixelFormatToColorCodingId(none), 0u);
    }

    // The bit depth comes from the pixel format alone; for example, Yuv411 is 12 bits and
    // SignedRgb16 is 48.
    const struct {
        PixelFormat format;
        unsigned bits;
    } bits[] = {{PixelFormat::Raw8, 8},          {PixelFormat::Raw12, 12},
                {PixelFormat::Yuv411, 12},       {PixelFormat::Raw16, 16},
                {PixelFormat::SignedMono16, 16}, {PixelFormat::Bgr, 24},
                {PixelFormat::Bgru, 32},         {PixelFormat::SignedRgb16, 48}};
    for (const auto& b : bits) {
        unsigned got = 0;
        ASSERT_EQ(Format7::GetBitsPerPixel(b.format, &got), ErrorType::Ok);
        EXPECT_EQ(got, b.bits);
    }
    // Rgbu has no bit depth. It is refused with the output zeroed, and the error is filed under
    // Format7.
    unsigned got = 5;
    Error error = Format7::GetBitsPerPixel(PixelFormat::Rgbu, &got);
    EXPECT_EQ(Chain(error), (Links{{ErrorType::InvalidParameter, "Pixel format doesn't exist."}}));
    EXPECT_STREQ(error.GetFilename(), "Format7");
    EXPECT_EQ(got, 0u);
}

TEST_F(Format7Test, InfoDescribesTheMode) {
    Format7Info info;
    info.mode = 0;
    // reserved[3] is seeded, so the test shows that GetInfo clears it.
    info.reserved[3] = 77;
    bool supported = false;
    ASSERT_EQ(block.GetInfo(&info, &supported), ErrorType::Ok);
    EXPECT_TRUE(supported);
    EXPECT_EQ(info.maxWidth, 1280u);
    EXPECT_EQ(info.maxHeight, 960u);
    EXPECT_EQ(info.imageHStepSize, 8u);
    EXPECT_EQ(info.imageVStepSize, 2u);
    EXPECT_EQ(info.offsetHStepSize, 4u);
    EXPECT_EQ(info.offsetVStepSize, 2u);
    EXPECT_EQ(info.pixelFormatBitField, kx2vcam::Format7ModeConfig{}.colorCodings);
    // The percentage is the packet size over the maximum packet size: 4096 of 4096 gives 100.
    EXPECT_EQ(info.packetSize, 4096u);
    EXPECT_EQ(info.minPacketSize, 8u);
    EXPECT_EQ(info.maxPacketSize, 4096u);
    EXPECT_FLOAT_EQ(info.percentage, 100.0f);
    EXPECT_EQ(info.reserved[3], 0u);

    // Mode 9 reports its own smaller sensor, read from its separate register block.
    info.mode = 9;
    ASSERT_EQ(block.GetInfo(&info, &supported), ErrorType::Ok);
    EXPECT_TRUE(supported);
    EXPECT_EQ(info.maxWidth, 640u);
}

TEST_F(Format7Test, InfoOfAbsentModesLeavesTheRecord) {
    // 0x80000000 lacks the 0x01000000 bit, so the Format 7 mode inquiry is never read. With that
    // bit set, the inquiry is read, but modes 1 and 31 are not offered.
    const struct {
        uint32_t mode;
        uint32_t formatInquiry;
    } cases[] = {{0, 0x80000000}, {1, 0x81000000}, {31, 0x81000000}};
    for (const auto& c : cases) {
        video.Set(R::kVFormatInq, c.formatInquiry);
        ClearLog();
        Format7Info info;
        info.mode = c.mode;
        // The seeded maxWidth shows that an absent mode writes nothing into info.
        info.maxWidth = 1234;
        bool supported = true;
        ASSERT_EQ(block.GetInfo(&info, &supported), ErrorType::Ok);
        EXPECT_FALSE(supported);
        EXPECT_EQ(info.maxWidth, 1234u);
        EXPECT_EQ(Count(false, Cmd(R::kVModeInq7)), (c.formatInquiry & 0x01000000) ? 1u : 0u);
    }
    Format7Info info;
    // 32 is past the mode range of 0 to 31 and is refused.
    info.mode = 32;
    bool supported = true;
    EXPECT_EQ(Chain(block.GetInfo(&info, &supported)),
              (Links{{ErrorType::InvalidParameter, "Invalid Mode."}}));
    EXPECT_EQ(Chain(block.GetInfo(nullptr, &supported)),
              (Links{{ErrorType::InvalidParameter, "Invalid parameter."}}));

    // With Format 7 offered, a failed unit-position read fails GetInfo with a three-level chain.
    // info stays untouched and supported ends false.
    video.Set(R::kVFormatInq, 0x81000000);
    model.FailAddress(0xFFFF, Csr(0, R::kUnitPositionInq));
    info.mode = 0;
    info.maxWidth = 1234;
    const Links chain = Chain(block.GetInfo(&info, &supported));
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], Links::value_type(ErrorType::IidcFailed, "Error reading format7 info."));
    EXPECT_EQ(chain[1],
              Links::value_type(ErrorType::RegisterReadFailed,
                                "Error reading Format 7 unit position inquiry register."));
    EXPECT_EQ(chain[2].first, ErrorType::LowLevelFailure);
    EXPECT_EQ(info.maxWidth, 1234u);
    EXPECT_FALSE(supported);
}

TEST_F(Format7Test, SetByPacketSizeThenReadBack) {
    ClearLog();
    const Format7ImageSettings s = Settings(0, 64, 32, 640, 480, PixelFormat::Raw8);
    ASSERT_EQ(block.SetConfigurationByPacketSize(&s, 2048), ErrorType::Ok);
    // Format and mode, the image (size first: the new left edge does not fit the full width),
    // colour coding and handshake, then the packet size and its handshake.
    const std::vector<uint32_t> commands = {Cmd(R::kCurVFormat), Cmd(R::kCurVMode)};
    const std::vector<uint32_t> writes = Accesses(true);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + 2), commands);
    EXPECT_EQ(BlockWrites(),
              (std::vector<uint32_t>{R::kImageSize, R::kImagePosition, R::kColorCodingId,
                                     R::kValueSetting, R::kBytePerPacket, R::kValueSetting}));
    // 0xE0000000 puts format 7 in the top three bits, and mode 0 encodes as 0.
    EXPECT_EQ(video.Get(R::kCurVFormat), 0xE0000000u);
    EXPECT_EQ(video.Get(R::kCurVMode), 0u);
    // One settings handshake is made for the image and one for the packet size.
    EXPECT_EQ(video.SettingsRequests(), 2u);

    Format7ImageSettings read;
    unsigned packet = 0;
    float percentage = 0;
    ASSERT_EQ(block.GetConfiguration(&read, &packet, &percentage), ErrorType::Ok);
    EXPECT_EQ(read.mode, 0u);
    EXPECT_EQ(read.offsetX, 64u);
    EXPECT_EQ(read.offsetY, 32u);
    EXPECT_EQ(read.width, 640u);
    EXPECT_EQ(read.height, 480u);
    EXPECT_EQ(read.pixelFormat, PixelFormat::Raw8);
    EXPECT_EQ(packet, 2048u);
    // 2048 of the 4096 maximum is 50 percent.
    EXPECT_FLOAT_EQ(percentage, 50.0f);

    // Mode 9 uses the two extra bits of CUR_V_MODE.
    const Format7ImageSettings nine = Settings(9, 0, 0, 320, 240);
    ASSERT_EQ(block.SetConfigurationByPacketSize(&nine, 1024), ErrorType::Ok);
    EXPECT_EQ(video.Get(R::kCurVMode), 0x21000000u);
    ASSERT_EQ(block.GetConfiguration(&read, &packet, &percentage), ErrorType::Ok);
    EXPECT_EQ(read.mode, 9u);
    EXPECT_EQ(read.width, 320u);
    EXPECT_EQ(packet, 1024u);

    // Packet size 0 takes the one the camera recommends for the new image (one frame of 128
    // bytes here).
    const Format7ImageSettings small = Settings(0, 0, 0, 64, 2);
    ASSERT_EQ(block.SetConfigurationByPacketSize(&small, 0), ErrorType::Ok);
    EXPECT_EQ(PacketOnCamera(), 128u);
}

TEST_F(Format7Test, ConfigurationOutsideFormat7) {
    // 0xC0000000 is format 6, so GetConfiguration refuses because the camera is not in format 7.
    video.Set(R::kCurVFormat, 0xC0000000);
    Format7ImageSettings read;
    unsigned packet = 0;
    float percentage = 0;
    EXPECT_EQ(Chain(block.GetConfiguration(&read, &packet, &percentage)),
              (Links{{ErrorType::NotInFormat7, "Not in Format7."}}));
    // Each output pointer is checked on its own, with one null per case.
    const struct {
        bool settings, packet, percentage;
        const char* text;
    } nulls[] = {{false, true, true, "Invalid image settings."},
                 {true, false, true, "Invalid packet size."},
                 {true, true, false, "Invalid percentage."}};
    for (const auto& n : nulls) {
        EXPECT_EQ(
            Chain(block.GetConfiguration(n.settings ? &read : nullptr, n.packet ? &packet : nullptr,
                                         n.percentage ? &percentage : nullptr)),
            (Links{{ErrorType::InvalidParameter, n.text}}));
    }
    video.Set(R::kCurVFormat, 0xE0000000);
    // Back in format 7, a failed CUR_V_MODE read ends the call with a register-read error.
    model.FailAddress(0xFFFF, Cmd(R::kCurVMode));
    Error error = block.GetConfiguration(&read, &packet, &percentage);
    EXPECT_EQ(error.GetType(), ErrorType::RegisterReadFailed);
    EXPECT_STREQ(error.GetDescription(), "Error reading Format 7 register");
}

TEST_F(Format7Test, CameraJudgesTheSettings) {
    // A packet that is not a whole number of units.
    Format7ImageSettings s = Settings(0, 0, 0, 640, 480);
    // 1001 is not a multiple of the camera's 8-byte packet unit. The camera's flag is reported
    // with InvalidPacketSize as the cause.
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&s, 1001)),
              (Links{{ErrorType::Failed, "Error in Format7 settings bit."},
                     {ErrorType::InvalidPacketSize, "Invalid packet size setting."}}));
    // An image beyond the sensor: the image check fails before any packet size is written.
    s = Settings(0, 1000, 0, 640, 480);
    ClearLog();
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&s, 1024)),
              (Links{{ErrorType::IidcFailed, "Error setting Format 7 information."},
                     {ErrorType::Failed,
                      "Invalid Format7 image size (L:1000 T:0 W:640 H:480 M:0 PF:2147483648)"},
                     {ErrorType::NotPresent, "Invalid image size setting."}}));
    // No packet size is written after the image check fails.
    EXPECT_EQ(Count(true, Csr(0, R::kBytePerPacket)), 0u);

    // A camera without error flags fails every setting.
    video.SetErrorFlagsPresent(false);
    s = Settings(0, 0, 0, 640, 480, PixelFormat::Raw16);
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&s, 1024)),
              (Links{{ErrorType::IidcFailed, "Error setting Format 7 information."},
                     {ErrorType::Failed,
                      "Invalid Format7 image size (L:0 T:0 W:640 H:480 M:0 PF:2097152)"},
                     {ErrorType::NotPresent, "Format7 error checking not present."}}));
}

TEST_F(Format7Test, HandshakeWaitsForTheCamera) {
    // The settings bit clears after the third read, within the polling limit, so the set
    // completes.
    video.SetSettingsClearsAfterReads(3);
    const Format7ImageSettings s = Settings(0, 0, 0, 640, 480);
    ASSERT_EQ(block.SetConfigurationByPacketSize(&s, 1024), ErrorType::Ok);
    EXPECT_EQ(PacketOnCamera(), 1024u);

    // A camera that never takes the settings: the wait after the colour coding gives up.
    video.SetSettingsClearsAfterReads(-1);
    ClearLog();
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&s, 1024)),
              (Links{{ErrorType::IidcFailed, "Error setting Format 7 information."},
                     {ErrorType::Timeout, "Format 7 settings bit timeout."}}));
    // The block polls exactly kSettingsBitReads times before giving up.
    EXPECT_EQ(Count(false, Csr(0, R::kValueSetting)), size_t(Format7::kSettingsBitReads));
}

TEST_F(Format7Test, InputRefusalsTouchNothing) {
    // The first two cases have a zero width or height. In the last two, X 0x10000 and width
    // 0x10008 do not fit the 16-bit register halves.
    const Format7ImageSettings cases[] = {Settings(0, 0, 0, 0, 480), Settings(0, 0, 0, 640, 0),
                                          Settings(0, 0x10000, 0, 640, 480),
                                          Settings(0, 0, 0, 0x10008, 480)};
    ClearLog();
    for (const auto& s : cases) {
        EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&s, 1024)),
                  (Links{{ErrorType::InvalidParameter, "Invalid image size."}}));
    }
    const Format7ImageSettings badMode = Settings(32, 0, 0, 640, 480);
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&badMode, 1024)),
              (Links{{ErrorType::InvalidParameter, "Invalid Mode."}}));
    EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(nullptr, 1024)),
              (Links{{ErrorType::InvalidParameter, "Invalid image settings."}}));
    // The register holds 16 bits of packet size; a larger one must not be cut to its low half.
    const Format7ImageSettings fine = Settings(0, 0, 0, 640, 480);
    // 66560 is 0x10400. Its low 16 bits are 1024, a packet size the camera would accept if the
    // value were cut.
    for (unsigned packet : {0x10000u, 66560u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Chain(block.SetConfigurationByPacketSize(&fine, packet)),
                  (Links{{ErrorType::InvalidParameter, "Invalid packet size."}}))
            << packet;
    }
    // None of these refusals reached the camera.
    EXPECT_TRUE(model.AccessLog().empty());
}

// Case 1: X 640 plus the current width 640 fits in 1280, so the position goes first. Case 2: 640 +
// 1280 does not fit, but the new 640x960 fits at X 0, so the size goes first. Case 3: fits neither
// way, since Y 480 + 960 exceeds 960, so an intermediate size and position are settled with their
// own handshake first.
TEST_F(Format7Test, PositionAndSizeOrders) {
    const struct {
        const char* name;
        Format7ImageSettings current, next;
        std::vector<uint32_t> writes;
    } cases[] = {
        {"position fits the current size",
         Settings(0, 0, 0, 640, 480),
         Settings(0, 640, 480, 640, 480),
         {R::kImagePosition, R::kImageSize, R::kColorCodingId, R::kValueSetting}},
        {"full width moved right and narrowed",
         Settings(0, 0, 0, 1280, 960),
         Settings(0, 640, 0, 640, 960),
         {R::kImageSize, R::kImagePosition, R::kColorCodingId, R::kValueSetting}},
        {"bottom strip to right half",
         Settings(0, 0, 480, 1280, 480),
         Settings(0, 640, 0, 640, 960),
         {R::kImageSize, R::kImagePosition, R::kValueSetting, R::kImageSize, R::kImagePosition,
          R::kColorCodingId, R::kValueSetting}},
    };
    for (const auto& c : cases) {
        // The current image is placed directly, so the log shows only the block's writes for the
        // next image.
        PutCamera(c.current);
        ClearLog();
        ASSERT_EQ(block.SetConfigurationByPacketSize(&c.next, 1024), ErrorType::Ok) << c.name;
        std::vector<uint32_t> writes = BlockWrites();
        writes.resize(writes.size() - 2);  // the packet size and its handshake
        EXPECT_EQ(writes, c.writes) << c.name;
        // Whatever the order, the registers end up holding the next image.
        EXPECT_EQ(video.GetModeRegister(0, R::kImagePosition),
                  c.next.offsetX << 16 | c.next.offsetY);
        EXPECT_EQ(video.GetModeRegister(0, R::kImageSize), c.next.width << 16 | c.next.height);
    }
}

TEST_F(Format7Test, ValidationPutsAFixedModeCameraBack) {
    // Transmission is on, so validation must switch it off for the trial and back on afterwards.
    video.Set(R::kIsoEnable, 0x80000000);
    ClearLog();
    const Format7ImageSettings s = Settings(0, 0, 0, 64, 2);
    bool valid = false;
    Format7PacketInfo packet;
    ASSERT_EQ(block.ValidateSettings(&s, &valid, &packet), ErrorType::Ok);
    EXPECT_TRUE(valid);
    // What the camera reported for the trial: one 128-byte frame.
    EXPECT_EQ(packet.maxBytesPerPacket, 128u);
    EXPECT_EQ(packet.recommendedBytesPerPacket, 128u);
    EXPECT_EQ(packet.unitBytesPerPacket, 8u);
    // Format 0, mode 5, rate 3 is the fixture camera's starting state, and it is back after the
    // trial.
    EXPECT_EQ(video.Get(R::kCurVFormat), 0u);
    EXPECT_EQ(video.Get(R::kCurVMode), 5u << 29);
    EXPECT_EQ(video.Get(R::kCurVFrmRate), 3u << 29);
    EXPECT_EQ(video.Get(R::kIsoEnable), 0x80000000u);
    // The isochronous enable register is written twice around the trial and ends on.
    EXPECT_EQ(Count(true, Cmd(R::kIsoEnable)), 2u);

    // Settings the camera rejects: a failure, the camera put back all the same.
    const Format7ImageSettings wide = Settings(0, 1000, 0, 640, 480);
    valid = true;
    Error error = block.ValidateSettings(&wide, &valid, &packet);
    EXPECT_EQ(error.GetType(), ErrorType::IidcFailed);
    EXPECT_STREQ(error.GetDescription(), "Error setting Format 7 information.");
    EXPECT_EQ(Chain(error).back().second, "Invalid image size setting.");
    // A rejected trial sets the flag false.
    EXPECT_FALSE(valid);
    EXPECT_EQ(video.Get(R::kCurVFormat), 0u);
    EXPECT_EQ(video.Get(R::kCurVMode), 5u << 29);
    EXPECT_EQ(video.Get(R::kIsoEnable), 0x80000000u);
}

TEST_F(Format7Test, ValidationPutsACustomModeCameraBack) {
    const Format7ImageSettings before = Settings(0, 0, 480, 1280, 480, PixelFormat::Raw8);
    ASSERT_EQ(block.SetConfigurationByPacketSize(&before, 2048), ErrorType::Ok);
    const Format7ImageSettings trial = Settings(9, 0, 0, 320, 240, PixelFormat::Mono16);
    bool valid = false;
    Format7PacketInfo packet;
    ASSERT_EQ(block.ValidateSettings(&trial, &valid, &packet), ErrorType::Ok);
    EXPECT_TRUE(valid);
    EXPECT_EQ(video.Get(R::kCurVFormat), 0xE0000000u);
    EXPECT_EQ(video.Get(R::kCurVMode), 0u);
    // 480 is X 0 in the high half and Y 480 in the low half, which is mode 0's image from before
    // the trial.
    EXPECT_EQ(video.GetModeRegister(0, R::kImagePosition), 480u);
    EXPECT_EQ(video.GetModeRegister(0, R::kImageSize), 1280u << 16 | 480u);
    // 9 << 24 is coding 9, which maps to Raw8.
    EXPECT_EQ(video.GetModeRegister(0, R::kColorCodingId), 9u << 24);
    EXPECT_EQ(PacketOnCamera(), 2048u);
}

// A camera that cannot be put back after the trial is reported, and its transmission stays
// off rather than resuming in the trial settings.
TEST_F(Format7Test, ValidationReportsAFailedRestore) {
    video.Set(R::kIsoEnable, 0x80000000);
    // Failing the rate write makes the restore of the fixed mode fail.
    hw->FailWritesTo(Cmd(R::kCurVFrmRate));
    const Format7ImageSettings s = Settings(0, 0, 0, 640, 480);
    bool valid = false;
    Format7PacketInfo packet;
    const Links chain = Chain(block.ValidateSettings(&s, &valid, &packet));
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0],
              Links::value_type(ErrorType::IidcFailed, "Error restoring the current image state."));
    EXPECT_EQ(chain[1],
              Links::value_type(ErrorType::RegisterWriteFailed, "Error writting register."));
    // The trial itself was accepted before the restore failed, so the flag is true.
    EXPECT_TRUE(valid);
    EXPECT_EQ(video.Get(R::kIsoEnable), 0u);
}

TEST_F(Format7Test, ValidationRefusals) {
    const Format7ImageSettings good = Settings(0, 0, 0, 640, 480);
    const Format7ImageSettings zero = Settings(0, 0, 0, 0, 480);
    const Format7ImageSettings far = Settings(0, 0x10000, 0, 640, 480);
    const Format7ImageSettings mode = Settings(32, 0, 0, 640, 480);
    bool valid = true;
    Format7PacketInfo packet;
    const struct {
        const Format7ImageSettings* s;
        bool* valid;
        Format7PacketInfo* packet;
        const char* text;
    } cases[] = {
        {nullptr, &valid, &packet, "Invalid image settings parameter."},
        {&good, nullptr, &packet, "Invalid settings flag parameter."},
        {&good, &valid, nullptr, "Invalid packet info parameter."},
        {&zero, &valid, &packet, "Zero height and/or width."},
        {&far, &valid, &packet, "Image position or size out of range."},
        {&mode, &valid, &packet, "Invalid mode."},
    };
    ClearLog();
    for (const auto& c : cases) {
        EXPECT_EQ(Chain(block.ValidateSettings(c.s, c.valid, c.packet)),
                  (Links{{ErrorType::InvalidParameter, c.text}}));
    }
    // No refusal writes the flag.
    EXPECT_TRUE(valid);
    EXPECT_TRUE(model.AccessLog().empty());
}

TEST_F(Format7Test, PercentageRoundsToThePacketUnit) {
    const Format7ImageSettings s = Settings(0, 0, 0, 1280, 960);  // frames far above 4096 bytes
    const struct {
        float percentage;
        uint32_t bytes;
    } cases[] = {{50, 2048}, {33, 1352}, {0.1f, 8}, {100, 4096}, {150, 4096}, {0, 8}};
    for (const auto& c : cases) {
        ASSERT_EQ(block.SetConfigurationByPercentage(&s, c.percentage), ErrorType::Ok)
            << c.percentage;
        EXPECT_EQ(PacketOnCamera(), c.bytes) << c.percentage;
    }
    ClearLog();
    // Negative and NaN percentages are refused before any register access.
    for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(Chain(block.SetConfigurationByPercentage(&s, bad)),
                  (Links{{ErrorType::InvalidParameter, "Invalid percentage."}}));
    }
    EXPECT_TRUE(model.AccessLog().empty());
    // Null settings surface through the validation wrapper's message.
    EXPECT_EQ(Chain(block.SetConfigurationByPercentage(nullptr, 50)).front().second,
              "Error validating Format 7 settings.");
}

// Overrides mode 0's packet unit and maximum; the default config already holds mode 0.
kx2vcam::VideoModeConfig OddMaximum(uint16_t unit, uint16_t maximum) {
    kx2vcam::VideoModeConfig config;
    config.format7Modes[0].packetUnit = unit;
    config.format7Modes[0].maxPacket = maximum;
    return config;
}

class Format7OddMaximumTest : public kx2test::VideoModeTest<Format7> {
  protected:
    Format7OddMaximumTest() : VideoModeTest(OddMaximum(8, 4095)) {}
};

// Rounding up past the maximum goes down to the unit below, so the camera takes the packet.
TEST_F(Format7OddMaximumTest, RoundingNeverLeavesTheUnitGrid) {
    const Format7ImageSettings s = Settings(0, 0, 0, 1280, 960);
    // 99.99 percent of 4095 is about 4094.6, which rounds to 4096 on the 8-byte grid. That is
    // above 4095, so the block steps down to 4088.
    ASSERT_EQ(block.SetConfigurationByPercentage(&s, 99.99f), ErrorType::Ok);
    EXPECT_EQ(video.GetModeRegister(0, R::kBytePerPacket) >> 16, 4088u);
}

class Format7NoUnitTest : public kx2test::VideoModeTest<Format7> {
  protected:
    Format7NoUnitTest() : VideoModeTest(OddMaximum(0, 4096)) {}
};

TEST_F(Format7NoUnitTest, AUnitOfZeroIsRefused) {
    const Format7ImageSettings s = Settings(0, 0, 0, 1280, 960);
    // The block refuses a reported unit of 0 with InvalidPacketSize.
    EXPECT_EQ(
        Chain(block.SetConfigurationByPercentage(&s, 50)),
        (Links{{ErrorType::InvalidPacketSize, "The camera reports a packet size unit of 0."}}));
}

// A camera built from a family profile keeps the profile's modes and largest custom image.
TEST(Format7ProfileCamera, ProfileValuesCarryOver) {
    kx2vcam::CameraModel model;
    const kx2vcam::CameraProfile* profile = kx2vcam::FindProfile("Pressane");
    ASSERT_NE(profile, nullptr);
    kx2vcam::ApplyProfile(model, *profile);
    // The register configuration is read back from the profiled model's storage.
    kx2vcam::VideoModeRegisters video(model, R::ConfigFromStorage(model));

    Format7 format7;
    // Both blocks attach to the same model, each through its own interface.
    auto format7Interface = kx2test::Attach(format7, model);
    Format7Info info;
    bool supported = false;
    ASSERT_EQ(format7.GetInfo(&info, &supported), ErrorType::Ok);
    EXPECT_TRUE(supported);
    EXPECT_EQ(info.maxWidth, profile->format7Width);
    EXPECT_EQ(info.maxHeight, profile->format7Height);

    DcamFormat dcam;
    auto dcamInterface = kx2test::Attach(dcam, model);
    ASSERT_EQ(dcam.IsVideoModeAndFrameRateSupported(VideoMode::Mode640x480Rgb, FrameRate::Fps15,
                                                    &supported),
              ErrorType::Ok);
    // Fixed-mode support follows the profile's own inquiry bit for 640x480 RGB.
    EXPECT_EQ(supported, (profile->videoModeInquiry[0] & 0x08000000) != 0);
}

}  // namespace
