// Image statistics through Image::CalculateStatistics: grey, colour and hue-saturation-lightness
// records, which records are cleared or kept, error texts and concurrent use of the one
// calculator.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "library/foundation/ImageProcessing.h"
#include "library/foundation/ImageStatistics.h"
#include "library/imaging/ImageStatsCalculator.h"

namespace Korvex2 {
namespace {

// Rows are packed (stride = cols * bytes per pixel), and the pattern repeats per pixel by byte
// index modulo its size. For Rgb8, {10,20,30,99} writes 10,20,30 and never reaches 99; Bgru writes
// all four bytes. For Mono16, {7} sets both bytes to 7.
Image Filled(PixelFormat format, uint32_t rows, uint32_t cols, std::vector<uint8_t> pixel) {
    Image image;
    const uint32_t bytes = Image::DetermineBitsPerPixel(format) / 8;
    EXPECT_EQ(
        ErrorType::Ok,
        image.SetDimensions(rows, cols, cols * bytes, format, BayerTilePattern::None).GetType());
    for (uint32_t i = 0; i < rows * cols; ++i) {
        for (uint32_t k = 0; k < bytes; ++k)
            image.GetData()[i * bytes + k] = pixel[k % pixel.size()];
    }
    return image;
}

// The record is dereferenced unchecked; the tests call this only for channels the default
// ImageStatistics holds.
ChannelStatistics& Get(ImageStatistics& s, StatisticsChannel c) { return *s.Channel(c); }

// Puts values into a record that the calculations below would not produce, so a later check shows
// whether the record was cleared or left alone.
void Scribble(ChannelStatistics& record) {
    record.rangeMax = 7;
    record.pixelValueMax = 9;
    record.numPixelValues = 3;
    record.mean = 1.5f;
    record.histogram[100] = 42;
}

TEST(ImageStatsCalculatorTest, Mono8AndMono16Grey) {
    ImageStatistics stats;
    Get(stats, StatisticsChannel::Grey).enabled = true;
    // 6x5 gives 30 pixels, all 7, so the histogram holds 30 at 7 and nothing elsewhere.
    const Image sevens = Filled(PixelFormat::Mono8, 6, 5, {7});
    ASSERT_EQ(ErrorType::Ok, sevens.CalculateStatistics(&stats).GetType());
    const ChannelStatistics& grey = Get(stats, StatisticsChannel::Grey);
    EXPECT_EQ(256u, grey.numPixelValues);
    EXPECT_EQ(30, grey.histogram[7]);
    EXPECT_EQ(0, grey.histogram[6] + grey.histogram[8] + grey.histogram[0] + grey.histogram[255]);
    EXPECT_EQ(7u, grey.pixelValueMin);
    EXPECT_EQ(7u, grey.pixelValueMax);
    EXPECT_FLOAT_EQ(7.0f, grey.mean);
    EXPECT_EQ(0u, grey.rangeMin);
    EXPECT_EQ(255u, grey.rangeMax);

    // The same statistics are reused. histogram[7] dropping to 0 shows that the 16-bit run clears
    // the earlier counts rather than adding to them.
    Image wide;
    ASSERT_EQ(ErrorType::Ok,
              wide.SetDimensions(1, 4, 8, PixelFormat::Mono16, BayerTilePattern::None).GetType());
    // Mean (1000+1000+60000+3)/4 = 62003/4 = 15500.75; the samples are copied in host byte order.
    const uint16_t values[4] = {1000, 1000, 60000, 3};
    std::memcpy(wide.GetData(), values, sizeof(values));
    ASSERT_EQ(ErrorType::Ok, wide.CalculateStatistics(&stats).GetType());
    EXPECT_EQ(65536u, grey.numPixelValues);
    EXPECT_EQ(65535u, grey.rangeMax);
    EXPECT_EQ(2, grey.histogram[1000]);
    EXPECT_EQ(1, grey.histogram[60000]);
    EXPECT_EQ(0, grey.histogram[7]);
    EXPECT_EQ(3u, grey.pixelValueMin);
    EXPECT_EQ(60000u, grey.pixelValueMax);
    EXPECT_FLOAT_EQ(15500.75f, grey.mean);
}

TEST(ImageStatsCalculatorTest, ColourChannelsFollowTheByteOrder) {
    for (PixelFormat format :
         {PixelFormat::Bgr, PixelFormat::Rgb8, PixelFormat::Bgru, PixelFormat::Rgbu}) {
        const bool rgb = format == PixelFormat::Rgb8 || format == PixelFormat::Rgbu;
        // 3 bytes for Bgr and Rgb8, 4 for Bgru and Rgbu. For Bgr the bytes mean blue 10, green 20,
        // red 30, so red's minimum is 30; for Rgb8 it is 10.
        const Image image = Filled(format, 3, 3, {10, 20, 30, 99});
        ImageStatistics stats;
        stats.EnableAll(true);
        ASSERT_EQ(ErrorType::Ok, image.CalculateStatistics(&stats).GetType());
        EXPECT_EQ(rgb ? 10u : 30u, Get(stats, StatisticsChannel::Red).pixelValueMin);
        EXPECT_EQ(20u, Get(stats, StatisticsChannel::Green).pixelValueMax);
        EXPECT_FLOAT_EQ(rgb ? 30.0f : 10.0f, Get(stats, StatisticsChannel::Blue).mean);
        // All 9 pixels fall in the blue value's histogram bin.
        EXPECT_EQ(9, Get(stats, StatisticsChannel::Blue).histogram[rgb ? 30 : 10]);
        // The fourth byte takes no part.
        EXPECT_EQ(0, Get(stats, StatisticsChannel::Red).histogram[99]);
        // With every channel enabled, a colour image leaves the grey record at zero range and
        // mean, with 256 values.
        const ChannelStatistics& grey = Get(stats, StatisticsChannel::Grey);
        EXPECT_EQ(256u, grey.numPixelValues);
        EXPECT_EQ(0u, grey.rangeMax);
        EXPECT_FLOAT_EQ(0.0f, grey.mean);
    }
}

TEST(ImageStatsCalculatorTest, HueSaturationLightness) {
    struct Case {
        std::vector<uint8_t> rgb;
        uint32_t hue, lightness, saturation;
    };
    // Hue, saturation and lightness are on a 0..255 scale: green's hue is 85, blue's 170.
    // Lightness (255+0)/2 = 127.5 gives 128, and grey and white have saturation 0.
    const Case cases[] = {
        {{255, 0, 0}, 0, 128, 255},   {{0, 255, 0}, 85, 128, 255},  {{0, 0, 255}, 170, 128, 255},
        {{128, 128, 128}, 0, 128, 0}, {{255, 255, 255}, 0, 255, 0},
    };
    for (const Case& c : cases) {
        ImageStatistics fromRgb, fromBgr;
        for (ImageStatistics* s : {&fromRgb, &fromBgr}) {
            Get(*s, StatisticsChannel::Hue).enabled = true;
            Get(*s, StatisticsChannel::Saturation).enabled = true;
            Get(*s, StatisticsChannel::Lightness).enabled = true;
        }
        const Image rgb = Filled(PixelFormat::Rgb8, 2, 3, c.rgb);
        // The same colour in reversed byte order must give identical results.
        const Image bgr = Filled(PixelFormat::Bgr, 2, 3, {c.rgb[2], c.rgb[1], c.rgb[0]});
        ASSERT_EQ(ErrorType::Ok, rgb.CalculateStatistics(&fromRgb).GetType());
        ASSERT_EQ(ErrorType::Ok, bgr.CalculateStatistics(&fromBgr).GetType());
        EXPECT_EQ(c.hue, Get(fromRgb, StatisticsChannel::Hue).pixelValueMin);
        EXPECT_EQ(c.lightness, Get(fromRgb, StatisticsChannel::Lightness).pixelValueMax);
        EXPECT_EQ(c.saturation, Get(fromRgb, StatisticsChannel::Saturation).pixelValueMin);
        // 2x3 gives 6 pixels, all of one hue.
        EXPECT_EQ(6, Get(fromRgb, StatisticsChannel::Hue).histogram[c.hue]);
        for (auto channel : {StatisticsChannel::Hue, StatisticsChannel::Saturation,
                             StatisticsChannel::Lightness}) {
            EXPECT_EQ(Get(fromRgb, channel).pixelValueMin, Get(fromBgr, channel).pixelValueMin);
            EXPECT_FLOAT_EQ(Get(fromRgb, channel).mean, Get(fromBgr, channel).mean);
        }
    }
}

TEST(ImageStatsCalculatorTest, DisabledRecordsAreClearedOrLeftAlone) {
    const Image image = Filled(PixelFormat::Bgr, 2, 2, {1, 2, 3});
    {
        ImageStatistics stats;
        // Every record is scribbled, but only Hue is enabled. The disabled records must come back
        // cleared, with 0 values and an empty bin 100.
        for (auto& record : stats.channels) Scribble(*record);
        Get(stats, StatisticsChannel::Hue).enabled = true;
        ASSERT_EQ(ErrorType::Ok, image.CalculateStatistics(&stats).GetType());
        for (auto channel : {StatisticsChannel::Grey, StatisticsChannel::Red,
                             StatisticsChannel::Green, StatisticsChannel::Blue,
                             StatisticsChannel::Saturation, StatisticsChannel::Lightness}) {
            EXPECT_EQ(0u, Get(stats, channel).numPixelValues);
            EXPECT_EQ(0, Get(stats, channel).histogram[100]);
        }
    }
    {
        ImageStatistics stats;
        // Only Grey is enabled, on a Bgr image. Its scribbled rangeMax and bin 100 survive, so the
        // record is left untouched rather than cleared.
        Scribble(Get(stats, StatisticsChannel::Grey));
        Get(stats, StatisticsChannel::Grey).enabled = true;
        ASSERT_EQ(ErrorType::Ok, image.CalculateStatistics(&stats).GetType());
        EXPECT_EQ(7u, Get(stats, StatisticsChannel::Grey).rangeMax);  // no colour step ran
        EXPECT_EQ(42, Get(stats, StatisticsChannel::Grey).histogram[100]);
    }
}

TEST(ImageStatsCalculatorTest, Refusals) {
    ImageStatistics stats;
    stats.EnableAll(true);
    // Raw8 is refused as a format (InvalidSettings), not as a bad argument.
    const Image raw = Filled(PixelFormat::Raw8, 2, 2, {1});
    Error error = raw.CalculateStatistics(&stats);
    EXPECT_EQ(ErrorType::InvalidSettings, error.GetType());
    EXPECT_STREQ("The input pixel format cannot be used to calculate image statistics.",
                 error.GetDescription());
    EXPECT_STREQ("ImageStatsCalculator", error.GetFilename());
    EXPECT_STREQ("Invalid image statistics pointer.",
                 raw.CalculateStatistics(nullptr).GetDescription());
    ImageStatsCalculator calculator;
    EXPECT_STREQ("Invalid image pointer.", calculator.Calculate(nullptr, &stats).GetDescription());
    ImageStatistics missing;
    // The vector is shrunk to 3 records, so the later channels are absent and the call is refused
    // as a bad parameter.
    missing.channels.resize(3);
    EXPECT_EQ(ErrorType::InvalidParameter, calculator.Calculate(&raw, &missing).GetType());
}

// Images over caller memory whose geometry claims more rows than the memory holds: each path
// must refuse them before reading. The memory is an exact heap block so a read past it is caught.
TEST(ImageStatsCalculatorTest, ShortBuffersAreRefused) {
    // The smallest buffer allowed is (rows-1)*stride plus one row of pixels. The Bgr case is one
    // byte short of that (63*48+47); the Rgbu case is exactly 3*20+16 = 76.
    const struct {
        PixelFormat format;
        uint32_t rows, cols, stride, dataSize;
        bool accepted;
    } cases[] = {
        {PixelFormat::Mono8, 64, 16, 16, 3 * 16, false},
        {PixelFormat::Mono16, 64, 16, 32, 3 * 32, false},
        {PixelFormat::Rgb8, 64, 16, 48, 3 * 48, false},
        {PixelFormat::Bgr, 64, 16, 48, 63 * 48 + 47, false},
        {PixelFormat::Bgru, 64, 16, 64, 3 * 64, false},
        // The last row's padding is never read, so memory may end where its pixels do.
        {PixelFormat::Rgbu, 4, 4, 20, 3 * 20 + 16, true},
    };
    for (const auto& c : cases) {
        // The vector is exactly dataSize bytes, and the image points into it rather than owning
        // it.
        std::vector<uint8_t> memory(c.dataSize, 0x55);
        const Image image(c.rows, c.cols, c.stride, memory.data(), c.dataSize, c.format);
        ImageStatistics stats;
        stats.EnableAll(true);
        const Error error = image.CalculateStatistics(&stats);
        if (c.accepted) {
            EXPECT_EQ(ErrorType::Ok, error.GetType()) << error.GetDescription();
            continue;
        }
        // The format is printed as its number to tell the cases apart.
        EXPECT_EQ(ErrorType::InvalidParameter, error.GetType()) << static_cast<uint32_t>(c.format);
        EXPECT_STREQ("The image holds less data than its dimensions need.", error.GetDescription());
    }
}

// The calculator keeps its scratch image between calls. A 10x18 Bgru image is smaller than the
// earlier 20x20 Rgb8 one, but needs 18*4 = 72 bytes per row against 60, so the step must grow.
TEST(ImageStatsCalculatorTest, ScratchImageGrowsToFourChannels) {
    ImageStatsCalculator calculator;
    ImageStatistics stats;
    Get(stats, StatisticsChannel::Hue).enabled = true;
    const Image big = Filled(PixelFormat::Rgb8, 20, 20, {1, 2, 3});
    ASSERT_EQ(ErrorType::Ok, calculator.Calculate(&big, &stats).GetType());
    const Image four = Filled(PixelFormat::Bgru, 10, 18, {1, 2, 3, 4});
    ASSERT_EQ(ErrorType::Ok, calculator.Calculate(&four, &stats).GetType());
    EXPECT_GE(calculator.ScratchStep(), 18 * 4);
}

// Four threads run hue-family statistics at the same time on images of different size and format.
// Grey levels 10, 50, 90 and 130 must come back as their own lightness.
TEST(ImageStatsCalculatorTest, ConcurrentHueCalculationsOnTheSharedCalculator) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so counting failures needs no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const uint8_t level = static_cast<uint8_t>(40 * t + 10);
            const Image image = Filled(t % 2 ? PixelFormat::Rgb8 : PixelFormat::Bgru, 16 + 4 * t,
                                       24, {level, level, level, 0});
            for (int round = 0; round < 20; ++round) {
                ImageStatistics stats;
                Get(stats, StatisticsChannel::Lightness).enabled = true;
                // Error compares directly with an ErrorType. A wrong lightness counts as a failure
                // just as an error does.
                if (image.CalculateStatistics(&stats) != ErrorType::Ok ||
                    Get(stats, StatisticsChannel::Lightness).pixelValueMax != level) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), wrong);
}

}  // namespace
}  // namespace Korvex2
