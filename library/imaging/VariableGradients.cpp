// Variable-number-of-gradients demosaicing: gradients, threshold, weighted colour differences,
// all in 32-bit integer arithmetic so every build gives the same bytes.
#include "library/imaging/VariableGradients.h"

#include <cstddef>
#include <vector>

#include "library/imaging/DemosaicKernels.h"
#include "library/imaging/DemosaicRows.h"
#include "library/imaging/VectorClones.h"

namespace Korvex2 {

namespace {

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Sample dr rows below and dc columns right of the pixel.
struct Around {
    const uint8_t* p;
    int pitch;
    inline int32_t operator()(int dr, int dc) const { return p[dr * pitch + dc]; }
};

}  // namespace

int32_t VngGradientNorth(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(-1, 0) - x(1, 0)) + 2 * Abs(x(-2, 0) - x(0, 0)) + Abs(x(-2, -1) - x(0, -1)) +
            Abs(x(-2, 1) - x(0, 1)) + Abs(x(-1, -1) - x(1, -1)) + Abs(x(-1, 1) - x(1, 1)));
}

int32_t VngGradientSouth(const uint8_t* p, int pitch) {
    const Around x{p, pitch};
    return 128 *
           (2 * Abs(x(1, 0) - x(-1, 0)) + 2 * Abs(x(2, 0) - x(0, 0)) + Abs(x(2, -1) - x(0, -1)) +
            Abs(x(2, 1) - x(0, 1)) + Abs(x(1, -1) - x(-1, -1)) + Abs(x(1, 1) - x(-1, 1)));
}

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
    return (hi + 2 * lo) >> 1;
}

}  // namespace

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
    static constexpr int kShiftV[8] = {0, 0, 2, 2, 1, 1, 1, 1};
    static constexpr int kShiftH[8] = {2, 2, 0, 0, 1, 1, 1, 1};
    static constexpr int kShiftG[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    int32_t w = 0, v = 0, h = 0, gr = 0;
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
        out[2] = static_cast<uint8_t>(Clamp255(c0 + (v - gr) / w));
        out[1] = static_cast<uint8_t>(c0);
        out[0] = static_cast<uint8_t>(Clamp255(c0 + (h - gr) / w));
    } else {
        out[2] = static_cast<uint8_t>(x(-1, 0));
        out[1] = static_cast<uint8_t>(c0);
        out[0] = static_cast<uint8_t>(x(0, -1));
    }
}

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

// a / w rounded toward zero for |a / w| <= 255 and w >= 0 (0 for w = 0): a single-precision
// quotient is within one of the result, and one multiply-back corrects it, so the result is
// exact while the loop stays vectorised.
inline int32_t TruncatedQuotient(int32_t a, int32_t w) {
    const int32_t divisor = w > 0 ? w : 1;
    int32_t q = static_cast<int32_t>(static_cast<float>(a) / static_cast<float>(divisor));
    const int32_t r = a - q * divisor;
    q += a >= 0 ? (r >= divisor) - (r < 0) : (r > 0) - (r <= -divisor);
    return q;
}

// One interior row of the variable-gradients method, computed for every column at once: both
// site kinds are evaluated branch-free and the pixel's own kind is selected, so the loop
// vectorises. Writes per column the first and second estimated value (outA, outB) that the
// interleaving step places by site; column i is a green site when (i + greenParity) is even.
KX2_VECTOR_CLONES
void VngRowEstimates(const uint8_t* __restrict z, int pitch, int count, int greenParity,
                     uint8_t* __restrict outA, uint8_t* __restrict outB) {
    const uint8_t* __restrict m2 = z - 2 * pitch;
    const uint8_t* __restrict m1 = z - pitch;
    const uint8_t* __restrict p1 = z + pitch;
    const uint8_t* __restrict p2 = z + 2 * pitch;
    for (int i = 0; i < count; ++i) {
        // a<row><col>: row m2, m1, z, p1, p2 and column offset -2..2 (M2, M1, 0, P1, P2).
        const int32_t aM2M2 = m2[i - 2], aM2M1 = m2[i - 1], aM20 = m2[i], aM2P1 = m2[i + 1],
                      aM2P2 = m2[i + 2];
        const int32_t aM1M2 = m1[i - 2], aM1M1 = m1[i - 1], aM10 = m1[i], aM1P1 = m1[i + 1],
                      aM1P2 = m1[i + 2];
        const int32_t a0M2 = z[i - 2], a0M1 = z[i - 1], c0 = z[i], a0P1 = z[i + 1], a0P2 = z[i + 2];
        const int32_t aP1M2 = p1[i - 2], aP1M1 = p1[i - 1], aP10 = p1[i], aP1P1 = p1[i + 1],
                      aP1P2 = p1[i + 2];
        const int32_t aP2M2 = p2[i - 2], aP2M1 = p2[i - 1], aP20 = p2[i], aP2P1 = p2[i + 1],
                      aP2P2 = p2[i + 2];
        auto d = [](int32_t x, int32_t y) { return x > y ? x - y : y - x; };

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
        const int32_t gNEg = 181 * (dAnti + d(aM2P2, c0) + d(aM2P1, a0M1) + d(aM1P2, aP10));
        const int32_t gSWg = 181 * (dAnti + d(aP2M2, c0) + d(aP2M1, a0P1) + d(aP1M2, aM10));
        const int32_t gSEg = 181 * (dMain + d(aP2P2, c0) + d(aP2P1, a0M1) + d(aP1P2, aM10));
        const int32_t gNWg = 181 * (dMain + d(aM2M2, c0) + d(aM2M1, a0P1) + d(aM1M2, aP10));
        const int32_t gNEr = 181 * (d(aM10, a0M1) + d(aM2P2, c0) + dAnti + d(aM2P1, aP10) +
                                    d(aM1P2, a0P1) + d(aP10, a0P1));
        const int32_t gSWr = 181 * (d(aP10, a0P1) + d(aP2M2, c0) + dAnti + d(aP2M1, aM10) +
                                    d(aP1M2, a0M1) + d(aM10, a0M1));
        const int32_t gSEr =
            181 * (d(a0P1, aM10) + d(aP2P2, c0) + dMain + d(aP1P2, a0P1) + d(aP2P1, aP10) + h0);
        const int32_t gNWr =
            181 * (d(a0M1, aP10) + d(aM2M2, c0) + dMain + d(aM1M2, a0M1) + d(aM2M1, aM10) + h0);

        const bool green = ((i + greenParity) & 1) == 0;
        const int32_t gNE = green ? gNEg : gNEr;
        const int32_t gSW = green ? gSWg : gSWr;
        const int32_t gSE = green ? gSEg : gSEr;
        const int32_t gNW = green ? gNWg : gNWr;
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

        // Per direction, three weighted terms (w * samples) >> shift: for a green site the
        // vertical colour, the horizontal colour and green; for a red or blue site green, the
        // diagonal colour and the own colour. The axis directions' third terms coincide.
        const int32_t sA =
            w0 * aM10 + w1 * aP10 +
            (green ? ((w2 * (aM1P2 + aP10 + aM10 + aP1P2)) >> 2) : w2 * a0P1) +
            (green ? ((w3 * (aP10 + aM10 + aP1M2 + aM1M2)) >> 2) : w3 * a0M1) +
            ((w4 * (green ? 2 * (aM1P2 + aM10) : a0P1 + aM2P1 + aM10 + aM1P2)) >> 2) +
            ((w5 * (green ? 2 * (aP1M2 + aP10) : aP10 + aP1M2 + a0M1 + aP2M1)) >> 2) +
            ((w6 * (green ? 2 * (aP1P2 + aP10) : aP1P2 + a0P1 + aP2P1 + aP10)) >> 2) +
            ((w7 * (green ? 2 * (aM1M2 + aM10) : aM1M2 + a0M1 + aM2M1 + aM10)) >> 2);
        const int32_t sB =
            ((w0 * (green ? a0P1 + a0M1 + aM2P1 + aM2M1 : 2 * (aM1M1 + aM1P1))) >> 2) +
            ((w1 * (green ? aP2P1 + a0P1 + a0M1 + aP2M1 : 2 * (aP1M1 + aP1P1))) >> 2) +
            (green ? w2 * a0P1 : ((w2 * (aM1P1 + aP1P1)) >> 1)) +
            (green ? w3 * a0M1 : ((w3 * (aM1M1 + aP1M1)) >> 1)) +
            (green ? ((w4 * (aM2P1 + a0P1)) >> 1) : w4 * aM1P1) +
            (green ? ((w5 * (aP2M1 + a0M1)) >> 1) : w5 * aP1M1) +
            (green ? ((w6 * (aP2P1 + a0P1)) >> 1) : w6 * aP1P1) +
            (green ? ((w7 * (aM2M1 + a0M1)) >> 1) : w7 * aM1M1);
        const int32_t sC = ((w0 * (c0 + aM20)) >> 1) + ((w1 * (c0 + aP20)) >> 1) +
                           ((w2 * (c0 + a0P2)) >> 1) + ((w3 * (c0 + a0M2)) >> 1) +
                           ((w4 * (green ? 2 * aM1P1 : c0 + aM2P2)) >> 1) +
                           ((w5 * (green ? 2 * aP1M1 : c0 + aP2M2)) >> 1) +
                           ((w6 * (green ? 2 * aP1P1 : c0 + aP2P2)) >> 1) +
                           ((w7 * (green ? 2 * aM1M1 : c0 + aM2M2)) >> 1);
        const int32_t va = Clamp255(c0 + TruncatedQuotient(sA - sC, w));
        const int32_t vb = Clamp255(c0 + TruncatedQuotient(sB - sC, w));
        // Flat surroundings (no direction below the threshold).
        const int32_t fallbackB = green ? a0M1 : aM1M1;
        outA[i] = static_cast<uint8_t>(w > 0 ? va : aM10);
        outB[i] = static_cast<uint8_t>(w > 0 ? vb : fallbackB);
    }
}

// Puts one row's estimates into the planes: at colour sites (column parity `siteParity`) the
// own sample, green = A and the other colour = B; at green sites green = the own sample, the
// row's colour = B (beside) and the other colour = A (above and below).
KX2_VECTOR_CLONES
void PlaceEstimates(const uint8_t* __restrict own, const uint8_t* __restrict a,
                    const uint8_t* __restrict b, int count, int siteParity,
                    uint8_t* __restrict ownPlane, uint8_t* __restrict g,
                    uint8_t* __restrict otherPlane) {
    for (int i = 0; i < count; ++i) {
        const bool site = (i & 1) == siteParity;
        ownPlane[i] = site ? own[i] : b[i];
        g[i] = site ? a[i] : own[i];
        otherPlane[i] = site ? b[i] : a[i];
    }
}

template <int PIX>
int RunVng(const uint8_t* src, uint32_t rows32, uint32_t cols32, uint8_t* dst, int tile) {
    if (tile < 0 || tile > 3) return 1;
    if (rows32 == 0 || cols32 == 0) return 0;
    if (rows32 < 2 || cols32 < 2 || rows32 > 0x7FFFFFFF || cols32 > 0x7FFFFFFF || src == nullptr ||
        dst == nullptr)
        return 1;
    const int cols = static_cast<int>(cols32);
    const int rows = static_cast<int>(rows32);
    const int evenRows = rows & ~1;
    const int evenCols = cols & ~1;
    const demosaic::TileLayout L = demosaic::LayoutOf(tile);
    demosaic::SampleRows sampleRows(src, 1, 0, cols);
    demosaic::RowPlanes planes(cols);
    // Interior: rows 4 to rows - 5 and columns 4 to cols - 5 of the even part; everything else
    // is block replication.
    const int first = 4;
    const int count = evenCols - 8;
    std::vector<uint8_t> estimates(2 * static_cast<size_t>(count > 0 ? count : 1));
    uint8_t* outA = estimates.data();
    uint8_t* outB = outA + (count > 0 ? count : 0);
    const size_t dstPitch = static_cast<size_t>(cols) * PIX;
    for (int r = 0; r < evenRows; ++r) {
        demosaic::BlockRow(sampleRows, L, r, evenCols, planes);
        if (r >= 4 && r <= evenRows - 5 && count > 0) {
            const uint8_t* s = sampleRows.Row(r);
            const bool redRow = (r & 1) == L.redRow;
            // Column parity of the colour site in this row; the other parity is green.
            const int siteCol = redRow ? L.redCol : L.blueCol;
            VngRowEstimates(s + first, cols, count, (first + siteCol + 1) & 1, outA, outB);
            // Green sites: the colour above and below, then the colour beside; colour sites:
            // green, then the diagonal colour. Red lies beside in a red row.
            uint8_t* ownPlane = redRow ? planes.r : planes.b;
            uint8_t* otherPlane = redRow ? planes.b : planes.r;
            PlaceEstimates(s + first, outA, outB, count, (first + siteCol) & 1, ownPlane + first,
                           planes.g + first, otherPlane + first);
        }
        demosaic::EmitRow(planes, dst + r * dstPitch, evenCols, PIX);
    }
    demosaic::ReplicateOddEdges(dst, rows, cols, PIX);
    return 0;
}

}  // namespace

int DemosaicVariableGradientsToBgr8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    int tileIndex) {
    return RunVng<3>(src, rows, cols, dst, tileIndex);
}

int DemosaicVariableGradientsToBgru8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                     int tileIndex) {
    return RunVng<4>(src, rows, cols, dst, tileIndex);
}

}  // namespace Korvex2
