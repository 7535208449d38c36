// Variable-number-of-gradients demosaicing: gradients, threshold, weighted colour differences,
// all in 32-bit integer arithmetic so every build gives the same bytes.
#include "library/imaging/VariableGradients.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "library/imaging/ChannelShuffle.h"
#include "library/imaging/DemosaicKernels.h"
#include "library/imaging/DemosaicRows.h"
#include "library/imaging/VectorClones.h"

#ifdef KX2_HAVE_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace Korvex2 {

namespace {

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// Saturates the estimates, which can fall outside 0..255 once colour differences are added to c0.
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Sample dr rows below and dc columns right of the pixel.
struct Around {
    // Reads with no bounds check. Every gradient and estimate below reads up to two rows and two
    // columns away, so p needs that margin inside the image on every side.
    const uint8_t* p;
    int pitch;
    inline int32_t operator()(int dr, int dc) const { return p[dr * pitch + dc]; }
};

}  // namespace

// Looks upward: absolute differences of same-colour pairs along the column, with the pairs through
// the centre column counted twice, all times 128. Example: if only x(-2,0) differs from c0, by 10,
// the result is 128 * 2 * 10 = 2560; a flat area gives 0.
int32_t VngGradientNorth(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(-1, 0) - x(1, 0)) + 2 * Abs(x(-2, 0) - x(0, 0)) + Abs(x(-2, -1) - x(0, -1)) +
            Abs(x(-2, 1) - x(0, 1)) + Abs(x(-1, -1) - x(1, -1)) + Abs(x(-1, 1) - x(1, 1)));
}

// Mirror of North: the centre pair term is shared, and the other terms reach two rows down instead
// of up.
int32_t VngGradientSouth(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(1, 0) - x(-1, 0)) + 2 * Abs(x(2, 0) - x(0, 0)) + Abs(x(2, -1) - x(0, -1)) +
            Abs(x(2, 1) - x(0, 1)) + Abs(x(1, -1) - x(-1, -1)) + Abs(x(1, 1) - x(-1, 1)));
}

// North's terms turned along the row, with pairs reaching to the right; West mirrors this to the
// left.
int32_t VngGradientEast(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(0, 1) - x(0, -1)) + 2 * Abs(x(0, 2) - x(0, 0)) + Abs(x(-1, 2) - x(-1, 0)) +
            Abs(x(1, 2) - x(1, 0)) + Abs(x(-1, 1) - x(-1, -1)) + Abs(x(1, 1) - x(1, -1)));
}

int32_t VngGradientWest(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(0, -1) - x(0, 1)) + 2 * Abs(x(0, -2) - x(0, 0)) + Abs(x(-1, -2) - x(-1, 0)) +
            Abs(x(1, -2) - x(1, 0)) + Abs(x(-1, -1) - x(-1, 1)) + Abs(x(1, -1) - x(1, 1)));
}

// Diagonal gradients sum four pairs along the diagonal and scale by 181 instead of 128, so a
// diagonal term counts about 1.41 times an axis term. Example: x(-2,2) 10 above c0 with all else
// equal gives 1810.
int32_t VngGradientNorthEast(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(-1, 1) - x(1, -1)) + Abs(x(-2, 2) - x(0, 0)) + Abs(x(-2, 1) - x(0, -1)) +
                  Abs(x(-1, 2) - x(1, 0)));
}

int32_t VngGradientSouthWest(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(1, -1) - x(-1, 1)) + Abs(x(2, -2) - x(0, 0)) + Abs(x(2, -1) - x(0, 1)) +
                  Abs(x(1, -2) - x(-1, 0)));
}

int32_t VngGradientSouthEast(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(1, 1) - x(-1, -1)) + Abs(x(2, 2) - x(0, 0)) + Abs(x(2, 1) - x(0, -1)) +
                  Abs(x(1, 2) - x(-1, 0)));
}

int32_t VngGradientNorthWest(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(-1, -1) - x(1, 1)) + Abs(x(-2, -2) - x(0, 0)) + Abs(x(-2, -1) - x(0, 1)) +
                  Abs(x(-1, -2) - x(1, 0)));
}

// At a colour site the diagonal gradients use six pairs, including pairs between the green
// neighbours beside and above or below the centre, in place of the four green-site pairs.
int32_t VngGradientNorthEastAtRed(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(-1, 0) - x(0, -1)) + Abs(x(-2, 2) - x(0, 0)) + Abs(x(-1, 1) - x(1, -1)) +
                  Abs(x(-2, 1) - x(1, 0)) + Abs(x(-1, 2) - x(0, 1)) + Abs(x(1, 0) - x(0, 1)));
}

int32_t VngGradientSouthWestAtRed(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(1, 0) - x(0, 1)) + Abs(x(2, -2) - x(0, 0)) + Abs(x(1, -1) - x(-1, 1)) +
                  Abs(x(2, -1) - x(-1, 0)) + Abs(x(1, -2) - x(0, -1)) + Abs(x(-1, 0) - x(0, -1)));
}

int32_t VngGradientSouthEastAtRed(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(0, 1) - x(-1, 0)) + Abs(x(2, 2) - x(0, 0)) + Abs(x(1, 1) - x(-1, -1)) +
                  Abs(x(1, 2) - x(0, 1)) + Abs(x(2, 1) - x(1, 0)) + Abs(x(0, 1) - x(0, -1)));
}

int32_t VngGradientNorthWestAtRed(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 181 * (Abs(x(0, -1) - x(1, 0)) + Abs(x(-2, -2) - x(0, 0)) + Abs(x(-1, -1) - x(1, 1)) +
                  Abs(x(-1, -2) - x(0, -1)) + Abs(x(-2, -1) - x(-1, 0)) + Abs(x(0, -1) - x(0, 1)));
}

namespace {

// Threshold of eight gradients: T = (max + 2 min) >> 1.
inline int32_t Threshold(const int32_t g[8]) {
    int32_t lo = g[0];
    int32_t hi = g[0];
    for (int i = 1; i < 8; ++i) {
        lo = g[i] < lo ? g[i] : lo;
        hi = g[i] > hi ? g[i] : hi;
    }
    // The result is never below the minimum. With g = {128, 256, 384, 512, 181, 362, 543, 724} it
    // is (724 + 256) >> 1 = 490, so five gradients take part. With all eight equal and non-zero, t
    // = 1.5 g and all take part; with all zero, t = 0 and none does.
    return (hi + 2 * lo) >> 1;
}

}  // namespace

// Estimates the missing colours at a green site. Each direction below the threshold adds weight t
// - g times its mean colour and green samples. out[2] gets c0 plus the weighted mean of vertical
// colour minus green, out[0] the same for the horizontal colour, and out[1] the green sample
// itself.
void VngEstimateAtGreen(const uint8_t* p, int pitch, uint8_t* out) {
    const Around x{p, pitch};
    const int32_t g[8] = {VngGradientNorth(p, pitch),     VngGradientSouth(p, pitch),
                          VngGradientEast(p, pitch),      VngGradientWest(p, pitch),
                          VngGradientNorthEast(p, pitch), VngGradientSouthWest(p, pitch),
                          VngGradientSouthEast(p, pitch), VngGradientNorthWest(p, pitch)};
    const int32_t t = Threshold(g);
    const int32_t c0 = x(0, 0);
    // Per direction: the vertical colour, the horizontal colour and green, as sums of samples
    // with their divisor (a mean of k samples adds (w * sum) / k).
    const int32_t sv[8] = {x(-1, 0),
                           x(1, 0),
                           x(-1, 2) + x(1, 0) + x(-1, 0) + x(1, 2),
                           x(1, 0) + x(-1, 0) + x(1, -2) + x(-1, -2),
                           x(-1, 2) + x(-1, 0),
                           x(1, -2) + x(1, 0),
                           x(1, 2) + x(1, 0),
                           x(-1, -2) + x(-1, 0)};
    const int32_t sh[8] = {x(0, 1) + x(0, -1) + x(-2, 1) + x(-2, -1),
                           x(2, 1) + x(0, 1) + x(0, -1) + x(2, -1),
                           x(0, 1),
                           x(0, -1),
                           x(-2, 1) + x(0, 1),
                           x(2, -1) + x(0, -1),
                           x(2, 1) + x(0, 1),
                           x(-2, -1) + x(0, -1)};
    const int32_t sg[8] = {c0 + x(-2, 0), c0 + x(2, 0), c0 + x(0, 2), c0 + x(0, -2),
                           x(-1, 1),      x(1, -1),     x(1, 1),      x(-1, -1)};
    // Each shift is log2 of the number of samples in that direction's sum: one sample shifts 0,
    // two shift 1, four shift 2.
    static constexpr int kShiftV[8] = {0, 0, 2, 2, 1, 1, 1, 1};
    static constexpr int kShiftH[8] = {2, 2, 0, 0, 1, 1, 1, 1};
    static constexpr int kShiftG[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    int32_t w = 0, v = 0, h = 0, gr = 0;
    // Trace with only North below the threshold, weight 10, x(-1,0) = 120, c0 = 100, x(-2,0) = 102
    // and the four sh[0] samples each 80: v = 1200, gr = 1010, h = 800. So out[2] = 100 + 190 / 10
    // = 119 and out[0] = 100 - 210 / 10 = 79.
    for (int i = 0; i < 8; ++i) {
        if (g[i] < t) {
            const int32_t wi = t - g[i];
            w += wi;
            v += (wi * sv[i]) >> kShiftV[i];
            h += (wi * sh[i]) >> kShiftH[i];
            gr += (wi * sg[i]) >> kShiftG[i];
        }
    }
    if (w > 0) {
        // C++ division truncates toward zero (-215 / 10 is -21); the half-row code reproduces this
        // with TruncatedQuotient.
        out[2] = static_cast<uint8_t>(Clamp255(c0 + (v - gr) / w));
        out[1] = static_cast<uint8_t>(c0);
        out[0] = static_cast<uint8_t>(Clamp255(c0 + (h - gr) / w));
    } else {
        out[2] = static_cast<uint8_t>(x(-1, 0));
        out[1] = static_cast<uint8_t>(c0);
        out[0] = static_cast<uint8_t>(x(0, -1));
    }
}

// The same scheme at a colour site. out[2] keeps the own sample, out[1] is c0 plus the weighted
// mean of green minus own colour, and out[0] is c0 plus the weighted mean of the diagonal colour
// minus own colour.
void VngEstimateAtRed(const uint8_t* p, int pitch, uint8_t* out) {
    const Around x{p, pitch};
    const int32_t g[8] = {VngGradientNorth(p, pitch),          VngGradientSouth(p, pitch),
                          VngGradientEast(p, pitch),           VngGradientWest(p, pitch),
                          VngGradientNorthEastAtRed(p, pitch), VngGradientSouthWestAtRed(p, pitch),
                          VngGradientSouthEastAtRed(p, pitch), VngGradientNorthWestAtRed(p, pitch)};
    const int32_t t = Threshold(g);
    const int32_t c0 = x(0, 0);
    const int32_t sgr[8] = {x(-1, 0),
                            x(1, 0),
                            x(0, 1),
                            x(0, -1),
                            x(0, 1) + x(-2, 1) + x(-1, 0) + x(-1, 2),
                            x(1, 0) + x(1, -2) + x(0, -1) + x(2, -1),
                            x(1, 2) + x(0, 1) + x(2, 1) + x(1, 0),
                            x(-1, -2) + x(0, -1) + x(-2, -1) + x(-1, 0)};
    const int32_t sd[8] = {x(-1, -1) + x(-1, 1),
                           x(1, -1) + x(1, 1),
                           x(-1, 1) + x(1, 1),
                           x(-1, -1) + x(1, -1),
                           x(-1, 1),
                           x(1, -1),
                           x(1, 1),
                           x(-1, -1)};
    // Each direction's own-colour term is the mean of c0 and the same-colour sample two steps
    // away, hence a shift of 1 for all eight.
    const int32_t sc[8] = {x(-2, 0) + c0, x(2, 0) + c0,  x(0, 2) + c0, x(0, -2) + c0,
                           c0 + x(-2, 2), c0 + x(2, -2), x(2, 2) + c0, x(-2, -2) + c0};
    static constexpr int kShiftGr[8] = {0, 0, 0, 0, 2, 2, 2, 2};
    static constexpr int kShiftD[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    int32_t w = 0, gr = 0, d = 0, c = 0;
    for (int i = 0; i < 8; ++i) {
        if (g[i] < t) {
            const int32_t wi = t - g[i];
            w += wi;
            gr += (wi * sgr[i]) >> kShiftGr[i];
            d += (wi * sd[i]) >> kShiftD[i];
            c += (wi * sc[i]) >> 1;
        }
    }
    if (w > 0) {
        out[2] = static_cast<uint8_t>(c0);
        out[1] = static_cast<uint8_t>(Clamp255(c0 + (gr - c) / w));
        out[0] = static_cast<uint8_t>(Clamp255(c0 + (d - c) / w));
    } else {
        out[2] = static_cast<uint8_t>(c0);
        out[1] = static_cast<uint8_t>(x(-1, 0));
        out[0] = static_cast<uint8_t>(x(-1, -1));
    }
}

namespace {

// a / w rounded toward zero for |a / w| <= 255 and w >= 1, given inverse = 1.0f / w: the
// single-precision product is within one of the result, and one multiply-back corrects it, so
// the result is exact while the loop stays vectorised (one division serves both quotients).
inline int32_t TruncatedQuotient(int32_t a, int32_t w, float inverse) {
    int32_t q = static_cast<int32_t>(static_cast<float>(a) * inverse);
    const int32_t r = a - q * w;
    // For a >= 0 the truncated remainder lies in [0, w), and for a < 0 in (-w, 0]; an r outside
    // that range moves q by one. Example: a = 6, w = 3 with a product truncated to 1 gives r = 3
    // >= 3, so q becomes 2. For a = -7, w = 2, q = -2 gives r = -3 <= -2, so q becomes -3.
    q += a >= 0 ? (r >= w) - (r < 0) : (r > 0) - (r <= -w);
    return q;
}

// One row's pixels of one column parity, in half-resolution planes: for half index j the
// pixel's own column is C[j], the columns two away C[j - 1] and C[j + 1], and the columns beside
// it Sm[j] (left) and Sp[j] (right); the five planes of each kind are rows -2..2. Only the site
// kind of that parity is computed, so the loop runs without selects. Writes the first and
// second estimate (a, b) of each pixel. The quotients use TruncatedQuotient.
struct HalfRows {
    const uint8_t* c[5];
    const uint8_t* sm[5];
    const uint8_t* sp[5];
};

// Computes the same eight gradients, threshold, weights and direction sums as VngEstimateAtGreen
// (GREEN) or VngEstimateAtRed, over a range of pixels. outA and outB receive the vertical and
// horizontal colour at green sites, and green and the diagonal colour at colour sites.
template <bool GREEN>
__attribute__((always_inline)) inline void VngHalfRowBody(const HalfRows& h, int begin, int end,
                                                          uint8_t* __restrict outA,
                                                          uint8_t* __restrict outB) {
    const uint8_t* __restrict cM2 = h.c[0];
    const uint8_t* __restrict cM1 = h.c[1];
    const uint8_t* __restrict c00 = h.c[2];
    const uint8_t* __restrict cP1 = h.c[3];
    const uint8_t* __restrict cP2 = h.c[4];
    const uint8_t* __restrict lM2 = h.sm[0];
    const uint8_t* __restrict lM1 = h.sm[1];
    const uint8_t* __restrict l00 = h.sm[2];
    const uint8_t* __restrict lP1 = h.sm[3];
    const uint8_t* __restrict lP2 = h.sm[4];
    const uint8_t* __restrict rM2 = h.sp[0];
    const uint8_t* __restrict rM1 = h.sp[1];
    const uint8_t* __restrict r00 = h.sp[2];
    const uint8_t* __restrict rP1 = h.sp[3];
    const uint8_t* __restrict rP2 = h.sp[4];
    // Each named sample comes from the plane of its row and its column offset: c planes give
    // offsets 0 and plus or minus 2 (indices j and j plus or minus 1), sm gives -1 and sp gives
    // +1. So aM1P2 = cM1[j + 1] is one row up and two columns right.
    for (int j = begin; j < end; ++j) {
        const int32_t aM2M2 = cM2[j - 1], aM2M1 = lM2[j], aM20 = cM2[j], aM2P1 = rM2[j],
                      aM2P2 = cM2[j + 1];
        const int32_t aM1M2 = cM1[j - 1], aM1M1 = lM1[j], aM10 = cM1[j], aM1P1 = rM1[j],
                      aM1P2 = cM1[j + 1];
        const int32_t a0M2 = c00[j - 1], a0M1 = l00[j], c0 = c00[j], a0P1 = r00[j],
                      a0P2 = c00[j + 1];
        const int32_t aP1M2 = cP1[j - 1], aP1M1 = lP1[j], aP10 = cP1[j], aP1P1 = rP1[j],
                      aP1P2 = cP1[j + 1];
        const int32_t aP2M2 = cP2[j - 1], aP2M1 = lP2[j], aP20 = cP2[j], aP2P1 = rP2[j],
                      aP2P2 = cP2[j + 1];
        auto d = [](int32_t x, int32_t y) { return x > y ? x - y : y - x; };

        // These six differences are each used by more than one gradient, so they are computed
        // once.
        const int32_t v0 = d(aM10, aP10), vm = d(aM1M1, aP1M1), vp = d(aM1P1, aP1P1);
        const int32_t h0 = d(a0P1, a0M1), hm = d(aM1P1, aM1M1), hp = d(aP1P1, aP1M1);
        const int32_t gN =
            128 * (2 * v0 + 2 * d(aM20, c0) + d(aM2M1, a0M1) + d(aM2P1, a0P1) + vm + vp);
        const int32_t gS =
            128 * (2 * v0 + 2 * d(aP20, c0) + d(aP2M1, a0M1) + d(aP2P1, a0P1) + vm + vp);
        const int32_t gE =
            128 * (2 * h0 + 2 * d(a0P2, c0) + d(aM1P2, aM10) + d(aP1P2, aP10) + hm + hp);
        const int32_t gW =
            128 * (2 * h0 + 2 * d(a0M2, c0) + d(aM1M2, aM10) + d(aP1M2, aP10) + hm + hp);
        const int32_t dAnti = d(aM1P1, aP1M1);  // |x(-1,1) - x(1,-1)|
        const int32_t dMain = d(aP1P1, aM1M1);  // |x(1,1) - x(-1,-1)|
        int32_t gNE, gSW, gSE, gNW;
        if (GREEN) {
            gNE = 181 * (dAnti + d(aM2P2, c0) + d(aM2P1, a0M1) + d(aM1P2, aP10));
            gSW = 181 * (dAnti + d(aP2M2, c0) + d(aP2M1, a0P1) + d(aP1M2, aM10));
            gSE = 181 * (dMain + d(aP2P2, c0) + d(aP2P1, a0M1) + d(aP1P2, aM10));
            gNW = 181 * (dMain + d(aM2M2, c0) + d(aM2M1, a0P1) + d(aM1M2, aP10));
        } else {
            gNE = 181 * (d(aM10, a0M1) + d(aM2P2, c0) + dAnti + d(aM2P1, aP10) + d(aM1P2, a0P1) +
                         d(aP10, a0P1));
            gSW = 181 * (d(aP10, a0P1) + d(aP2M2, c0) + dAnti + d(aP2M1, aM10) + d(aP1M2, a0M1) +
                         d(aM10, a0M1));
            gSE =
                181 * (d(a0P1, aM10) + d(aP2P2, c0) + dMain + d(aP1P2, a0P1) + d(aP2P1, aP10) + h0);
            gNW =
                181 * (d(a0M1, aP10) + d(aM2M2, c0) + dMain + d(aM1M2, a0M1) + d(aM2M1, aM10) + h0);
        }
        // Running minimum and maximum of the eight gradients, giving the same threshold as
        // Threshold.
        int32_t lo = gN < gS ? gN : gS, hi = gN < gS ? gS : gN;
        lo = gE < lo ? gE : lo, hi = gE > hi ? gE : hi;
        lo = gW < lo ? gW : lo, hi = gW > hi ? gW : hi;
        lo = gNE < lo ? gNE : lo, hi = gNE > hi ? gNE : hi;
        lo = gSW < lo ? gSW : lo, hi = gSW > hi ? gSW : hi;
        lo = gSE < lo ? gSE : lo, hi = gSE > hi ? gSE : hi;
        lo = gNW < lo ? gNW : lo, hi = gNW > hi ? gNW : hi;
        const int32_t t = (hi + 2 * lo) >> 1;
        auto weight = [t](int32_t g) { return g < t ? t - g : 0; };
        const int32_t w0 = weight(gN), w1 = weight(gS), w2 = weight(gE), w3 = weight(gW);
        const int32_t w4 = weight(gNE), w5 = weight(gSW), w6 = weight(gSE), w7 = weight(gNW);
        const int32_t w = w0 + w1 + w2 + w3 + w4 + w5 + w6 + w7;
        int32_t sA, sB, sC;
        if (GREEN) {
            // Vertical colour, horizontal colour, green.
            sA = w0 * aM10 + w1 * aP10 + ((w2 * (aM1P2 + aP10 + aM10 + aP1P2)) >> 2) +
                 ((w3 * (aP10 + aM10 + aP1M2 + aM1M2)) >> 2) + ((w4 * (aM1P2 + aM10)) >> 1) +
                 ((w5 * (aP1M2 + aP10)) >> 1) + ((w6 * (aP1P2 + aP10)) >> 1) +
                 ((w7 * (aM1M2 + aM10)) >> 1);
            sB = ((w0 * (a0P1 + a0M1 + aM2P1 + aM2M1)) >> 2) +
                 ((w1 * (aP2P1 + a0P1 + a0M1 + aP2M1)) >> 2) + w2 * a0P1 + w3 * a0M1 +
                 ((w4 * (aM2P1 + a0P1)) >> 1) + ((w5 * (aP2M1 + a0M1)) >> 1) +
                 ((w6 * (aP2P1 + a0P1)) >> 1) + ((w7 * (aM2M1 + a0M1)) >> 1);
            sC = ((w0 * (c0 + aM20)) >> 1) + ((w1 * (c0 + aP20)) >> 1) + ((w2 * (c0 + a0P2)) >> 1) +
                 ((w3 * (c0 + a0M2)) >> 1) + w4 * aM1P1 + w5 * aP1M1 + w6 * aP1P1 + w7 * aM1M1;
        } else {
            // Green, diagonal colour, own colour.
            sA = w0 * aM10 + w1 * aP10 + w2 * a0P1 + w3 * a0M1 +
                 ((w4 * (a0P1 + aM2P1 + aM10 + aM1P2)) >> 2) +
                 ((w5 * (aP10 + aP1M2 + a0M1 + aP2M1)) >> 2) +
                 ((w6 * (aP1P2 + a0P1 + aP2P1 + aP10)) >> 2) +
                 ((w7 * (aM1M2 + a0M1 + aM2M1 + aM10)) >> 2);
            sB = ((w0 * (aM1M1 + aM1P1)) >> 1) + ((w1 * (aP1M1 + aP1P1)) >> 1) +
                 ((w2 * (aM1P1 + aP1P1)) >> 1) + ((w3 * (aM1M1 + aP1M1)) >> 1) + w4 * aM1P1 +
                 w5 * aP1M1 + w6 * aP1P1 + w7 * aM1M1;
            sC = ((w0 * (aM20 + c0)) >> 1) + ((w1 * (aP20 + c0)) >> 1) + ((w2 * (a0P2 + c0)) >> 1) +
                 ((w3 * (a0M2 + c0)) >> 1) + ((w4 * (c0 + aM2P2)) >> 1) +
                 ((w5 * (c0 + aP2M2)) >> 1) + ((w6 * (aP2P2 + c0)) >> 1) +
                 ((w7 * (aM2M2 + c0)) >> 1);
        }
        // Lanes with w = 0 divide by 1, so the loop needs no branch; their quotient is then
        // replaced by the flat-area fallback below.
        const int32_t divisor = w > 0 ? w : 1;
        // One float reciprocal per pixel serves both TruncatedQuotient calls in place of two
        // integer divisions.
        const float inverse = 1.0f / static_cast<float>(divisor);
        const int32_t va = Clamp255(c0 + TruncatedQuotient(sA - sC, divisor, inverse));
        const int32_t vb = Clamp255(c0 + TruncatedQuotient(sB - sC, divisor, inverse));
        // Flat surroundings (no direction below the threshold).
        outA[j] = static_cast<uint8_t>(w > 0 ? va : aM10);
        outB[j] = static_cast<uint8_t>(w > 0 ? vb : (GREEN ? a0M1 : aM1M1));
    }
}

// The narrow and wide wrappers instantiate the same body under different target attributes;
// VngHalfRowGreen and VngHalfRowColour choose between them at run time.
KX2_VECTOR_CLONES
void VngHalfRowGreenNarrow(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
    VngHalfRowBody<true>(h, begin, end, outA, outB);
}

KX2_VECTOR_CLONES
void VngHalfRowColourNarrow(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
    VngHalfRowBody<false>(h, begin, end, outA, outB);
}

#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void VngHalfRowGreenWide(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
    VngHalfRowBody<true>(h, begin, end, outA, outB);
}

KX2_WIDE_VECTOR_TARGET
void VngHalfRowColourWide(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
    VngHalfRowBody<false>(h, begin, end, outA, outB);
}

// The same body over explicit 16-lane vectors, one 512-bit register per value. Left to the
// compiler, the loop's byte loads make it 64 pixels wide, four registers per 32-bit value, and
// the body spends most of its time spilling them. Same operations, so the same bytes.
using VngLanes = int32_t __attribute__((vector_size(64)));
using VngFloats = float __attribute__((vector_size(64)));
constexpr int kVngLanes = 16;

// Zero-extends 16 bytes into the 16 32-bit lanes; the all-ones mask 0xFFFF keeps every lane.
KX2_WIDE_VECTOR_TARGET inline VngLanes Load16(const uint8_t* p) {
    return reinterpret_cast<VngLanes>(
        _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Narrows each lane to its low byte. Every stored value is either clamped to 0..255 or a loaded
// byte, so nothing is cut off.
KX2_WIDE_VECTOR_TARGET inline void Store16(uint8_t* p, VngLanes v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm512_maskz_cvtepi32_epi8(0xFFFF, reinterpret_cast<__m512i>(v)));
}

// Inputs are bytes, so the difference stays within -255..255 before the absolute value.
KX2_WIDE_VECTOR_TARGET inline VngLanes AbsDiff(VngLanes x, VngLanes y) {
    return reinterpret_cast<VngLanes>(
        _mm512_maskz_abs_epi32(0xFFFF, reinterpret_cast<__m512i>(x - y)));
}

// Lane-wise weight: t - g where g < t, otherwise 0; the comparison and select act on each lane
// separately.
KX2_WIDE_VECTOR_TARGET inline VngLanes Weight(VngLanes t, VngLanes g) {
    const VngLanes zero = {};
    return g < t ? t - g : zero;
}

KX2_WIDE_VECTOR_TARGET inline VngLanes ClampByte(VngLanes v) {
    const VngLanes zero = {};
    const VngLanes top = zero + 255;
    return v < 0 ? zero : (v > 255 ? top : v);
}

// TruncatedQuotient lane by lane (comparisons give -1 for true).
KX2_WIDE_VECTOR_TARGET inline VngLanes QuotientOf(VngLanes a, VngLanes w, VngFloats inverse) {
    const VngLanes q =
        __builtin_convertvector(__builtin_convertvector(a, VngFloats) * inverse, VngLanes);
    const VngLanes r = a - q * w;
    // Because true is -1, the operands are flipped against the scalar form. up adds 1 when r >= w
    // and subtracts 1 when r < 0; down subtracts 1 when r <= -w and adds 1 when r > 0.
    const VngLanes up = (r < 0) - (r >= w);
    const VngLanes down = (r <= -w) - (r > 0);
    return q + (a >= 0 ? up : down);
}

// Half indices [begin, end), at least kVngLanes of them: whole vectors, the last one overlapping
// the end.
template <bool GREEN>
KX2_WIDE_VECTOR_TARGET void VngHalfRowLanes(const HalfRows& h, int begin, int end,
                                            uint8_t* __restrict outA, uint8_t* __restrict outB) {
    using VI = VngLanes;
    using VF = VngFloats;
    const VI one = VI{} + 1;
    const uint8_t* cM2 = h.c[0];
    const uint8_t* cM1 = h.c[1];
    const uint8_t* c00 = h.c[2];
    const uint8_t* cP1 = h.c[3];
    const uint8_t* cP2 = h.c[4];
    const uint8_t* lM2 = h.sm[0];
    const uint8_t* lM1 = h.sm[1];
    const uint8_t* l00 = h.sm[2];
    const uint8_t* lP1 = h.sm[3];
    const uint8_t* lP2 = h.sm[4];
    const uint8_t* rM2 = h.sp[0];
    const uint8_t* rM1 = h.sp[1];
    const uint8_t* r00 = h.sp[2];
    const uint8_t* rP1 = h.sp[3];
    const uint8_t* rP2 = h.sp[4];
    // With begin 2 and end 40, j runs 2, 18, then 34, which is pulled back to 24 so lanes 24..39
    // are computed. Indices 24..33 are written twice with equal values. Pulling back needs end -
    // begin >= 16, which the callers check.
    for (int j = begin;; j += kVngLanes) {
        if (j + kVngLanes > end) j = end - kVngLanes;
        // A c plane is read from j - 1 through j + 16, and a side plane from j through j + 15.
        const VI aM2M2 = Load16(cM2 + j - 1), aM2M1 = Load16(lM2 + j), aM20 = Load16(cM2 + j),
                 aM2P1 = Load16(rM2 + j), aM2P2 = Load16(cM2 + j + 1);
        const VI aM1M2 = Load16(cM1 + j - 1), aM1M1 = Load16(lM1 + j), aM10 = Load16(cM1 + j),
                 aM1P1 = Load16(rM1 + j), aM1P2 = Load16(cM1 + j + 1);
        const VI a0M2 = Load16(c00 + j - 1), a0M1 = Load16(l00 + j), c0 = Load16(c00 + j),
                 a0P1 = Load16(r00 + j), a0P2 = Load16(c00 + j + 1);
        const VI aP1M2 = Load16(cP1 + j - 1), aP1M1 = Load16(lP1 + j), aP10 = Load16(cP1 + j),
                 aP1P1 = Load16(rP1 + j), aP1P2 = Load16(cP1 + j + 1);
        const VI aP2M2 = Load16(cP2 + j - 1), aP2M1 = Load16(lP2 + j), aP20 = Load16(cP2 + j),
                 aP2P1 = Load16(rP2 + j), aP2P2 = Load16(cP2 + j + 1);

        const VI v0 = AbsDiff(aM10, aP10), vm = AbsDiff(aM1M1, aP1M1), vp = AbsDiff(aM1P1, aP1P1);
        const VI h0 = AbsDiff(a0P1, a0M1), hm = AbsDiff(aM1P1, aM1M1), hp = AbsDiff(aP1P1, aP1M1);
        const VI gN = 128 * (2 * v0 + 2 * AbsDiff(aM20, c0) + AbsDiff(aM2M1, a0M1) +
                             AbsDiff(aM2P1, a0P1) + vm + vp);
        const VI gS = 128 * (2 * v0 + 2 * AbsDiff(aP20, c0) + AbsDiff(aP2M1, a0M1) +
                             AbsDiff(aP2P1, a0P1) + vm + vp);
        const VI gE = 128 * (2 * h0 + 2 * AbsDiff(a0P2, c0) + AbsDiff(aM1P2, aM10) +
                             AbsDiff(aP1P2, aP10) + hm + hp);
        const VI gW = 128 * (2 * h0 + 2 * AbsDiff(a0M2, c0) + AbsDiff(aM1M2, aM10) +
                             AbsDiff(aP1M2, aP10) + hm + hp);
        const VI dAnti = AbsDiff(aM1P1, aP1M1);  // |x(-1,1) - x(1,-1)|
        const VI dMain = AbsDiff(aP1P1, aM1M1);  // |x(1,1) - x(-1,-1)|
        VI gNE, gSW, gSE, gNW;
        if (GREEN) {
            gNE = 181 * (dAnti + AbsDiff(aM2P2, c0) + AbsDiff(aM2P1, a0M1) + AbsDiff(aM1P2, aP10));
            gSW = 181 * (dAnti + AbsDiff(aP2M2, c0) + AbsDiff(aP2M1, a0P1) + AbsDiff(aP1M2, aM10));
            gSE = 181 * (dMain + AbsDiff(aP2P2, c0) + AbsDiff(aP2P1, a0M1) + AbsDiff(aP1P2, aM10));
            gNW = 181 * (dMain + AbsDiff(aM2M2, c0) + AbsDiff(aM2M1, a0P1) + AbsDiff(aM1M2, aP10));
        } else {
            gNE = 181 * (AbsDiff(aM10, a0M1) + AbsDiff(aM2P2, c0) + dAnti + AbsDiff(aM2P1, aP10) +
                         AbsDiff(aM1P2, a0P1) + AbsDiff(aP10, a0P1));
            gSW = 181 * (AbsDiff(aP10, a0P1) + AbsDiff(aP2M2, c0) + dAnti + AbsDiff(aP2M1, aM10) +
                         AbsDiff(aP1M2, a0M1) + AbsDiff(aM10, a0M1));
            gSE = 181 * (AbsDiff(a0P1, aM10) + AbsDiff(aP2P2, c0) + dMain + AbsDiff(aP1P2, a0P1) +
                         AbsDiff(aP2P1, aP10) + h0);
            gNW = 181 * (AbsDiff(a0M1, aP10) + AbsDiff(aM2M2, c0) + dMain + AbsDiff(aM1M2, a0M1) +
                         AbsDiff(aM2M1, aM10) + h0);
        }
        VI lo = gN < gS ? gN : gS, hi = gN < gS ? gS : gN;
        lo = gE < lo ? gE : lo, hi = gE > hi ? gE : hi;
        lo = gW < lo ? gW : lo, hi = gW > hi ? gW : hi;
        lo = gNE < lo ? gNE : lo, hi = gNE > hi ? gNE : hi;
        lo = gSW < lo ? gSW : lo, hi = gSW > hi ? gSW : hi;
        lo = gSE < lo ? gSE : lo, hi = gSE > hi ? gSE : hi;
        lo = gNW < lo ? gNW : lo, hi = gNW > hi ? gNW : hi;
        const VI t = (hi + 2 * lo) >> 1;
        const VI w0 = Weight(t, gN), w1 = Weight(t, gS), w2 = Weight(t, gE), w3 = Weight(t, gW);
        const VI w4 = Weight(t, gNE), w5 = Weight(t, gSW), w6 = Weight(t, gSE), w7 = Weight(t, gNW);
        const VI w = w0 + w1 + w2 + w3 + w4 + w5 + w6 + w7;
        VI sA, sB, sC;
        if (GREEN) {
            // Vertical colour, horizontal colour, green.
            sA = w0 * aM10 + w1 * aP10 + ((w2 * (aM1P2 + aP10 + aM10 + aP1P2)) >> 2) +
                 ((w3 * (aP10 + aM10 + aP1M2 + aM1M2)) >> 2) + ((w4 * (aM1P2 + aM10)) >> 1) +
                 ((w5 * (aP1M2 + aP10)) >> 1) + ((w6 * (aP1P2 + aP10)) >> 1) +
                 ((w7 * (aM1M2 + aM10)) >> 1);
            sB = ((w0 * (a0P1 + a0M1 + aM2P1 + aM2M1)) >> 2) +
                 ((w1 * (aP2P1 + a0P1 + a0M1 + aP2M1)) >> 2) + w2 * a0P1 + w3 * a0M1 +
                 ((w4 * (aM2P1 + a0P1)) >> 1) + ((w5 * (aP2M1 + a0M1)) >> 1) +
                 ((w6 * (aP2P1 + a0P1)) >> 1) + ((w7 * (aM2M1 + a0M1)) >> 1);
            sC = ((w0 * (c0 + aM20)) >> 1) + ((w1 * (c0 + aP20)) >> 1) + ((w2 * (c0 + a0P2)) >> 1) +
                 ((w3 * (c0 + a0M2)) >> 1) + w4 * aM1P1 + w5 * aP1M1 + w6 * aP1P1 + w7 * aM1M1;
        } else {
            // Green, diagonal colour, own colour.
            sA = w0 * aM10 + w1 * aP10 + w2 * a0P1 + w3 * a0M1 +
                 ((w4 * (a0P1 + aM2P1 + aM10 + aM1P2)) >> 2) +
                 ((w5 * (aP10 + aP1M2 + a0M1 + aP2M1)) >> 2) +
                 ((w6 * (aP1P2 + a0P1 + aP2P1 + aP10)) >> 2) +
                 ((w7 * (aM1M2 + a0M1 + aM2M1 + aM10)) >> 2);
            sB = ((w0 * (aM1M1 + aM1P1)) >> 1) + ((w1 * (aP1M1 + aP1P1)) >> 1) +
                 ((w2 * (aM1P1 + aP1P1)) >> 1) + ((w3 * (aM1M1 + aP1M1)) >> 1) + w4 * aM1P1 +
                 w5 * aP1M1 + w6 * aP1P1 + w7 * aM1M1;
            sC = ((w0 * (aM20 + c0)) >> 1) + ((w1 * (aP20 + c0)) >> 1) + ((w2 * (a0P2 + c0)) >> 1) +
                 ((w3 * (a0M2 + c0)) >> 1) + ((w4 * (c0 + aM2P2)) >> 1) +
                 ((w5 * (c0 + aP2M2)) >> 1) + ((w6 * (aP2P2 + c0)) >> 1) +
                 ((w7 * (aM2M2 + c0)) >> 1);
        }
        const VI divisor = w > 0 ? w : one;
        const VF inverse = 1.0f / __builtin_convertvector(divisor, VF);
        const VI va = ClampByte(c0 + QuotientOf(sA - sC, divisor, inverse));
        const VI vb = ClampByte(c0 + QuotientOf(sB - sC, divisor, inverse));
        // Flat surroundings (no direction below the threshold).
        Store16(outA + j, w > 0 ? va : aM10);
        Store16(outB + j, w > 0 ? vb : (GREEN ? a0M1 : aM1M1));
        // The loop has no condition: it stops after the vector that reaches end.
        if (j + kVngLanes >= end) break;
    }
}
#endif

// Uses the explicit 16-lane code when HasWideVectors reports true and at least 16 half indices
// remain. Shorter ranges and other processors go through InWholeVectors with the
// compiler-vectorised body.
void VngHalfRowGreen(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors() && end - begin >= kVngLanes) {
        return VngHalfRowLanes<true>(h, begin, end, outA, outB);
    }
#endif
    InWholeVectors(begin, end, kVectorPixels, [&](int b, int e) {
#ifdef KX2_HAVE_WIDE_VECTORS
        if (HasWideVectors()) return VngHalfRowGreenWide(h, b, e, outA, outB);
#endif
        VngHalfRowGreenNarrow(h, b, e, outA, outB);
    });
}

// Same dispatch as VngHalfRowGreen, for colour sites.
void VngHalfRowColour(const HalfRows& h, int begin, int end, uint8_t* outA, uint8_t* outB) {
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors() && end - begin >= kVngLanes) {
        return VngHalfRowLanes<false>(h, begin, end, outA, outB);
    }
#endif
    InWholeVectors(begin, end, kVectorPixels, [&](int b, int e) {
#ifdef KX2_HAVE_WIDE_VECTORS
        if (HasWideVectors()) return VngHalfRowColourWide(h, b, e, outA, outB);
#endif
        VngHalfRowColourNarrow(h, b, e, outA, outB);
    });
}

// Puts the estimates of half indices [begin, end) into the planes: at colour sites (parity
// `siteCol`) the own sample, green = A and the other colour = B; at green sites green = the own
// sample, the row's colour = B (beside) and the other colour = A (above and below).
KX2_VECTOR_CLONES
void PlaceEstimates(const uint8_t* __restrict even, const uint8_t* __restrict odd,
                    const uint8_t* __restrict aEven, const uint8_t* __restrict bEven,
                    const uint8_t* __restrict aOdd, const uint8_t* __restrict bOdd, int begin,
                    int end, int siteCol, uint8_t* __restrict ownPlane, uint8_t* __restrict g,
                    uint8_t* __restrict otherPlane) {
    // Half index j writes full columns 2j and 2j + 1. Example: siteCol 1 on a red row makes even
    // columns green sites, so red[2j] = bEven, green[2j] = the sample and blue[2j] = aEven. Odd
    // column 2j + 1 keeps its red sample, with green = aOdd and blue = bOdd.
    const bool evenIsSite = siteCol == 0;
    for (int j = begin; j < end; ++j) {
        const uint8_t e = even[j], o = odd[j];
        ownPlane[2 * j] = evenIsSite ? e : bEven[j];
        g[2 * j] = evenIsSite ? aEven[j] : e;
        otherPlane[2 * j] = evenIsSite ? bEven[j] : aEven[j];
        ownPlane[2 * j + 1] = evenIsSite ? bOdd[j] : o;
        g[2 * j + 1] = evenIsSite ? o : aOdd[j];
        otherPlane[2 * j + 1] = evenIsSite ? aOdd[j] : bOdd[j];
    }
}

// Demosaics the even-sized part of the image into dst one row at a time. Each row is first filled
// by block replication, then, away from the borders, overwritten with gradient estimates. Returns
// 0 on success, also for an empty image, which writes nothing. Returns 1 for a bad tile index, a
// single row or column, sizes beyond int, or a null pointer.
template <int OUT>
int RunVng(const uint8_t* src, int bytesPerSample, uint32_t rows32, uint32_t cols32, uint8_t* dst,
           int tile) {
    // Four-byte output for OUT 4 and for kBgruOpaque. Only kBgruOpaque sets kOpaque, which EmitRow
    // and ReplicateOddEdges receive.
    constexpr int PIX = OUT == 3 ? 3 : 4;
    constexpr bool kOpaque = OUT == demosaic::kBgruOpaque;
    if (tile < 0 || tile > 3) return 1;
    if (rows32 == 0 || cols32 == 0) return 0;
    if (rows32 < 2 || cols32 < 2 || rows32 > 0x7FFFFFFF || cols32 > 0x7FFFFFFF || src == nullptr ||
        dst == nullptr)
        return 1;
    const int cols = static_cast<int>(cols32);
    const int rows = static_cast<int>(rows32);
    // Example: 7 rows by 5 columns give evenRows 6, evenCols 4 and half 2; row 6 and column 4 are
    // not written by the loop below.
    const int evenRows = rows & ~1;
    const int evenCols = cols & ~1;
    const int half = evenCols / 2;
    const demosaic::TileLayout L = demosaic::LayoutOf(tile);
    demosaic::SampleRows sampleRows(src, bytesPerSample, bytesPerSample - 1, cols);
    demosaic::RowPlanes planes(cols);
    // Interior: rows 4 to rows - 5 and columns 4 to cols - 5 of the even part, that is half
    // indices 2 to half - 3 of both parities; everything else is block replication.
    const int begin = 2;
    // Example: 20 columns give half 10 and end 8, so half indices 2..7 cover columns 4..15 and
    // BlockRow fills 0..3 and 16..19. Fewer than 10 even columns leave end <= begin, so every row
    // is block-replicated.
    const int end = half - 2;
    // Source rows split into even and odd columns, each split once and kept in a ring while the
    // five rows around an output row need it, and four estimate rows.
    constexpr int kRing = 8;
    const size_t halfBytes = static_cast<size_t>(half > 0 ? half : 1);
    // Layout: eight slots of two half rows each (even columns, then odd), followed by the four
    // estimate rows aEven, bEven, aOdd and bOdd.
    std::vector<uint8_t> scratch((2 * kRing + 4) * halfBytes);
    int ringTags[kRing];
    for (int& tag : ringTags) tag = -1;
    auto splitRow = [&](int q, int parity) {
        // Example: row 13 uses slot 5, whose even half starts 10 * halfBytes into scratch, with
        // its odd half right after.
        uint8_t* even = scratch.data() + 2 * static_cast<size_t>(q & (kRing - 1)) * halfBytes;
        // The tag records which row the slot holds; -1 marks an empty slot, since row indices are
        // never negative.
        if (ringTags[q & (kRing - 1)] != q) {
            shuffle::SplitPairs(sampleRows.Row(q), even, even + halfBytes, half);
            ringTags[q & (kRing - 1)] = q;
        }
        return even + parity * halfBytes;
    };
    uint8_t* aEven = scratch.data() + 2 * kRing * halfBytes;
    uint8_t* bEven = aEven + half;
    uint8_t* aOdd = bEven + half;
    uint8_t* bOdd = aOdd + half;
    const size_t dstPitch = static_cast<size_t>(cols) * PIX;
    for (int r = 0; r < evenRows; ++r) {
        // Interior rows run from 4 to evenRows - 5, so the five rows read, r - 2 to r + 2, stay at
        // least two rows inside the even part.
        const bool interior = r >= 4 && r <= evenRows - 5 && end > begin;
        if (interior) {
            // The estimates overwrite all but the four columns at each end.
            demosaic::BlockRow(sampleRows, L, r, 0, 4, planes);
            demosaic::BlockRow(sampleRows, L, r, evenCols - 4, evenCols, planes);
        } else {
            demosaic::BlockRow(sampleRows, L, r, evenCols, planes);
        }
        if (interior) {
            const uint8_t* evenRow[5];
            const uint8_t* oddRow[5];
            for (int k = 0; k < 5; ++k) {
                evenRow[k] = splitRow(r - 2 + k, 0);
                oddRow[k] = splitRow(r - 2 + k, 1);
            }
            // Even columns: beside them the odd samples j - 1 (left) and j (right); odd
            // columns: the even samples j (left) and j + 1 (right).
            HalfRows evenCols5, oddCols5;
            for (int k = 0; k < 5; ++k) {
                evenCols5.c[k] = evenRow[k];
                evenCols5.sm[k] = oddRow[k] - 1;
                evenCols5.sp[k] = oddRow[k];
                oddCols5.c[k] = oddRow[k];
                oddCols5.sm[k] = evenRow[k];
                oddCols5.sp[k] = evenRow[k] + 1;
            }
            // The row holds red when its parity matches the layout's red row; siteCol is then the
            // column parity of the red or blue samples in that row.
            const bool redRow = (r & 1) == L.redRow;
            const int siteCol = redRow ? L.redCol : L.blueCol;
            // The colour kernel runs on the parity holding red or blue samples, and the green
            // kernel on the other parity.
            if (siteCol == 0) {
                VngHalfRowColour(evenCols5, begin, end, aEven, bEven);
                VngHalfRowGreen(oddCols5, begin, end, aOdd, bOdd);
            } else {
                VngHalfRowGreen(evenCols5, begin, end, aEven, bEven);
                VngHalfRowColour(oddCols5, begin, end, aOdd, bOdd);
            }
            PlaceEstimates(evenRow[2], oddRow[2], aEven, bEven, aOdd, bOdd, begin, end, siteCol,
                           redRow ? planes.r : planes.b, planes.g, redRow ? planes.b : planes.r);
        }
        // Every row of the even part is emitted, interior or not.
        demosaic::EmitRow(planes, dst + r * dstPitch, evenCols, PIX, kOpaque);
    }
    demosaic::ReplicateOddEdges(dst, rows, cols, PIX, kOpaque ? 4 : 3);
    return 0;
}

}  // namespace

// 8-bit samples to three-byte pixels; returns RunVng's 0 or 1.
int DemosaicVariableGradientsToBgr8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    int tileIndex) {
    return RunVng<3>(src, 1, rows, cols, dst, tileIndex);
}

int DemosaicVariableGradientsToBgru8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                     int tileIndex) {
    return RunVng<4>(src, 1, rows, cols, dst, tileIndex);
}

// Two-byte samples. pixelBytes 3 gives three-byte pixels; any other value gives four-byte pixels.
int DemosaicVariableGradientsHighBytes(const uint8_t* src, uint32_t rows, uint32_t cols,
                                       uint8_t* dst, int tileIndex, int pixelBytes) {
    return pixelBytes == 3 ? RunVng<3>(src, 2, rows, cols, dst, tileIndex)
                           : RunVng<4>(src, 2, rows, cols, dst, tileIndex);
}

// Four-byte opaque output, with the sample size chosen by the caller.
int DemosaicVariableGradientsToBgruOpaque(const uint8_t* src, int bytesPerSample, uint32_t rows,
                                          uint32_t cols, uint8_t* dst, int tileIndex) {
    return RunVng<demosaic::kBgruOpaque>(src, bytesPerSample, rows, cols, dst, tileIndex);
}

}  // namespace Korvex2
