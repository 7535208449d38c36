// Byte shuffles between interleaved pixels and planes: every length from 0 to 200 (covering the
// 64-, 16- and 1-pixel steps of each processor path) against the plain definition.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "library/imaging/ChannelShuffle.h"

namespace Korvex2 {
namespace {

TEST(ChannelShuffleTest, EveryLengthMatchesThePlainDefinition) {
    // A fixed seed makes a failing length reproducible.
    std::mt19937 rng(5);
    // Length 0 is included: the shuffles must then write nothing.
    for (int n = 0; n <= 200; ++n) {
        std::vector<uint8_t> a(n), b(n), c(n), packed(3 * n), four(4 * n);
        for (auto* v : {&a, &b, &c, &packed, &four}) {
            for (auto& x : *v) x = static_cast<uint8_t>(rng());
        }
        // The one extra byte set to 0xEE catches any write past 3n bytes.
        std::vector<uint8_t> out(3 * n + 1, 0xEE);
        // Interleave3 writes out[3i], out[3i+1] and out[3i+2] from a[i], b[i] and c[i]. For
        // example, with n = 2 it writes a0 b0 c0 a1 b1 c1.
        shuffle::Interleave3(a.data(), b.data(), c.data(), out.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(a[i], out[3 * i]);
            ASSERT_EQ(b[i], out[3 * i + 1]);
            ASSERT_EQ(c[i], out[3 * i + 2]);
        }
        ASSERT_EQ(0xEE, out[3 * n]);  // nothing past the end

        // Each plane gets its own 0xEE guard byte at index n.
        std::vector<uint8_t> x(n + 1, 0xEE), y(n + 1, 0xEE), z(n + 1, 0xEE);
        shuffle::Deinterleave3(packed.data(), x.data(), y.data(), z.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(packed[3 * i], x[i]);
            ASSERT_EQ(packed[3 * i + 1], y[i]);
            ASSERT_EQ(packed[3 * i + 2], z[i]);
        }
        ASSERT_EQ(0xEE, x[n]);

        std::vector<uint8_t> swapped = packed;
        // Source and destination are the same buffer, so the swap must work in place. It exchanges
        // bytes 0 and 2 of each triple and keeps the middle byte.
        shuffle::SwapOuter3(swapped.data(), swapped.data(), n);  // in place
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(packed[3 * i + 2], swapped[3 * i]);
            ASSERT_EQ(packed[3 * i + 1], swapped[3 * i + 1]);
            ASSERT_EQ(packed[3 * i], swapped[3 * i + 2]);
        }

        std::vector<uint8_t> kept = four;
        // Store3Of4 fills bytes 0 to 2 of each 4-byte pixel from a, b and c, and must keep byte 3
        // as it was in four.
        shuffle::Store3Of4(a.data(), b.data(), c.data(), kept.data(), n);
        std::vector<uint8_t> opaque(4 * n);
        // Pack4 writes all four bytes, with the constant 255 as byte 3.
        shuffle::Pack4(a.data(), b.data(), c.data(), 255, opaque.data(), n);
        std::vector<uint8_t> fourth = four;
        // SetFourth overwrites only byte 3 of each pixel, here with 7.
        shuffle::SetFourth(7, fourth.data(), n);
        for (int i = 0; i < n; ++i) {
            // want is the Store3Of4 result for pixel i. The Pack4 and SetFourth checks reuse it
            // and replace only byte 3.
            const uint8_t want[4] = {a[i], b[i], c[i], four[4 * i + 3]};
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(want[k], kept[4 * i + k]);
                ASSERT_EQ(k == 3 ? 255 : want[k], opaque[4 * i + k]);
                ASSERT_EQ(k == 3 ? 7 : four[4 * i + k], fourth[4 * i + k]);
            }
        }
    }
}

TEST(ChannelShuffleTest, PairSplitOfEveryLengthMatchesThePlainDefinition) {
    std::mt19937 rng(6);
    for (int n = 0; n <= 200; ++n) {
        std::vector<uint8_t> src(2 * n);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> even(n + 1, 0xEE), odd(n + 1, 0xEE);
        // SplitPairs sends even-indexed bytes to even and odd-indexed bytes to odd. For example,
        // s0 s1 s2 s3 becomes s0 s2 and s1 s3.
        shuffle::SplitPairs(src.data(), even.data(), odd.data(), n);
        for (int i = 0; i < n; ++i) {
            // Streaming n names the failing length.
            ASSERT_EQ(src[2 * i], even[i]) << n;
            ASSERT_EQ(src[2 * i + 1], odd[i]) << n;
        }
        ASSERT_EQ(0xEE, even[n]);
        ASSERT_EQ(0xEE, odd[n]);
    }
}

}  // namespace
}  // namespace Korvex2
