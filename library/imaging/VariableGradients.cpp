// Variable-number-of-gradients demosaicing: gradients, threshold, weighted colour differences,
// all in 32-bit integer arithmetic so every build gives the same bytes.
#include "library/imaging/VariableGradients.h"

#include <cstddef>

#include "library/imaging/DemosaicKernels.h"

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

inline void SwapOuter(uint8_t* p) {
    const uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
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
    const int cellRows = evenRows / 2;
    const int cellCols = evenCols / 2;
    // Border: the first and last two cell rows, and two cell columns at each side between them.
    const int top = cellRows < 2 ? cellRows : 2;
    demosaic::BlockCells(src, 1, cols, dst, PIX, tile, 0, top, 0, cellCols);
    const int bottom = cellRows - 2 > top ? cellRows - 2 : top;
    demosaic::BlockCells(src, 1, cols, dst, PIX, tile, bottom, cellRows, 0, cellCols);
    if (bottom > top) {
        const int left = cellCols < 2 ? cellCols : 2;
        const int right = cellCols - 2 > left ? cellCols - 2 : left;
        demosaic::BlockCells(src, 1, cols, dst, PIX, tile, top, bottom, 0, left);
        demosaic::BlockCells(src, 1, cols, dst, PIX, tile, top, bottom, right, cellCols);
        const demosaic::TileLayout L = demosaic::LayoutOf(tile);
        for (int r = 2 * top; r < 2 * bottom; ++r) {
            const uint8_t* s = src + static_cast<size_t>(r) * cols;
            uint8_t* d = dst + static_cast<size_t>(r) * cols * PIX;
            const int parity = r & 1;
            const bool redRow = parity == L.redRow;
            // Column parity of the colour site in this row; the other parity is green.
            const int siteCol = redRow ? L.redCol : L.blueCol;
            for (int c = 2 * left; c < 2 * right; ++c) {
                uint8_t* out = d + static_cast<size_t>(c) * PIX;
                if ((c & 1) == siteCol) {
                    VngEstimateAtRed(s + c, cols, out);
                    if (!redRow) SwapOuter(out);
                } else {
                    VngEstimateAtGreen(s + c, cols, out);
                    if (redRow) SwapOuter(out);
                }
            }
        }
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
