// Block replication, edge-aware green and gradient-corrected linear demosaicing. Each kernel is
// instantiated per sample width, output width and tile so that the inner loops see constants
// and the compiler can keep them branch-free.
#include "library/imaging/DemosaicKernels.h"

#include <cstddef>
#include <cstring>

namespace Korvex2 {
namespace demosaic {

namespace {

constexpr TileLayout kLayouts[4] = {
    {0, 0, 1, 1, 1, 0},  // RGGB
    {0, 1, 1, 0, 0, 1},  // GRBG
    {1, 0, 0, 1, 0, 1},  // GBRG
    {1, 1, 0, 0, 1, 0},  // BGGR
};

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <int BPS>
inline int At(const uint8_t* row, int col) {
    return row[col * BPS];
}

template <int PIX>
inline void Put(uint8_t* dstRow, int col, int b, int g, int r) {
    uint8_t* p = dstRow + col * PIX;
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
}

// ---- block replication ----

template <int BPS, int PIX, int TILE>
void BlockCellsT(const uint8_t* src, int pitch, uint8_t* dst, int cellRowBegin, int cellRowEnd,
                 int cellColBegin, int cellColEnd) {
    constexpr TileLayout L = kLayouts[TILE];
    for (int cr = cellRowBegin; cr < cellRowEnd; ++cr) {
        const uint8_t* s0 = src + static_cast<size_t>(2 * cr) * pitch * BPS;
        const uint8_t* s1 = s0 + static_cast<size_t>(pitch) * BPS;
        uint8_t* d0 = dst + static_cast<size_t>(2 * cr) * pitch * PIX;
        uint8_t* d1 = d0 + static_cast<size_t>(pitch) * PIX;
        const uint8_t* redRow = L.redRow == 0 ? s0 : s1;
        const uint8_t* blueRow = L.blueRow == 0 ? s0 : s1;
        for (int cc = cellColBegin; cc < cellColEnd; ++cc) {
            const int c = 2 * cc;
            const int r = At<BPS>(redRow, c + L.redCol);
            const int b = At<BPS>(blueRow, c + L.blueCol);
            const int g1 = At<BPS>(s0, c + L.greenTopCol);
            const int g2 = At<BPS>(s1, c + L.greenBottomCol);
            const int gm = (g1 + g2) >> 1;
            // Top row: the green site keeps its own sample, the other site gets the mean.
            Put<PIX>(d0, c + L.greenTopCol, b, g1, r);
            Put<PIX>(d0, c + 1 - L.greenTopCol, b, gm, r);
            Put<PIX>(d1, c + L.greenBottomCol, b, g2, r);
            Put<PIX>(d1, c + 1 - L.greenBottomCol, b, gm, r);
        }
    }
}

template <int BPS, int PIX>
void BlockCellsTile(const uint8_t* src, int pitch, uint8_t* dst, int tile, int a, int b, int c,
                    int d) {
    switch (tile) {
        case 0:
            BlockCellsT<BPS, PIX, 0>(src, pitch, dst, a, b, c, d);
            break;
        case 1:
            BlockCellsT<BPS, PIX, 1>(src, pitch, dst, a, b, c, d);
            break;
        case 2:
            BlockCellsT<BPS, PIX, 2>(src, pitch, dst, a, b, c, d);
            break;
        default:
            BlockCellsT<BPS, PIX, 3>(src, pitch, dst, a, b, c, d);
            break;
    }
}

// ---- edge-aware green ----

// Red or blue of one row: every pixel takes the sample of its colour in the chosen source row,
// either from its own cell or from the nearest site at or left of it.
template <int BPS, int PIX>
void EdgeAwareColourRow(const uint8_t* srcRow, uint8_t* dstRow, int cols, int colourCol,
                        bool fromCell, int channel) {
    if (fromCell) {
        for (int c = 0; c < cols; c += 2) {
            const uint8_t v = static_cast<uint8_t>(At<BPS>(srcRow, c + colourCol));
            dstRow[c * PIX + channel] = v;
            dstRow[(c + 1) * PIX + channel] = v;
        }
    } else if (colourCol == 0) {
        for (int c = 0; c < cols; c += 2) {
            const uint8_t v = static_cast<uint8_t>(At<BPS>(srcRow, c));
            dstRow[c * PIX + channel] = v;
            dstRow[(c + 1) * PIX + channel] = v;
        }
    } else {
        // Column -1 does not exist: the first pixel takes column 1.
        dstRow[channel] = static_cast<uint8_t>(At<BPS>(srcRow, 1));
        dstRow[PIX + channel] = static_cast<uint8_t>(At<BPS>(srcRow, 1));
        for (int c = 2; c < cols; c += 2) {
            dstRow[c * PIX + channel] = static_cast<uint8_t>(At<BPS>(srcRow, c - 1));
            dstRow[(c + 1) * PIX + channel] = static_cast<uint8_t>(At<BPS>(srcRow, c + 1));
        }
    }
}

template <int BPS, int PIX>
void EdgeAwareT(const uint8_t* src, int pitch, uint8_t* dst, int rows, int cols, int tile) {
    const TileLayout L = kLayouts[tile];
    const size_t srcPitch = static_cast<size_t>(pitch) * BPS;
    const size_t dstPitch = static_cast<size_t>(pitch) * PIX;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        const int greenCol = (r & 1) == 0 ? L.greenTopCol : L.greenBottomCol;
        const int otherCol = 1 - greenCol;
        if (r == 0 || r == rows - 1) {
            for (int c = 0; c < cols; c += 2) {
                const uint8_t g = static_cast<uint8_t>(At<BPS>(s, c + greenCol));
                d[(c + greenCol) * PIX + 1] = g;
                d[(c + otherCol) * PIX + 1] = g;
            }
        } else {
            const uint8_t* up = s - srcPitch;
            const uint8_t* down = s + srcPitch;
            for (int c = 0; c < cols; c += 2) {
                const int x = c + otherCol;
                d[(c + greenCol) * PIX + 1] = static_cast<uint8_t>(At<BPS>(s, c + greenCol));
                // Memory-order neighbours: at the row ends they are the last sample of the row
                // above and the first of the row below.
                const int p = s[(x - 1) * BPS];
                const int q = s[(x + 1) * BPS];
                const int u = At<BPS>(up, x);
                const int v = At<BPS>(down, x);
                const int dh = p > q ? p - q : q - p;
                const int dv = u > v ? u - v : v - u;
                d[x * PIX + 1] = static_cast<uint8_t>(dh < dv ? (p + q) >> 1 : (u + v) >> 1);
            }
        }
        // Red (channel 2) and blue (channel 0).
        for (int colour = 0; colour < 2; ++colour) {
            const int pr = colour == 0 ? L.redRow : L.blueRow;
            const int pc = colour == 0 ? L.redCol : L.blueCol;
            const int channel = colour == 0 ? 2 : 0;
            const bool fromCell =
                r == 0 || (r == 1 && pr == 0 && pc == 1) || (r == rows - 1 && pr == 1 && pc == 1);
            int srcRow;
            if (fromCell) {
                srcRow = r - (r & 1) + pr;
            } else {
                srcRow = (r & 1) == pr ? r : r - 1;
            }
            EdgeAwareColourRow<BPS, PIX>(src + srcRow * srcPitch, d, cols, pc, fromCell, channel);
        }
    }
}

// ---- gradient-corrected linear ----

template <int BPS, int PIX, bool RED_ROW, int SITE_COL>
void GradientRowT(const uint8_t* s, size_t sp, uint8_t* d, int cols) {
    // s points at the row's first sample; sp is the row length in bytes of source.
    auto x = [s, sp](int c, int dr, int dc) -> int {
        return s[static_cast<ptrdiff_t>(dr) * static_cast<ptrdiff_t>(sp) + (c + dc) * BPS];
    };
    for (int c = 2; c < cols - 2; c += 2) {
        // Colour site (red in a red row, blue in a blue row).
        {
            const int cs = c + SITE_COL;
            const int c0 = x(cs, 0, 0);
            const int a1 = x(cs, -1, 0) + x(cs, 1, 0) + x(cs, 0, -1) + x(cs, 0, 1);
            const int a2 = x(cs, -2, 0) + x(cs, 2, 0) + x(cs, 0, -2) + x(cs, 0, 2);
            const int dg = x(cs, -1, -1) + x(cs, -1, 1) + x(cs, 1, -1) + x(cs, 1, 1);
            const int g = Clamp255((4 * c0 + 2 * a1 - a2) / 8);
            const int o = Clamp255(((3 * c0 + dg) >> 2) - ((3 * a2) >> 4));
            if (RED_ROW) {
                Put<PIX>(d, cs, o, g, c0);
            } else {
                Put<PIX>(d, cs, c0, g, o);
            }
        }
        // Green site: the row's colour lies left and right, the other colour above and below.
        {
            const int cs = c + 1 - SITE_COL;
            const int c0 = x(cs, 0, 0);
            const int dg = x(cs, -1, -1) + x(cs, -1, 1) + x(cs, 1, -1) + x(cs, 1, 1);
            const int h =
                Clamp255((((x(cs, -2, 0) + x(cs, 2, 0)) >> 1) + 5 * c0 +
                          4 * (x(cs, 0, -1) + x(cs, 0, 1)) - dg - x(cs, 0, -2) - x(cs, 0, 2)) /
                         8);
            const int v =
                Clamp255((((x(cs, 0, -2) + x(cs, 0, 2)) >> 1) + 5 * c0 +
                          4 * (x(cs, -1, 0) + x(cs, 1, 0)) - dg - x(cs, -2, 0) - x(cs, 2, 0)) /
                         8);
            if (RED_ROW) {
                Put<PIX>(d, cs, v, c0, h);
            } else {
                Put<PIX>(d, cs, h, c0, v);
            }
        }
    }
}

template <int BPS, int PIX>
void GradientLinearT(const uint8_t* src, uint8_t* dst, int rows, int cols, int tile) {
    const TileLayout L = kLayouts[tile];
    const int cellRows = rows / 2;
    const int cellCols = cols / 2;
    // Border cells by block replication: two cell rows, then one cell column at each side.
    BlockCellsTile<BPS, PIX>(src, cols, dst, tile, 0, 1, 0, cellCols);
    if (cellRows > 1) {
        BlockCellsTile<BPS, PIX>(src, cols, dst, tile, cellRows - 1, cellRows, 0, cellCols);
    }
    if (cellRows > 2) {
        BlockCellsTile<BPS, PIX>(src, cols, dst, tile, 1, cellRows - 1, 0, 1);
        if (cellCols > 1) {
            BlockCellsTile<BPS, PIX>(src, cols, dst, tile, 1, cellRows - 1, cellCols - 1, cellCols);
        }
    }
    if (cellRows <= 2 || cellCols <= 2) {
        return;
    }
    const size_t sp = static_cast<size_t>(cols) * BPS;
    const size_t dp = static_cast<size_t>(cols) * PIX;
    for (int r = 2; r < rows - 2; ++r) {
        const uint8_t* s = src + r * sp;
        uint8_t* d = dst + r * dp;
        const int parity = r & 1;
        if (parity == L.redRow) {
            if (L.redCol == 0) {
                GradientRowT<BPS, PIX, true, 0>(s, sp, d, cols);
            } else {
                GradientRowT<BPS, PIX, true, 1>(s, sp, d, cols);
            }
        } else if (L.blueCol == 0) {
            GradientRowT<BPS, PIX, false, 0>(s, sp, d, cols);
        } else {
            GradientRowT<BPS, PIX, false, 1>(s, sp, d, cols);
        }
    }
}

template <int PIX>
int RunBlock(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst, int tile) {
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (rows < 2 || cols < 2 || src == nullptr || dst == nullptr || (bps != 1 && bps != 2))
        return 1;
    if (bps == 1) {
        BlockCellsTile<1, PIX>(src + off, cols, dst, tile, 0, rows / 2, 0, cols / 2);
    } else {
        BlockCellsTile<2, PIX>(src + off, cols, dst, tile, 0, rows / 2, 0, cols / 2);
    }
    ReplicateOddEdges(dst, rows, cols, PIX);
    return 0;
}

template <int PIX>
int RunEdgeAware(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst, int tile) {
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (rows < 2 || cols < 2 || src == nullptr || dst == nullptr || (bps != 1 && bps != 2))
        return 1;
    const int evenRows = rows & ~1;
    const int evenCols = cols & ~1;
    // The even part is addressed with the image's own row length, so memory-order neighbours
    // stay the image's own samples.
    if (cols == evenCols) {
        if (bps == 1) {
            EdgeAwareT<1, PIX>(src + off, cols, dst, evenRows, evenCols, tile);
        } else {
            EdgeAwareT<2, PIX>(src + off, cols, dst, evenRows, evenCols, tile);
        }
    } else if (bps == 1) {
        EdgeAwareT<1, PIX>(src + off, cols, dst, evenRows, evenCols, tile);
    } else {
        EdgeAwareT<2, PIX>(src + off, cols, dst, evenRows, evenCols, tile);
    }
    ReplicateOddEdges(dst, rows, cols, PIX);
    return 0;
}

template <int PIX>
int RunGradientLinear(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                      int tile) {
    if ((rows & 1) != 0 || (cols & 1) != 0) return 1;
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (src == nullptr || dst == nullptr || (bps != 1 && bps != 2)) return 1;
    if (bps == 1) {
        GradientLinearT<1, PIX>(src + off, dst, rows, cols, tile);
    } else {
        GradientLinearT<2, PIX>(src + off, dst, rows, cols, tile);
    }
    return 0;
}

}  // namespace

TileLayout LayoutOf(int tileIndex) { return kLayouts[tileIndex & 3]; }

void ReplicateOddEdges(uint8_t* dst, int rows, int cols, int pixelBytes) {
    const size_t pitch = static_cast<size_t>(cols) * pixelBytes;
    if ((cols & 1) != 0 && cols >= 2) {
        for (int r = 0; r < (rows & ~1); ++r) {
            uint8_t* last = dst + r * pitch + static_cast<size_t>(cols - 1) * pixelBytes;
            std::memcpy(last, last - pixelBytes, 3);
        }
    }
    if ((rows & 1) != 0 && rows >= 2) {
        const uint8_t* from = dst + static_cast<size_t>(rows - 2) * pitch;
        uint8_t* to = dst + static_cast<size_t>(rows - 1) * pitch;
        for (int c = 0; c < cols; ++c) {
            std::memcpy(to + static_cast<size_t>(c) * pixelBytes,
                        from + static_cast<size_t>(c) * pixelBytes, 3);
        }
    }
}

void BlockCells(const uint8_t* src, int bytesPerSample, int pitch, uint8_t* dst, int pixelBytes,
                int tileIndex, int cellRowBegin, int cellRowEnd, int cellColBegin, int cellColEnd) {
    if (bytesPerSample == 1) {
        if (pixelBytes == 3) {
            BlockCellsTile<1, 3>(src, pitch, dst, tileIndex, cellRowBegin, cellRowEnd, cellColBegin,
                                 cellColEnd);
        } else {
            BlockCellsTile<1, 4>(src, pitch, dst, tileIndex, cellRowBegin, cellRowEnd, cellColBegin,
                                 cellColEnd);
        }
    } else if (pixelBytes == 3) {
        BlockCellsTile<2, 3>(src, pitch, dst, tileIndex, cellRowBegin, cellRowEnd, cellColBegin,
                             cellColEnd);
    } else {
        BlockCellsTile<2, 4>(src, pitch, dst, tileIndex, cellRowBegin, cellRowEnd, cellColBegin,
                             cellColEnd);
    }
}

}  // namespace demosaic

using namespace demosaic;

int DemosaicBlockToBgr(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                       int tile) {
    return RunBlock<3>(src, bps, off, rows, cols, dst, tile);
}
int DemosaicBlockToBgru(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                        int tile) {
    return RunBlock<4>(src, bps, off, rows, cols, dst, tile);
}
int DemosaicEdgeAwareToBgr(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                           int tile) {
    return RunEdgeAware<3>(src, bps, off, rows, cols, dst, tile);
}
int DemosaicEdgeAwareToBgru(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                            int tile) {
    return RunEdgeAware<4>(src, bps, off, rows, cols, dst, tile);
}
int DemosaicGradientLinearToBgr(const uint8_t* src, int bps, int off, int rows, int cols,
                                uint8_t* dst, int tile) {
    return RunGradientLinear<3>(src, bps, off, rows, cols, dst, tile);
}
int DemosaicGradientLinearToBgru(const uint8_t* src, int bps, int off, int rows, int cols,
                                 uint8_t* dst, int tile) {
    return RunGradientLinear<4>(src, bps, off, rows, cols, dst, tile);
}

int DemosaicBlockToBgr8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicBlockToBgr(s, 1, 0, r, c, d, t);
}
int DemosaicBlockToBgr16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicBlockToBgr(s, 2, 1, r, c, d, t);
}
int DemosaicBlockToBgru8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicBlockToBgru(s, 1, 0, r, c, d, t);
}
int DemosaicBlockToBgru16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicBlockToBgru(s, 2, 1, r, c, d, t);
}
int DemosaicEdgeAwareToBgr8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicEdgeAwareToBgr(s, 1, 0, r, c, d, t);
}
int DemosaicEdgeAwareToBgr16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicEdgeAwareToBgr(s, 2, 1, r, c, d, t);
}
int DemosaicEdgeAwareToBgru8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicEdgeAwareToBgru(s, 1, 0, r, c, d, t);
}
int DemosaicEdgeAwareToBgru16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicEdgeAwareToBgru(s, 2, 1, r, c, d, t);
}
int DemosaicGradientLinearToBgr8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicGradientLinearToBgr(s, 1, 0, r, c, d, t);
}
int DemosaicGradientLinearToBgr16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicGradientLinearToBgr(s, 2, 1, r, c, d, t);
}
int DemosaicGradientLinearToBgru8(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicGradientLinearToBgru(s, 1, 0, r, c, d, t);
}
int DemosaicGradientLinearToBgru16(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicGradientLinearToBgru(s, 2, 1, r, c, d, t);
}

}  // namespace Korvex2
