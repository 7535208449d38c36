// The plain colour conversions (YUV to colour, colour to grey, 16-bit grey to 8 bits and grey to
// colour) and the primitive bilinear demosaic byte for byte against a one-pixel-at-a-time
// reference of their fixed-point formulas, on random images of odd and even sizes with padded
// rows, which they must not write into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "library/imaging/ImagePrimitives.h"

namespace Korvex2 {
namespace {

// Fill byte for every destination and expected buffer: a padding byte that still holds it after a
// call shows the primitive wrote nothing past the row's pixels.
constexpr uint8_t kUntouched = 0xA5;
// Extra bytes at the end of every row, so each step is longer than the row's pixel bytes and the
// padding lies between rows.
constexpr int kPadding = 7;

// Saturates to 0..255; for example -5 gives 0 and 300 gives 255.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 studio range in units of 2^-16, as the primitives document it.
void YuvPixel(int y, int u, int v, uint8_t* b, uint8_t* g, uint8_t* r) {
    // Y is offset by 16, scaled by 76284 in units of 2^-16, and given 32768 so the later shift by
    // 16 rounds to nearest; Y 235 with U = V = 128 gives (219 * 76284 + 32768) >> 16 = 255, and Y
    // 16 gives 0.
    const int yy = (y - 16) * 76284 + 32768;
    // Chroma is centred on 128, so u and v run from -128 to 127 and the products below may make a
    // sum negative, which Clamp turns into 0.
    u -= 128;
    v -= 128;
    *r = Clamp((yy + 104595 * v) >> 16);
    *g = Clamp((yy - 53281 * v - 25690 * u) >> 16);
    *b = Clamp((yy + 132186 * u) >> 16);
}

// The weights add up to 65536, so r = g = b = v gives (65536 * v + 32768) >> 16 = v, and 255 in
// every channel stays 255 with no clamp needed.
uint8_t GreyPixel(int r, int g, int b) {
    return static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

// Takes the low 8 bits of each generator output; each test seeds its own generator, so the images
// repeat from run to run.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

enum class Yuv { k411, k422, k444 };

// The Y, U, V of pixel x of a packed row.
void YuvAt(Yuv format, const uint8_t* row, int x, int* y, int* u, int* v) {
    // 4:1:1 packs four pixels into six bytes, U Y0 Y1 V Y2 Y3, with Y at offsets 1, 2, 4 and 5;
    // pixel 6 lies in the group at byte 6 and reads its Y from g[4].
    switch (format) {
        case Yuv::k411: {
            const uint8_t* g = row + x / 4 * 6;
            static const int kY[4] = {1, 2, 4, 5};
            *y = g[kY[x % 4]], *u = g[0], *v = g[3];
            return;
        }
        // 4:2:2 packs two pixels into four bytes, U Y0 V Y1; pixel 3 lies in the group at byte 4
        // and reads its Y from g[3].
        case Yuv::k422: {
            const uint8_t* g = row + x / 2 * 4;
            *y = g[1 + 2 * (x % 2)], *u = g[0], *v = g[2];
            return;
        }
        // 4:4:4 gives each pixel its own three bytes in the order U, Y, V.
        case Yuv::k444:
            *u = row[3 * x], *y = row[3 * x + 1], *v = row[3 * x + 2];
            return;
    }
}

// Packed bytes of one row: six per four pixels for 4:1:1 (width 8 gives 12), two per pixel for
// 4:2:2 and three for 4:4:4; the 4:1:1 division truncates, so callers pass multiples of 4.
int YuvRowBytes(Yuv format, int width) {
    return format == Yuv::k411 ? width / 4 * 6 : (format == Yuv::k422 ? width * 2 : width * 3);
}

prim::Status RunYuv(Yuv format, const uint8_t* src, int srcStep, uint8_t* dst, int dstStep,
                    int width, int height, int order, int channels, uint8_t alpha) {
    switch (format) {
        case Yuv::k411:
            return prim::Yuv411ToColor8u(src, srcStep, dst, dstStep, width, height, order, channels,
                                         alpha);
        case Yuv::k422:
            return prim::Yuv422ToColor8u(src, srcStep, dst, dstStep, width, height, order, channels,
                                         alpha);
        case Yuv::k444:
            return prim::Yuv444ToColor8u(src, srcStep, dst, dstStep, width, height, order, channels,
                                         alpha);
    }
    // Reached by no enumerator of Yuv; it gives the function a return value on every path.
    return -1;
}

// Widths from one group to several vectors of 64 pixels plus a remainder, in the multiples each
// format allows.
std::vector<int> Widths(int multiple) {
    std::vector<int> widths;
    // The list crowds around the 64-pixel boundaries (63, 64, 65, 127, 128, 191, 256) and ends
    // with large odd and even widths.
    for (int w : {1,  2,  3,  4,   5,   8,   12,  16,  20,  31,  32,  36,  63,  64,
                  65, 68, 96, 100, 127, 128, 132, 191, 196, 256, 260, 300, 517, 1030}) {
        // Keeps only whole pixel groups; for a multiple of 4 this leaves 4, 8, 12, 16, 20, 32, 36,
        // 64, 68, 96, 100, 128, 132, 196, 256, 260 and 300.
        if (w % multiple == 0) widths.push_back(w);
    }
    return widths;
}

TEST(PlainConversionsTest, YuvToColourMatchesThePixelFormula) {
    std::mt19937 rng(11);
    const struct {
        Yuv format;
        int multiple;
    } formats[] = {{Yuv::k411, 4}, {Yuv::k422, 2}, {Yuv::k444, 1}};
    for (const auto& f : formats) {
        for (int width : Widths(f.multiple)) {
            for (int height : {1, 2, 3}) {
                for (int order : {0, 1}) {
                    for (int channels : {3, 4}) {
                        SCOPED_TRACE(testing::Message()
                                     << "format " << static_cast<int>(f.format) << " width "
                                     << width << " height " << height << " order " << order
                                     << " channels " << channels);
                        // The source padding is random as well, so reading it would change the
                        // output and the comparison would catch it.
                        const int srcStep = YuvRowBytes(f.format, width) + kPadding;
                        const int dstStep = width * channels + kPadding;
                        const auto src = RandomBytes(rng, static_cast<size_t>(srcStep) * height);
                        std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * height, kUntouched);
                        // Alpha 77 is a value the reference can tell apart from the fill, so the
                        // four-channel case checks that the fourth byte is written.
                        ASSERT_EQ(prim::kOk, RunYuv(f.format, src.data(), srcStep, dst.data(),
                                                    dstStep, width, height, order, channels, 77));
                        // The expected image starts with the same fill, so comparing whole vectors
                        // also requires every padding byte to be left untouched.
                        std::vector<uint8_t> want(dst.size(), kUntouched);
                        for (int row = 0; row < height; ++row) {
                            for (int x = 0; x < width; ++x) {
                                int y = 0, u = 0, v = 0;
                                YuvAt(f.format, src.data() + row * srcStep, x, &y, &u, &v);
                                uint8_t bgr[3];
                                YuvPixel(y, u, v, &bgr[0], &bgr[1], &bgr[2]);
                                uint8_t* p = want.data() + row * dstStep + x * channels;
                                // The reference array holds B, G, R; order 0 writes it as it
                                // stands and order 1 swaps the first and third bytes.
                                p[0] = bgr[order == 0 ? 0 : 2];
                                p[1] = bgr[1];
                                p[2] = bgr[order == 0 ? 2 : 0];
                                if (channels == 4) p[3] = 77;
                            }
                        }
                        ASSERT_EQ(want, dst);
                    }
                }
            }
        }
    }
}

// Every Y, U, V triple once, through the 4:4:4 form, whose rows the others share.
TEST(PlainConversionsTest, YuvToColourOfEveryTriple) {
    // One row of 65536 pixels takes Y from the low byte of x and V from the high byte; with the
    // 256 passes over U this covers all 2^24 triples.
    constexpr int kWidth = 256 * 256;  // every Y with every V
    std::vector<uint8_t> src(static_cast<size_t>(kWidth) * 3);
    std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * 3);
    for (int u = 0; u < 256; ++u) {
        for (int x = 0; x < kWidth; ++x) {
            src[3 * x] = static_cast<uint8_t>(u);
            src[3 * x + 1] = static_cast<uint8_t>(x & 255);
            src[3 * x + 2] = static_cast<uint8_t>(x >> 8);
        }
        // Height 1, so the step is just the packed row with no padding; order 0 and three channels
        // make the output B, G, R.
        ASSERT_EQ(prim::kOk, prim::Yuv444ToColor8u(src.data(), kWidth * 3, dst.data(), kWidth * 3,
                                                   kWidth, 1, 0, 3, 0));
        for (int x = 0; x < kWidth; ++x) {
            uint8_t b, g, r;
            YuvPixel(x & 255, u, x >> 8, &b, &g, &r);
            if (dst[3 * x] != b || dst[3 * x + 1] != g || dst[3 * x + 2] != r) {
                // FAIL ends the test at the first wrong pixel and names its triple, instead of
                // flooding the log with up to 16 million failures.
                FAIL() << "Y " << (x & 255) << " U " << u << " V " << (x >> 8);
            }
        }
    }
}

TEST(PlainConversionsTest, ColourToGreyMatchesThePixelFormula) {
    std::mt19937 rng(12);
    for (int width : Widths(1)) {
        for (int height : {1, 2, 3}) {
            // With four bytes per pixel the reference ignores the fourth byte.
            for (int pixelBytes : {3, 4}) {
                for (bool bgr : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "width " << width << " height " << height
                                                    << " bytes " << pixelBytes << " bgr " << bgr);
                    const int srcStep = width * pixelBytes + kPadding;
                    const int dstStep = width + kPadding;
                    const auto src = RandomBytes(rng, static_cast<size_t>(srcStep) * height);
                    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * height, kUntouched);
                    ASSERT_EQ(prim::kOk,
                              prim::ColorToGray8u(src.data(), srcStep, dst.data(), dstStep, width,
                                                  height, pixelBytes, bgr));
                    std::vector<uint8_t> want(dst.size(), kUntouched);
                    for (int row = 0; row < height; ++row) {
                        for (int x = 0; x < width; ++x) {
                            const uint8_t* p = src.data() + row * srcStep + x * pixelBytes;
                            want[row * dstStep + x] =
                                bgr ? GreyPixel(p[2], p[1], p[0]) : GreyPixel(p[0], p[1], p[2]);
                        }
                    }
                    ASSERT_EQ(want, dst);
                }
            }
        }
    }
}

// 16-bit grey to 8 bits for every 16-bit value, and 8-bit grey to three equal bytes.
TEST(PlainConversionsTest, SixteenBitGreyToColourMatchesThePixelFormula) {
    constexpr int kWidth = 256;
    constexpr int kHeight = 256;
    std::vector<uint16_t> src(static_cast<size_t>(kWidth + kPadding) * kHeight);
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            // 256 rows of 256 pixels hold each 16-bit value exactly once, in rising order.
            src[row * (kWidth + kPadding) + x] = static_cast<uint16_t>(row * kWidth + x);
        }
    }
    const int grayStep = kWidth + kPadding;
    std::vector<uint8_t> gray(static_cast<size_t>(grayStep) * kHeight, kUntouched);
    // The source step counts bytes, hence twice the padded width of 16-bit samples.
    ASSERT_EQ(prim::kOk, prim::ReduceBits16u8uC1(src.data(), (kWidth + kPadding) * 2, gray.data(),
                                                 grayStep, kWidth, kHeight));
    for (int row = 0; row < kHeight; ++row) {
        // The loop also walks the padding columns; for them v is not used and the fill is
        // expected.
        for (int x = 0; x < grayStep; ++x) {
            const int v = row * kWidth + x;
            const uint8_t want =
                x < kWidth ? static_cast<uint8_t>(std::min(255, (v + 128) >> 8)) : kUntouched;
            ASSERT_EQ(want, gray[row * grayStep + x]) << "value " << v;
        }
    }

    // The same reduction written to three bytes, and the 64-pixel blocks of a wider row.
    for (int width : {kWidth, 8 * kWidth + 5}) {
        // Enough rows for at least 65536 pixels: width 256 takes 257 rows, and width 2053 takes
        // 65536 / 2053 + 1 = 32 rows, or 65696 pixels.
        const int height = kWidth * kHeight / width + 1;
        const int srcStep = (width + kPadding) * 2;
        std::vector<uint16_t> wide(static_cast<size_t>(width + kPadding) * height);
        // An odd multiplier is a bijection modulo 2^16, so any 65536 consecutive indices produce
        // each 16-bit value once, spread across rows and padding.
        for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint16_t>(i * 40503u);
        const int dstStep = width * 3 + kPadding;
        std::vector<uint8_t> triple(static_cast<size_t>(dstStep) * height, kUntouched);
        ASSERT_EQ(prim::kOk, prim::ReduceBits16u8uC1C3(wide.data(), srcStep, triple.data(), dstStep,
                                                       width, height));
        std::vector<uint8_t> want(triple.size(), kUntouched);
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                const int v = wide[row * (width + kPadding) + x];
                // The rounded value is written into all three bytes of the pixel.
                std::memset(&want[row * dstStep + 3 * x], std::min(255, (v + 128) >> 8), 3);
            }
        }
        ASSERT_EQ(want, triple) << "width " << width;
    }

    std::mt19937 rng(13);
    for (int width : Widths(1)) {
        for (int height : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " height " << height);
            const int srcStep = width + kPadding;
            const int dstStep = width * 3 + kPadding;
            const auto grey = RandomBytes(rng, static_cast<size_t>(srcStep) * height);
            std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * height, kUntouched);
            // The 8-bit grey is copied unchanged into three equal bytes.
            ASSERT_EQ(prim::kOk,
                      prim::Dup8uC1C3(grey.data(), srcStep, dst.data(), dstStep, width, height));
            std::vector<uint8_t> want(dst.size(), kUntouched);
            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    std::memset(&want[row * dstStep + 3 * x], grey[row * srcStep + x], 3);
                }
            }
            ASSERT_EQ(want, dst);
        }
    }
}

// The primitive bilinear demosaic of one pixel: R, G, B for the grid, mirrored borders.
template <typename T>
void BilinearPixel(const std::vector<T>& src, int pitch, int width, int height, int grid, int y,
                   int x, uint32_t rgb[3]) {
    // kRed[grid] gives the row and column parity of the red sites; kBlue gives the opposite
    // diagonal, so grid 0 puts red at even rows and even columns and blue at odd rows and odd
    // columns.
    static const int kRed[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    static const int kBlue[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    // Reflects without repeating the edge: index -1 reads 1 and index n reads n - 2. This needs n
    // of at least 2, which is why the test's sizes start at 2.
    auto mirror = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
    auto at = [&](int row, int col) -> uint32_t { return src[row * pitch + col]; };
    const int up = mirror(y - 1, height), down = mirror(y + 1, height);
    const int xl = mirror(x - 1, width), xr = mirror(x + 1, width);
    // A row whose parity matches red's holds red and green samples; any other row holds blue and
    // green.
    const bool redRow = (y & 1) == kRed[grid][0];
    const int siteCol = redRow ? kRed[grid][1] : kBlue[grid][1];
    const uint32_t c = at(y, x);
    const uint32_t horiz = at(y, xl) + at(y, xr);
    const uint32_t vert = at(up, x) + at(down, x);
    const uint32_t diag = at(up, xl) + at(up, xr) + at(down, xl) + at(down, xr);
    // True on a red or blue sample of this row; false on a green one.
    const bool site = (x & 1) == siteCol;
    // At a green pixel the row's own colour is the mean of its left and right neighbours, rounded
    // half up: 10 and 13 give 12.
    const uint32_t own = site ? c : (horiz + 1) >> 1;
    // Green at a colour site is the rounded mean of four neighbours: 10, 11, 12 and 13 give (46 +
    // 2) >> 2 = 12.
    const uint32_t green = site ? (horiz + vert + 2) >> 2 : c;
    // The opposite colour comes from the four diagonals at a colour site, and from the pixels
    // above and below at a green one.
    const uint32_t other = site ? (diag + 2) >> 2 : (vert + 1) >> 1;
    // rgb is ordered R, G, B, so on a blue row the own colour goes to index 2.
    rgb[redRow ? 0 : 2] = own;
    rgb[1] = green;
    rgb[redRow ? 2 : 0] = other;
}

TEST(PlainConversionsTest, BilinearDemosaicMatchesThePixelFormula) {
    std::mt19937 rng(14);
    // The widths include odd and even sizes and sizes on both sides of 64, 128 and 256.
    for (int width : {2, 3, 4, 5, 31, 64, 65, 66, 67, 130, 131, 200, 257}) {
        // The heights start at 2, the smallest size the mirrored border can handle.
        for (int height : {2, 3, 4, 7}) {
            for (int grid = 0; grid < 4; ++grid) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " height " << height << " grid " << grid);
                // Eight bits, into three and four bytes.
                const int pitch = width + kPadding;
                const auto src = RandomBytes(rng, static_cast<size_t>(pitch) * height);
                for (int channels : {3, 4}) {
                    const int dstStep = width * channels + kPadding;
                    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * height, kUntouched);
                    ASSERT_EQ(prim::kOk,
                              prim::CfaToRgb8uChannels(src.data(), pitch, dst.data(), dstStep,
                                                       width, height, grid, channels));
                    std::vector<uint8_t> want(dst.size(), kUntouched);
                    for (int y = 0; y < height; ++y) {
                        for (int x = 0; x < width; ++x) {
                            uint32_t rgb[3];
                            BilinearPixel(src, pitch, width, height, grid, y, x, rgb);
                            uint8_t* p = &want[y * dstStep + x * channels];
                            // Every output is a rounded mean of 8-bit samples, so it fits in a
                            // byte without clamping.
                            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(rgb[k]);
                            // Four-channel output gets an alpha of 255.
                            if (channels == 4) p[3] = 255;
                        }
                    }
                    ASSERT_EQ(want, dst) << "channels " << channels;
                }
                // Sixteen bits, and those scaled to eight.
                std::vector<uint16_t> src16(static_cast<size_t>(pitch) * height);
                for (auto& v : src16) v = static_cast<uint16_t>(rng());
                // The step is in bytes: six per pixel plus 2 * kPadding, which is kPadding 16-bit
                // samples of padding; that is why indices use step16 / 2.
                const int step16 = width * 6 + 2 * kPadding;
                std::vector<uint16_t> dst16(static_cast<size_t>(step16 / 2) * height, 0xA5A5);
                ASSERT_EQ(prim::kOk, prim::CfaToRgb16u(src16.data(), pitch * 2, dst16.data(),
                                                       step16, width, height, grid));
                const int step8 = width * 3 + kPadding;
                std::vector<uint8_t> dst8(static_cast<size_t>(step8) * height, kUntouched);
                ASSERT_EQ(prim::kOk, prim::Scale16u8uC3(dst16.data(), step16, dst8.data(), step8,
                                                        width, height));
                // The same a row at a time straight to eight bits.
                std::vector<uint16_t> rowScratch(3 * static_cast<size_t>(width));
                std::vector<uint8_t> direct(dst8.size(), kUntouched);
                ASSERT_EQ(prim::kOk,
                          prim::CfaToRgb16uTo8u(src16.data(), pitch * 2, rowScratch.data(),
                                                direct.data(), step8, width, height, grid));
                // EXPECT instead of ASSERT, so the per-pixel checks below still run and locate a
                // mismatch.
                EXPECT_EQ(dst8, direct);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        uint32_t rgb[3];
                        BilinearPixel(src16, pitch, width, height, grid, y, x, rgb);
                        for (int k = 0; k < 3; ++k) {
                            ASSERT_EQ(rgb[k], dst16[y * step16 / 2 + 3 * x + k]) << y << "," << x;
                            const auto scaled =
                                static_cast<uint8_t>(((rgb[k] + 128u) * 65281u) >> 24);
                            ASSERT_EQ(scaled, dst8[y * step8 + 3 * x + k]) << y << "," << x;
                        }
                    }
                    // dst8 is compared with computed values only over the pixels, so each row's
                    // padding is checked here against the fill.
                    for (int k = width * 3; k < step8; ++k)
                        ASSERT_EQ(kUntouched, dst8[y * step8 + k]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace Korvex2
