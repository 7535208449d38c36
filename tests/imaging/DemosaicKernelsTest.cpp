// The demosaicing kernels: byte-for-byte agreement with the plain reference on random images of
// odd and even sizes, the worked cases of each method, and buffers never left.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "library/imaging/DemosaicKernels.h"
#include "library/imaging/VariableGradients.h"
#include "tests/imaging/DemosaicReference.h"

namespace Korvex2 {
namespace {

using reference::Method;

// Both the expected and the actual buffers start filled with this byte. Bytes a kernel leaves
// unwritten, such as the fourth byte of each 4-byte pixel, then still compare equal, and a refused
// call can be checked to have written nothing.
constexpr uint8_t kUntouched = 0xA5;

// Runs the library kernel of a method on exactly-sized buffers.
int RunKernel(Method method, const std::vector<uint8_t>& src, int bps, int rows, int cols,
              std::vector<uint8_t>& dst, int pix, int tile) {
    // off is the byte offset of the most significant byte within a sample: 0 for 8-bit samples and
    // 1 for 16-bit ones. This matches the reference, which reads byte bps - 1.
    const int off = bps - 1;
    switch (method) {
        // pix 3 selects the three-byte BGR kernel of each method and pix 4 the four-byte BGRU
        // kernel.
        case Method::Block:
            return pix == 3
                       ? DemosaicBlockToBgr(src.data(), bps, off, rows, cols, dst.data(), tile)
                       : DemosaicBlockToBgru(src.data(), bps, off, rows, cols, dst.data(), tile);
        case Method::EdgeAware:
            return pix == 3
                       ? DemosaicEdgeAwareToBgr(src.data(), bps, off, rows, cols, dst.data(), tile)
                       : DemosaicEdgeAwareToBgru(src.data(), bps, off, rows, cols, dst.data(),
                                                 tile);
        case Method::GradientLinear:
            return pix == 3 ? DemosaicGradientLinearToBgr(src.data(), bps, off, rows, cols,
                                                          dst.data(), tile)
                            : DemosaicGradientLinearToBgru(src.data(), bps, off, rows, cols,
                                                           dst.data(), tile);
        // These kernels take no sample size or offset, so they are only ever run on 8-bit input.
        case Method::VariableGradients:
            return pix == 3
                       ? DemosaicVariableGradientsToBgr8(src.data(), rows, cols, dst.data(), tile)
                       : DemosaicVariableGradientsToBgru8(src.data(), rows, cols, dst.data(), tile);
    }
    // Reached only for a Method value outside the four cases.
    return -1;
}

std::vector<uint8_t> RandomMosaic(std::mt19937& rng, int rows, int cols, int bps, bool smooth) {
    // The image is rows x cols samples of bps bytes each. With bps 2 both bytes of a sample are
    // drawn like any other byte.
    std::vector<uint8_t> s(static_cast<size_t>(rows) * cols * bps);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> step(-12, 12);
    int level = 128;
    for (size_t i = 0; i < s.size(); ++i) {
        // Smooth images exercise the weighted branches of the gradient methods, noise the
        // clamps and the flat fall-backs.
        if (smooth) {
            // A bounded random walk. For example, a level of 250 plus a step of 12 gives 262,
            // which is clamped to 255.
            level = std::min(255, std::max(0, level + step(rng)));
            s[i] = static_cast<uint8_t>(level);
        } else {
            s[i] = static_cast<uint8_t>(byte(rng));
        }
    }
    return s;
}

struct Size {
    int rows, cols;
};

// Small sizes reach every border rule; the wide ones take the vector loops (64 pixels at a
// time) through whole vectors and the overlapping last one.
const Size kSizes[] = {{0, 6},   {6, 0},   {1, 8},    {8, 1},    {2, 2},   {2, 3},
                       {3, 2},   {4, 4},   {5, 7},    {6, 10},   {8, 8},   {9, 7},
                       {10, 10}, {12, 12}, {13, 17},  {16, 16},  {21, 34}, {34, 21},
                       {33, 31}, {40, 64}, {12, 300}, {11, 203}, {14, 162}};

// Sweeps every method, sample size, listed size, tile 0 to 3, pixel size 3 and 4, and noisy and
// smooth input. The return code and every output byte, including bytes left at kUntouched, must
// equal the reference.
TEST(DemosaicKernelsTest, MatchReferenceOnRandomImagesOfOddAndEvenSizes) {
    // A fixed seed makes any mismatch reproducible.
    std::mt19937 rng(20261212);
    const Method methods[] = {Method::Block, Method::EdgeAware, Method::GradientLinear,
                              Method::VariableGradients};
    for (const Method method : methods) {
        for (const int bps : {1, 2}) {
            // The variable-gradient kernel has no sample-size argument, so the 16-bit case is
            // skipped for it.
            if (method == Method::VariableGradients && bps == 2) continue;
            for (const Size size : kSizes) {
                for (int tile = 0; tile < 4; ++tile) {
                    for (const int pix : {3, 4}) {
                        for (const bool smooth : {false, true}) {
                            const auto src = RandomMosaic(rng, size.rows, size.cols, bps, smooth);
                            const size_t bytes = static_cast<size_t>(size.rows) * size.cols * pix;
                            std::vector<uint8_t> expected(bytes, kUntouched);
                            std::vector<uint8_t> actual(bytes, kUntouched);
                            // The reference returns 0 or 1 in the same way the kernels do, so
                            // refusals are compared too.
                            const int want = reference::Demosaic(method, src, bps, size.rows,
                                                                 size.cols, expected, pix, tile);
                            const int got = RunKernel(method, src, bps, size.rows, size.cols,
                                                      actual, pix, tile);
                            ASSERT_EQ(want, got) << static_cast<int>(method) << " " << size.rows
                                                 << "x" << size.cols << " tile " << tile;
                            ASSERT_EQ(expected, actual)
                                << "method " << static_cast<int>(method) << " bps " << bps << " "
                                << size.rows << "x" << size.cols << " tile " << tile << " pix "
                                << pix;
                        }
                    }
                }
            }
        }
    }
}

TEST(DemosaicKernelsTest, OpaqueFourByteFormsEqualTheKernelThenAnOpaqueFourthByte) {
    std::mt19937 rng(99);
    const Method methods[] = {Method::Block, Method::EdgeAware, Method::GradientLinear,
                              Method::VariableGradients};
    const demosaic::OpaqueMethod opaque[] = {demosaic::OpaqueMethod::Block,
                                             demosaic::OpaqueMethod::EdgeAware,
                                             demosaic::OpaqueMethod::GradientLinear};
    // Index 3 is the variable-gradient method, which has its own opaque entry point taking bps.
    // The other three go through DemosaicToBgruOpaque with the matching opaque[m].
    for (int m = 0; m < 4; ++m) {
        for (const int bps : {1, 2}) {
            for (const Size size : kSizes) {
                // Only one random tile is tried per size here.
                const int tile = static_cast<int>(rng() % 4);
                const auto src = RandomMosaic(rng, size.rows, size.cols, bps, true);
                const size_t bytes = static_cast<size_t>(size.rows) * size.cols * 4;
                std::vector<uint8_t> expected(bytes, kUntouched), actual(bytes, kUntouched);
                const int want = reference::Demosaic(methods[m], src, bps, size.rows, size.cols,
                                                     expected, 4, tile);
                // The fourth byte is set to 255 only when the reference succeeds. A refused call
                // must leave every byte, including the fourth ones, at kUntouched.
                if (want == 0) {
                    // Starts at index 3, the fourth byte of the first pixel, and steps one pixel
                    // at a time.
                    for (size_t i = 3; i < bytes; i += 4) expected[i] = 255;
                }
                const int got =
                    m == 3 ? DemosaicVariableGradientsToBgruOpaque(src.data(), bps, size.rows,
                                                                   size.cols, actual.data(), tile)
                           : demosaic::DemosaicToBgruOpaque(opaque[m], src.data(), bps, size.rows,
                                                            size.cols, actual.data(), tile);
                ASSERT_EQ(want, got);
                ASSERT_EQ(expected, actual) << m << " " << size.rows << "x" << size.cols;
            }
        }
    }
}

TEST(DemosaicKernelsTest, SixteenBitSamplesUseOnlyTheirHighByte) {
    std::mt19937 rng(7);
    const int rows = 12, cols = 14;
    const auto eight = RandomMosaic(rng, rows, cols, 1, false);
    // Each 16-bit sample stores a random low byte first and the 8-bit image's value second. This
    // matches off = 1 in RunKernel, so equal output proves the low byte is ignored.
    std::vector<uint8_t> sixteen(eight.size() * 2);
    for (size_t i = 0; i < eight.size(); ++i) {
        sixteen[2 * i] = static_cast<uint8_t>(rng());  // low byte varies freely
        sixteen[2 * i + 1] = eight[i];
    }
    // The variable-gradient kernel is left out because its BGR form takes no sample size.
    for (const Method method : {Method::Block, Method::EdgeAware, Method::GradientLinear}) {
        std::vector<uint8_t> a(rows * cols * 3), b(rows * cols * 3);
        ASSERT_EQ(0, RunKernel(method, eight, 1, rows, cols, a, 3, 1));
        ASSERT_EQ(0, RunKernel(method, sixteen, 2, rows, cols, b, 3, 1));
        EXPECT_EQ(a, b);
    }
}

TEST(DemosaicKernelsTest, RefusedCallsWriteNothing) {
    // 192 bytes is enough source for every case below, since rows x cols never exceeds 64.
    const std::vector<uint8_t> src(64 * 3, 9);
    struct Case {
        Method method;
        int rows, cols, tile;
    };
    // Refusal reasons: tile 4 or -1 is outside 0 to 3; the gradient-linear method gets an odd row
    // or column count; or the image has a single row or column.
    const Case cases[] = {
        {Method::Block, 8, 8, 4},          {Method::EdgeAware, 8, 8, 4},
        {Method::GradientLinear, 8, 8, 4}, {Method::VariableGradients, 8, 8, 4},
        {Method::GradientLinear, 7, 8, 0}, {Method::GradientLinear, 8, 7, 0},
        {Method::GradientLinear, 7, 8, 9}, {Method::Block, 1, 8, 0},
        {Method::EdgeAware, 8, 1, 0},      {Method::VariableGradients, 1, 1, 0},
        {Method::Block, 8, 8, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(64 * 4, kUntouched);
        // Each case must return 1 and leave all 256 destination bytes at kUntouched.
        EXPECT_EQ(1, RunKernel(c.method, src, 1, c.rows, c.cols, dst, 4, c.tile));
        EXPECT_EQ(std::vector<uint8_t>(64 * 4, kUntouched), dst);
    }
}

// One RGGB cell with tile 0. Every pixel takes B = 10 and R = 200 from the cell. The two green
// sites keep their own green, 100 and 51. The red and blue sites get (100 + 51) >> 1 = 75, which
// gives the BGR bytes listed in expected.
TEST(DemosaicKernelsTest, BlockReplicationOfOneCell) {
    // RGGB: R = 200, g1 = 100, g2 = 51, B = 10.
    const uint8_t src[4] = {200, 100, 51, 10};
    uint8_t dst[12] = {};
    ASSERT_EQ(0, DemosaicBlockToBgr8(src, 2, 2, dst, 0));
    const uint8_t expected[12] = {10, 75, 200, 10, 100, 200, 10, 51, 200, 10, 75, 200};
    EXPECT_EQ(0, std::memcmp(expected, dst, sizeof(dst)));
    // A uniform image comes back unchanged.
    const std::vector<uint8_t> flat(6 * 8, 77);
    std::vector<uint8_t> out(6 * 8 * 3);
    // A flat image stays flat, because the green mean of a non-green site is (77 + 77) >> 1 = 77.
    ASSERT_EQ(0, DemosaicBlockToBgr8(flat.data(), 6, 8, out.data(), 2));
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 77), out);
}

TEST(DemosaicKernelsTest, EdgeAwareGreenChoosesThePairWithTheSmallerDifference) {
    // 4 x 4 RGGB; the red site (2, 2) is interior.
    std::vector<uint8_t> src(16, 0);
    // Maps (r, c) in the 4-column image to its byte in src.
    auto at = [&src](int r, int c) -> uint8_t& { return src[r * 4 + c]; };
    at(2, 1) = 40, at(2, 3) = 60;  // horizontal difference 20
    at(1, 2) = 10, at(3, 2) = 30;  // vertical difference 20: a tie takes the vertical pair
    std::vector<uint8_t> dst(16 * 3);
    ASSERT_EQ(0, DemosaicEdgeAwareToBgr8(src.data(), 4, 4, dst.data(), 0));
    // Byte (2 * 4 + 2) * 3 + 1 is the green of pixel (2, 2). Both differences are 20, so the
    // strict less-than fails and the vertical pair gives (10 + 30) >> 1 = 20.
    EXPECT_EQ(20, dst[(2 * 4 + 2) * 3 + 1]);
    at(1, 2) = 0;  // vertical difference 30: the horizontal pair wins
    ASSERT_EQ(0, DemosaicEdgeAwareToBgr8(src.data(), 4, 4, dst.data(), 0));
    // The horizontal difference of 20 is now below the vertical 30, so green is (40 + 60) >> 1 =
    // 50.
    EXPECT_EQ(50, dst[(2 * 4 + 2) * 3 + 1]);
    // A red site in the first column of an interior row takes the last sample of the row above
    // as its left neighbour.
    std::fill(src.begin(), src.end(), 0);
    at(1, 3) = 100,
          at(2, 1) = 50;  // p = x(1, 3), q = x(2, 1); vertical pair 0 and 0 differ more? no
    at(1, 0) = 0, at(3, 0) = 200;  // vertical difference 200 > horizontal 50
    ASSERT_EQ(0, DemosaicEdgeAwareToBgr8(src.data(), 4, 4, dst.data(), 0));
    // Red site (2, 0) has linear index 8. Its left neighbour at index 7 is x(1, 3) = 100 and its
    // right is x(2, 1) = 50, a difference of 50. The vertical pair differs by 200, so green is
    // (100 + 50) >> 1 = 75.
    EXPECT_EQ(75, dst[(2 * 4 + 0) * 3 + 1]);
}

TEST(DemosaicKernelsTest, EdgeAwareTwoRowImageUsesFirstAndLastRowRules) {
    const uint8_t src[8] = {9, 20, 30, 40, 50, 60, 70, 80};  // RGGB, 2 x 4
    uint8_t dst[24] = {};
    // With two rows, each row is both a first and a last row, so no site goes through the interior
    // pair comparison. Index 5 is pixel (1, 1) in the 4-wide image.
    ASSERT_EQ(0, DemosaicEdgeAwareToBgr8(src, 2, 4, dst, 0));
    EXPECT_EQ(20, dst[0 * 3 + 1]);  // red site (0,0): its cell's green in row 0
    EXPECT_EQ(50, dst[5 * 3 + 1]);  // blue site (1,1): its cell's green in row 1
}

TEST(DemosaicKernelsTest, GradientLinearClampsAndSmallImagesAreBlockReplicated) {
    // RGGB 8 x 8. Green site (2, 3) in a red row: 255 with red neighbours 255, all else 0.
    std::vector<uint8_t> src(64, 0);
    src[2 * 8 + 3] = 255, src[2 * 8 + 2] = 255, src[2 * 8 + 4] = 255;
    std::vector<uint8_t> dst(64 * 3);
    ASSERT_EQ(0, DemosaicGradientLinearToBgr8(src.data(), 8, 8, dst.data(), 0));
    // Green site (2, 3) is in a red row, so its horizontal estimate lands in the red byte. That
    // estimate is (0 + 5 * 255 + 4 * 510 - 0 - 0 - 0) / 8 = 3315 / 8 = 414, which is clamped to
    // 255.
    EXPECT_EQ(255, dst[(2 * 8 + 3) * 3 + 2]);  // 414 before clamping
    // Red site (4, 4) of 0 whose four red samples two away are 255: blue -191 -> 0.
    std::fill(src.begin(), src.end(), 0);
    src[2 * 8 + 4] = src[6 * 8 + 4] = src[4 * 8 + 2] = src[4 * 8 + 6] = 255;
    ASSERT_EQ(0, DemosaicGradientLinearToBgr8(src.data(), 8, 8, dst.data(), 0));
    // At red site (4, 4), c0 = 0, the diagonal sum is 0 and the four samples two away sum to 1020.
    // The blue estimate is 0 - 3060 / 16 = -191, which is clamped to 0 and written as byte 0.
    EXPECT_EQ(0, dst[(4 * 8 + 4) * 3 + 0]);
    // Four rows or four columns: the whole image is block replication.
    std::mt19937 rng(3);
    const auto noise = RandomMosaic(rng, 4, 10, 1, false);
    std::vector<uint8_t> a(40 * 3), b(40 * 3);
    // With four rows the interior band r >= 2 and r < 4 - 2 is empty, so every pixel takes the
    // block rule.
    ASSERT_EQ(0, DemosaicGradientLinearToBgr8(noise.data(), 4, 10, a.data(), 3));
    ASSERT_EQ(0, DemosaicBlockToBgr8(noise.data(), 4, 10, b.data(), 3));
    EXPECT_EQ(a, b);
}

TEST(DemosaicKernelsTest, VariableGradientsInteriorAndBorder) {
    std::mt19937 rng(11);
    // Up to eight rows: block replication alone.
    const auto small = RandomMosaic(rng, 8, 8, 1, false);
    std::vector<uint8_t> a(64 * 3), b(64 * 3);
    // With eight rows the interior band needs r >= 4 and r <= 8 - 5 = 3, which is empty, so the
    // result equals block replication.
    ASSERT_EQ(0, DemosaicVariableGradientsToBgr8(small.data(), 8, 8, a.data(), 0));
    ASSERT_EQ(0, DemosaicBlockToBgr8(small.data(), 8, 8, b.data(), 0));
    EXPECT_EQ(a, b);
    // 12 x 12: only rows 4..7 and columns 4..7 differ from block replication.
    const auto big = RandomMosaic(rng, 12, 12, 1, false);
    std::vector<uint8_t> v(144 * 3), blk(144 * 3);
    // For 12 x 12 the band is rows and columns 4 to 12 - 5 = 7. Every pixel outside it must match
    // block replication exactly.
    ASSERT_EQ(0, DemosaicVariableGradientsToBgr8(big.data(), 12, 12, v.data(), 2));
    ASSERT_EQ(0, DemosaicBlockToBgr8(big.data(), 12, 12, blk.data(), 2));
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 12; ++c) {
            if (r >= 4 && r <= 7 && c >= 4 && c <= 7) continue;
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(blk[(r * 12 + c) * 3 + k], v[(r * 12 + c) * 3 + k]) << r << "," << c;
            }
        }
    }
    // A flat image gives W = 0 everywhere and comes back unchanged.
    const std::vector<uint8_t> flat(16 * 16, 123);
    std::vector<uint8_t> out(16 * 16 * 3);
    // Flat input makes every gradient 0, so the threshold is (0 + 0) >> 1 = 0 and no gradient
    // falls below it. Each interior pixel takes the neighbour fall-back, which is also 123.
    ASSERT_EQ(0, DemosaicVariableGradientsToBgr8(flat.data(), 16, 16, out.data(), 1));
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 123), out);
}

}  // namespace
}  // namespace Korvex2
