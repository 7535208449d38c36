// 16-bit images whose data starts at an odd address, or whose rows have an odd length, are read
// byte for byte as the same image laid out on even addresses: every 16-bit conversion and the
// statistics give the same result, with no misaligned load on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/foundation/Image.h"
#include "library/foundation/ImageStatistics.h"
#include "library/imaging/ImagePrimitives.h"

namespace Korvex2 {
namespace {

// Wide enough for the 64-pixel vector bodies and their borders.
constexpr uint32_t kRows = 5;
// 70 columns is 140 bytes per even row.
constexpr uint32_t kCols = 70;

struct Layout {
    const char* name;
    // Added to an even address: 1 puts the first sample on an odd byte.
    uint32_t offset;  // of the first sample from an even address
    uint32_t stride;
};

// The odd strides are 141 and 143 bytes, so every other row starts on an odd address even when the
// data does not.
const Layout kLayouts[] = {
    {"odd data address", 1, kCols * 2},
    {"odd stride", 0, kCols * 2 + 1},
    {"both odd", 1, kCols * 2 + 3},
};

// The seed is fixed, so the even and odd layouts hold the same sample values on every run.
std::vector<uint16_t> Samples() {
    std::vector<uint16_t> samples(kRows * kCols);
    std::mt19937 rng(11);
    for (auto& v : samples) v = static_cast<uint16_t>(rng());
    samples[3] = 0xFFFF;  // the top of the range rounds differently from the rest
    samples[4] = 0xFF80;
    return samples;
}

// The samples laid out as `layout` says, in memory that holds exactly the image.
struct OddImage {
    // Sized to offset + rows*stride, so the image ends where the memory does. 0xEE fills the
    // leading byte and the row padding.
    std::vector<uint8_t> memory;
    uint8_t* data;
    OddImage(const std::vector<uint16_t>& samples, const Layout& layout)
        : memory(layout.offset + kRows * layout.stride, 0xEE),
          data(memory.data() + layout.offset) {
        for (uint32_t y = 0; y < kRows; ++y) {
            // Only each row's 140 sample bytes are copied; the padding keeps 0xEE.
            std::memcpy(data + y * layout.stride, samples.data() + y * kCols, kCols * 2);
        }
    }
};

// Copies rows*stride bytes, padding included, so two outputs compare equal only if their strides
// and padding match too.
std::vector<uint8_t> Bytes(const Image& image) {
    return std::vector<uint8_t>(image.GetData(),
                                image.GetData() + image.GetRows() * image.GetStride());
}

TEST(OddSampleAddressesTest, ConversionsMatchTheEvenLayout) {
    const struct {
        PixelFormat source;
        ColorProcessingMethod method;
        PixelFormat output;
    } cases[] = {
        {PixelFormat::Mono16, ColorProcessingMethod::Default, PixelFormat::Bgr},
        {PixelFormat::Mono16, ColorProcessingMethod::Default, PixelFormat::Bgru},
        {PixelFormat::Mono16, ColorProcessingMethod::Default, PixelFormat::Mono8},
        {PixelFormat::Raw16, ColorProcessingMethod::IppDemosaic, PixelFormat::Bgr},
        {PixelFormat::Raw16, ColorProcessingMethod::IppDemosaic, PixelFormat::Rgbu},
        {PixelFormat::Raw16, ColorProcessingMethod::NoDemosaic, PixelFormat::Bgr},
    };
    std::vector<uint16_t> samples = Samples();
    for (const auto& c : cases) {
        // The even reference sits directly on the uint16_t vector, with stride 140 and 700 bytes
        // of data.
        Image even(kRows, kCols, kCols * 2, reinterpret_cast<uint8_t*>(samples.data()),
                   kRows * kCols * 2, c.source, BayerTilePattern::GRBG);
        even.SetColorProcessing(c.method);
        Image expected;
        // The even layout gives the expected output once per case; each odd layout must then
        // produce the same bytes.
        ASSERT_EQ(ErrorType::Ok, even.Convert(c.output, &expected).GetType());
        for (const Layout& layout : kLayouts) {
            const std::string where = std::string(layout.name) + ", format " +
                                      std::to_string(static_cast<uint32_t>(c.source)) + " -> " +
                                      std::to_string(static_cast<uint32_t>(c.output));
            OddImage odd(samples, layout);
            // The data size given is the memory minus the offset, which is exactly rows*stride.
            Image image(kRows, kCols, layout.stride, odd.data,
                        static_cast<uint32_t>(odd.memory.size() - layout.offset), c.source,
                        BayerTilePattern::GRBG);
            image.SetColorProcessing(c.method);
            Image out;
            ASSERT_EQ(ErrorType::Ok, image.Convert(c.output, &out).GetType()) << where;
            EXPECT_EQ(Bytes(expected), Bytes(out)) << where;
        }
    }
}

TEST(OddSampleAddressesTest, SixteenBitDemosaicMatchesTheEvenLayout) {
    std::vector<uint16_t> samples = Samples();
    // Three 16-bit channels per pixel: 70*6 = 420 bytes per output row.
    const int outStep = kCols * 6;
    std::vector<uint16_t> expected(kRows * kCols * 3);
    ASSERT_EQ(prim::kOk, prim::CfaToRgb16u(samples.data(), kCols * 2, expected.data(), outStep,
                                           kCols, kRows, 2));
    for (const Layout& layout : kLayouts) {
        OddImage odd(samples, layout);
        std::vector<uint16_t> out(expected.size());
        // The odd layout's address and stride are passed straight to the primitive, so it has to
        // read the samples from odd addresses itself.
        ASSERT_EQ(prim::kOk, prim::CfaToRgb16u(reinterpret_cast<const uint16_t*>(odd.data),
                                               static_cast<int>(layout.stride), out.data(), outStep,
                                               kCols, kRows, 2))
            << layout.name;
        EXPECT_EQ(expected, out) << layout.name;
    }
}

TEST(OddSampleAddressesTest, StatisticsMatchTheEvenLayout) {
    std::vector<uint16_t> samples = Samples();
    // The same samples with stride 140 give the reference statistics.
    const Image even(kRows, kCols, kCols * 2, reinterpret_cast<uint8_t*>(samples.data()),
                     kRows * kCols * 2, PixelFormat::Mono16);
    ImageStatistics expected;
    expected.EnableAll(true);
    ASSERT_EQ(ErrorType::Ok, even.CalculateStatistics(&expected).GetType());
    const ChannelStatistics& want = *expected.Channel(StatisticsChannel::Grey);
    for (const Layout& layout : kLayouts) {
        OddImage odd(samples, layout);
        const Image image(kRows, kCols, layout.stride, odd.data,
                          static_cast<uint32_t>(odd.memory.size() - layout.offset),
                          PixelFormat::Mono16);
        ImageStatistics stats;
        stats.EnableAll(true);
        ASSERT_EQ(ErrorType::Ok, image.CalculateStatistics(&stats).GetType()) << layout.name;
        const ChannelStatistics& got = *stats.Channel(StatisticsChannel::Grey);
        EXPECT_EQ(want.pixelValueMin, got.pixelValueMin) << layout.name;
        EXPECT_EQ(want.pixelValueMax, got.pixelValueMax) << layout.name;
        // The means are compared exactly, not within a tolerance, so the odd layouts must give the
        // identical float value.
        EXPECT_EQ(want.mean, got.mean) << layout.name;
        EXPECT_EQ(0, std::memcmp(want.histogram, got.histogram, sizeof(want.histogram)))
            << layout.name;
    }
}

}  // namespace
}  // namespace Korvex2
