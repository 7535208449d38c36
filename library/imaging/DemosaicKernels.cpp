// Block replication, edge-aware green and gradient-corrected linear demosaicing. Each kernel is
// instantiated per sample width, output width and tile so that the inner loops see constants
// and the compiler can keep them branch-free.
#include "library/imaging/DemosaicKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "library/imaging/ChannelShuffle.h"
#include "library/imaging/ChannelShuffleWide.h"
#include "library/imaging/DemosaicRows.h"
#include "library/imaging/VectorClones.h"

namespace Korvex2 {
namespace demosaic {

namespace {

// One entry per tile index 0..3, giving where red, blue and the two greens sit in each 2x2 cell.
// The labels name the pattern read left to right, top row then bottom, so RGGB has red top-left
// and blue bottom-right.
constexpr TileLayout kLayouts[4] = {
    {0, 0, 1, 1, 1, 0},  // RGGB
    {0, 1, 1, 0, 0, 1},  // GRBG
    {1, 0, 0, 1, 0, 1},  // GBRG
    {1, 1, 0, 0, 1, 0},  // BGGR
};

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Reads the first byte of sample col when samples are BPS bytes wide; the other byte of a two-byte
// sample is never read.
template <int BPS>
inline int At(const uint8_t* row, int col) {
    return row[col * BPS];
}

// Writes B, G, R to the first three bytes of pixel col; a fourth byte of four-byte pixels is left
// as it was.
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
    // A compile-time layout lets every tile offset below fold into a constant.
    constexpr TileLayout L = kLayouts[TILE];
    for (int cr = cellRowBegin; cr < cellRowEnd; ++cr) {
        // pitch counts samples, so a source row spans pitch * BPS bytes and a destination row
        // pitch * PIX bytes; cell row cr covers image rows 2cr and 2cr + 1. The size_t cast keeps
        // the products from overflowing int on large images.
        const uint8_t* s0 = src + static_cast<size_t>(2 * cr) * pitch * BPS;
        const uint8_t* s1 = s0 + static_cast<size_t>(pitch) * BPS;
        uint8_t* d0 = dst + static_cast<size_t>(2 * cr) * pitch * PIX;
        uint8_t* d1 = d0 + static_cast<size_t>(pitch) * PIX;
        const uint8_t* redRow = L.redRow == 0 ? s0 : s1;
        const uint8_t* blueRow = L.blueRow == 0 ? s0 : s1;
        // All four pixels of a cell share that cell's one red and one blue sample.
        for (int cc = cellColBegin; cc < cellColEnd; ++cc) {
            const int c = 2 * cc;
            const int r = At<BPS>(redRow, c + L.redCol);
            const int b = At<BPS>(blueRow, c + L.blueCol);
            const int g1 = At<BPS>(s0, c + L.greenTopCol);
            const int g2 = At<BPS>(s1, c + L.greenBottomCol);
            // Floor of the mean: g1 = 10, g2 = 13 gives 11.
            const int gm = (g1 + g2) >> 1;
            // Top row: the green site keeps its own sample, the other site gets the mean.
            Put<PIX>(d0, c + L.greenTopCol, b, g1, r);
            // c + 1 - greenTopCol is the top row's non-green column: 1 when green is at column 0,
            // and 0 when it is at column 1.
            Put<PIX>(d0, c + 1 - L.greenTopCol, b, gm, r);
            Put<PIX>(d1, c + L.greenBottomCol, b, g2, r);
            Put<PIX>(d1, c + 1 - L.greenBottomCol, b, gm, r);
        }
    }
}

template <int BPS, int PIX>
void BlockCellsTile(const uint8_t* src, int pitch, uint8_t* dst, int tile, int a, int b, int c,
                    int d) {
    // Turns the run-time tile into a template argument; any value other than 0, 1 or 2 takes entry
    // 3.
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

// Green of an interior row over columns [xBegin, xEnd): at colour sites the mean of the
// neighbour pair (left-right or above-below) with the smaller difference, a tie taking the
// vertical pair; green sites keep their sample. All in 8-bit lanes.
KX2_VECTOR_CLONES
void EdgeAwareGreenColumns(const uint8_t* __restrict up, const uint8_t* __restrict own,
                           const uint8_t* __restrict down, int greenCol, int xBegin, int xEnd,
                           uint8_t* __restrict g) {
    // Reads own[x - 1] and own[x + 1], so x must stay within [1, cols - 1); the caller passes [2,
    // cols - 2). max - min gives the absolute difference without leaving unsigned 8 bits. Example:
    // p = 100, q = 110, u = 50, v = 200 gives dh = 10 < dv = 150, so a colour site takes the
    // horizontal mean, 105.
    for (int x = xBegin; x < xEnd; ++x) {
        const uint8_t p = own[x - 1], q = own[x + 1], u = up[x], v = down[x], c = own[x];
        const uint8_t dh = static_cast<uint8_t>(std::max(p, q) - std::min(p, q));
        const uint8_t dv = static_cast<uint8_t>(std::max(u, v) - std::min(u, v));
        // floor((a + b) / 2) without leaving 8 bits.
        const uint8_t mh = static_cast<uint8_t>((p & q) + ((p ^ q) >> 1));
        const uint8_t mv = static_cast<uint8_t>((u & v) + ((u ^ v) >> 1));
        // All ones when the horizontal pair wins and zero otherwise, so the choice is a mask and
        // the loop has no branch.
        const uint8_t horizontal = static_cast<uint8_t>(-static_cast<int>(dh < dv));
        const uint8_t interpolated = static_cast<uint8_t>((mh & horizontal) | (mv & ~horizontal));
        // Cells are two columns wide, so x & 1 is the column inside the cell; keep is all ones at
        // the row's green column.
        const uint8_t keep = static_cast<uint8_t>(-static_cast<int>((x & 1) == greenCol));
        g[x] = static_cast<uint8_t>((c & keep) | (interpolated & ~keep));
    }
}

// Red or blue of one row from the chosen source row: from the pixel's own cell, or from the
// nearest site at or left of it (column -1 reads column 1).
KX2_VECTOR_CLONES
void EdgeAwareColourRow(const uint8_t* __restrict src, int cols, int colourCol, bool fromCell,
                        uint8_t* __restrict plane) {
    // An odd last column is not covered: only cols / 2 whole cells are written.
    const int cells = cols / 2;
    // With the colour at column 0, the cell's own sample is also the nearest site at or left of
    // both its pixels, so both cases copy per cell.
    if (fromCell || colourCol == 0) {
        for (int k = 0; k < cells; ++k) {
            const uint8_t v = src[2 * k + colourCol];
            plane[2 * k] = v;
            plane[2 * k + 1] = v;
        }
        return;
    }
    plane[0] = src[1];
    plane[1] = src[1];
    // The site sits at odd columns here: pixel 2k takes the site of the cell to its left, at 2k -
    // 1, and pixel 2k + 1 its own, at 2k + 1. Example: plane[4] = src[3] and plane[5] = src[5].
    for (int k = 1; k < cells; ++k) {
        plane[2 * k] = src[2 * k - 1];
        plane[2 * k + 1] = src[2 * k + 1];
    }
}

void EdgeAwareRow(SampleRows& rows, const TileLayout& L, int r, int rowCount, int cols,
                  RowPlanes& planes) {
    const uint8_t* own = rows.Row(r);
    // Rows alternate between the top and bottom row of a cell, so row parity picks which green
    // column applies.
    const int greenCol = (r & 1) == 0 ? L.greenTopCol : L.greenBottomCol;
    const int cells = cols / 2;
    // The first and last rows lack a row on one side, so each cell's green sample is copied to
    // both its pixels.
    if (r == 0 || r == rowCount - 1) {
        for (int k = 0; k < cells; ++k) {
            const uint8_t v = own[2 * k + greenCol];
            planes.g[2 * k] = v;
            planes.g[2 * k + 1] = v;
        }
    } else {
        const uint8_t* up = rows.Row(r - 1);
        const uint8_t* down = rows.Row(r + 1);
        // The first and last cells reach across the row ends in memory order.
        const long base = static_cast<long>(r) * rows.Pitch();
        // The two end cells run in scalar code, with ties going to the vertical pair as in the
        // vector body; x is the cell's non-green column.
        for (int k : {0, cells - 1}) {
            const int x = 2 * k + 1 - greenCol;
            const int p = rows.At(base + x - 1), q = rows.At(base + x + 1);
            const int u = up[x], v = down[x];
            const int dh = p > q ? p - q : q - p;
            const int dv = u > v ? u - v : v - u;
            planes.g[2 * k + greenCol] = own[2 * k + greenCol];
            // (p + q) >> 1 on ints equals the 8-bit floor mean of the vector body, so both paths
            // give the same bytes.
            planes.g[x] = static_cast<uint8_t>(dh < dv ? (p + q) >> 1 : (u + v) >> 1);
        }
        // Columns 2 .. cols - 3 lie between the two end cells; with two cells or fewer there are
        // none.
        if (cells > 2) {
            InWholeVectors(2, cols - 2, kVectorPixels, [&](int b, int e) {
                EdgeAwareGreenColumns(up, own, down, greenCol, b, e, planes.g);
            });
        }
    }
    for (int colour = 0; colour < 2; ++colour) {
        const int pr = colour == 0 ? L.redRow : L.blueRow;
        const int pc = colour == 0 ? L.redCol : L.blueCol;
        // The colour comes from the pixel's own cell on row 0, on row 1 when the colour sits
        // top-right, and on the last row when it sits bottom-right. Otherwise it comes from the
        // nearest colour row at or above r and the nearest site at or left of the pixel.
        const bool fromCell =
            r == 0 || (r == 1 && pr == 0 && pc == 1) || (r == rowCount - 1 && pr == 1 && pc == 1);
        // Example with the colour on the cell's bottom row (pr = 1): the even row r = 4 reads row
        // 3, while the fromCell row r = 0 reads row 1.
        const int srcRow = fromCell ? r - (r & 1) + pr : ((r & 1) == pr ? r : r - 1);
        EdgeAwareColourRow(rows.Row(srcRow), cols, pc, fromCell, colour == 0 ? planes.r : planes.b);
    }
}

// ---- gradient-corrected linear ----

inline int Div8(int v) { return v / 8; }  // rounds toward zero

// The interior of a row in half-resolution column planes (as the variable-gradients rows): for
// half index j the pixel's own column is c[j], the columns two away c[j - 1] and c[j + 1] and
// the columns beside it sm[j] (left) and sp[j] (right), for rows -2..2. Each pass computes one
// site kind only. Every intermediate fits in 16 bits (at most 3570, at least -1530).
struct Halves {
    // Index k is row r - 2 + k, so c[2] is the pixel's own row.
    const uint8_t* c[5];
    const uint8_t* sm[5];
    const uint8_t* sp[5];
};

template <bool SITE>
__attribute__((always_inline)) inline void GradientLinearHalfBody(const Halves& h, int begin,
                                                                  int end,
                                                                  uint8_t* __restrict ownOut,
                                                                  uint8_t* __restrict greenOut,
                                                                  uint8_t* __restrict otherOut) {
    using i16 = int16_t;
    auto clamp = [](i16 v) -> uint8_t {
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    // An arithmetic shift rounds down, so 7 is added to negative values first to round toward zero
    // like Div8. Example: -9 becomes -2 >> 3 = -1, and 9 >> 3 = 1.
    auto div8 = [](i16 v) -> i16 { return static_cast<i16>((v + ((v >> 15) & 7)) >> 3); };
    const uint8_t* __restrict cM2 = h.c[0];
    const uint8_t* __restrict cM1 = h.c[1];
    const uint8_t* __restrict c00 = h.c[2];
    const uint8_t* __restrict cP1 = h.c[3];
    const uint8_t* __restrict cP2 = h.c[4];
    const uint8_t* __restrict lM1 = h.sm[1];
    const uint8_t* __restrict l00 = h.sm[2];
    const uint8_t* __restrict lP1 = h.sm[3];
    const uint8_t* __restrict rM1 = h.sp[1];
    const uint8_t* __restrict r00 = h.sp[2];
    const uint8_t* __restrict rP1 = h.sp[3];
    for (int j = begin; j < end; ++j) {
        const i16 c0 = c00[j];
        const i16 n1 = cM1[j], s1 = cP1[j], w1 = l00[j], e1 = r00[j];
        const i16 n2 = cM2[j], s2 = cP2[j], w2 = c00[j - 1], e2 = c00[j + 1];
        // d sums the four diagonal neighbours, the beside-columns of the rows above and below.
        const i16 d = static_cast<i16>(lM1[j] + rM1[j] + lP1[j] + rP1[j]);
        // A red or blue site: own keeps the sample, green is (4 c0 + 2 a1 - a2) / 8, and the other
        // colour is (3 c0 + d) / 4 - 3 a2 / 16. On a flat field of 100, both give 100: (400 + 800
        // - 400) / 8, and 175 - 75.
        if (SITE) {
            const i16 a1 = static_cast<i16>(n1 + s1 + w1 + e1);
            const i16 a2 = static_cast<i16>(n2 + s2 + w2 + e2);
            ownOut[j] = static_cast<uint8_t>(c0);
            greenOut[j] = clamp(div8(static_cast<i16>(4 * c0 + 2 * a1 - a2)));
            otherOut[j] = clamp(static_cast<i16>(static_cast<i16>((3 * c0 + d) >> 2) -
                                                 static_cast<i16>((3 * a2) >> 4)));
        } else {
            // A green site: the row's own colour is weighted toward the left and right neighbours
            // w1 and e1, and the other colour toward the ones above and below. On a flat field of
            // 100: (50 + 500 + 800 - 400 - 200) / 8 rounds to 93 here only if the halves differ;
            // with all 100 it is (100 + 500 + 800 - 400 - 200) / 8 = 100.
            ownOut[j] = clamp(div8(static_cast<i16>(static_cast<i16>((n2 + s2) >> 1) + 5 * c0 +
                                                    4 * (w1 + e1) - d - w2 - e2)));
            greenOut[j] = static_cast<uint8_t>(c0);
            otherOut[j] = clamp(div8(static_cast<i16>(static_cast<i16>((w2 + e2) >> 1) + 5 * c0 +
                                                      4 * (n1 + s1) - d - n2 - s2)));
        }
    }
}

// The same body is compiled as separate functions so that GradientLinearHalf can choose the narrow
// or the wide build at run time.
KX2_VECTOR_CLONES
void GradientLinearSiteNarrow(const Halves& h, int b, int e, uint8_t* o, uint8_t* g, uint8_t* t) {
    GradientLinearHalfBody<true>(h, b, e, o, g, t);
}
KX2_VECTOR_CLONES
void GradientLinearGreenNarrow(const Halves& h, int b, int e, uint8_t* o, uint8_t* g, uint8_t* t) {
    GradientLinearHalfBody<false>(h, b, e, o, g, t);
}
#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void GradientLinearSiteWide(const Halves& h, int b, int e, uint8_t* o, uint8_t* g, uint8_t* t) {
    GradientLinearHalfBody<true>(h, b, e, o, g, t);
}
KX2_WIDE_VECTOR_TARGET
void GradientLinearGreenWide(const Halves& h, int b, int e, uint8_t* o, uint8_t* g, uint8_t* t) {
    GradientLinearHalfBody<false>(h, b, e, o, g, t);
}
#endif

#ifdef KX2_HAVE_WIDE_VECTORS
// The same body over explicit 32-lane vectors of 16 bits, one 512-bit register per value (left
// to the compiler the loop runs on narrower vectors with scalar byte gathering). Same
// operations, so the same bytes.
using GclLanes = int16_t __attribute__((vector_size(64)));
constexpr int kGclLanes = 32;

// Loads 32 bytes, widened to 32 zero-extended lanes of 16 bits.
KX2_WIDE_VECTOR_TARGET inline GclLanes LoadHalf(const uint8_t* p) {
    return reinterpret_cast<GclLanes>(_mm512_maskz_cvtepu8_epi16(
        0xFFFFFFFFu, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

// Clamped to 0..255 and stored as 32 bytes.
KX2_WIDE_VECTOR_TARGET inline void StoreClamped(uint8_t* p, GclLanes v) {
    // packus saturates each lane to 0..255, which is the clamp, but packs within each 128-bit lane
    // beside the zero register, so lane l holds its 8 result bytes and then 8 zeros. The qword
    // permute gathers the four result quarters, in order, into the low 256 bits, and only those 32
    // bytes are stored.
    const __m512i bytes = _mm512_packus_epi16(reinterpret_cast<__m512i>(v), _mm512_setzero_si512());
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    _mm512_mask_storeu_epi8(p, 0xFFFFFFFFu, _mm512_maskz_permutexvar_epi64(0xFF, order, bytes));
}

KX2_WIDE_VECTOR_TARGET inline GclLanes Div8Lanes(GclLanes v) { return (v + ((v >> 15) & 7)) >> 3; }

struct GclOut {
    GclLanes own, green, other;  // not yet clamped
};

// 32 half indices from j of one site kind.
template <bool SITE>
KX2_WIDE_VECTOR_TARGET inline GclOut GradientLinear32(const Halves& h, int j) {
    using V = GclLanes;
    const V c0 = LoadHalf(h.c[2] + j);
    const V n1 = LoadHalf(h.c[1] + j), s1 = LoadHalf(h.c[3] + j);
    const V w1 = LoadHalf(h.sm[2] + j), e1 = LoadHalf(h.sp[2] + j);
    const V n2 = LoadHalf(h.c[0] + j), s2 = LoadHalf(h.c[4] + j);
    const V w2 = LoadHalf(h.c[2] + j - 1), e2 = LoadHalf(h.c[2] + j + 1);
    const V d = LoadHalf(h.sm[1] + j) + LoadHalf(h.sp[1] + j) + LoadHalf(h.sm[3] + j) +
                LoadHalf(h.sp[3] + j);
    if (SITE) {
        const V a1 = n1 + s1 + w1 + e1;
        const V a2 = n2 + s2 + w2 + e2;
        // Vector >> on signed lanes is arithmetic, as in the scalar body, so both give the same
        // bytes.
        return {c0, Div8Lanes(4 * c0 + 2 * a1 - a2), ((3 * c0 + d) >> 2) - ((3 * a2) >> 4)};
    }
    return {Div8Lanes(((n2 + s2) >> 1) + 5 * c0 + 4 * (w1 + e1) - d - w2 - e2), c0,
            Div8Lanes(((w2 + e2) >> 1) + 5 * c0 + 4 * (n1 + s1) - d - n2 - s2)};
}

// Half indices [begin, end), at least kGclLanes of them: whole vectors, the last one overlapping
// the end.
template <bool SITE>
KX2_WIDE_VECTOR_TARGET void GradientLinearHalfLanes(const Halves& h, int begin, int end,
                                                    uint8_t* ownOut, uint8_t* greenOut,
                                                    uint8_t* otherOut) {
    // The last vector is moved back to finish at end and recomputes some indices with the same
    // values. Example: begin 1, end 70 runs j = 1, 33, then 38 instead of 65. This needs end -
    // begin >= 32, or j would drop below begin.
    for (int j = begin;; j += kGclLanes) {
        if (j + kGclLanes > end) j = end - kGclLanes;
        const GclOut out = GradientLinear32<SITE>(h, j);
        StoreClamped(ownOut + j, out.own);
        StoreClamped(greenOut + j, out.green);
        StoreClamped(otherOut + j, out.other);
        if (j + kGclLanes >= end) break;
    }
}

#ifdef KX2_HAVE_VBMI_SHUFFLE
// Both column parities of 64 pixels computed, merged and interleaved straight into three- or
// four-byte pixels, so the row's stores overlap its arithmetic instead of following it.
#define KX2_WIDE_VBMI_TARGET                                                  \
    __attribute__((                                                           \
        target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,prefer-vector-" \
               "width=512")))

// Byte i of a merged register: even-column value i / 2 for even i, odd-column otherwise, of the
// 128-bit-lane-wise pack of the two.
struct PackedMergePicks {
    alignas(64) uint8_t index[64];
    constexpr PackedMergePicks() : index{} {
        for (int i = 0; i < 64; ++i) {
            const int k = i / 2;
            // The pack leaves, in each 128-bit lane L, the even values 8L..8L + 7 followed by the
            // odd ones. Pixel i is then the even or odd value i / 2, by i's parity. Example: i =
            // 19 picks byte 16 * 1 + 8 + 1 = 25, odd value 9, which is column 19.
            index[i] = static_cast<uint8_t>(16 * (k / 8) + 8 * (i % 2) + k % 8);
        }
    }
};
constexpr PackedMergePicks kPackedMergePicks{};

KX2_WIDE_VBMI_TARGET inline __m512i MergeClamped(GclLanes even, GclLanes odd, __m512i index) {
    const __m512i packed =
        _mm512_packus_epi16(reinterpret_cast<__m512i>(even), reinterpret_cast<__m512i>(odd));
    // All mask bits are set, so every byte is a permuted one.
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, packed);
}

// 64 pixels from B, G, R registers: three bytes each, or four with the fourth 255 (kOpaque) or
// left as it is.
template <int PIX, bool kOpaque>
KX2_WIDE_VBMI_TARGET inline void EmitPixels64(__m512i b, __m512i g, __m512i r, uint8_t* dst) {
    if (PIX == 3) {
        shuffle::Interleave64(b, g, r, dst);
        return;
    }
    // kOpaque writes the broadcast 255 as the fourth byte; otherwise the masked store leaves each
    // fourth byte as it was.
    shuffle::Interleave64x4<!kOpaque>(b, g, r, _mm512_set1_epi8(static_cast<char>(255)), dst);
}

// Columns [2, cols - 2) of interior row r, cols - 4 >= 64, straight into the row's pixels.
template <int PIX, bool kOpaque, bool kSiteEven>
KX2_WIDE_VBMI_TARGET void GradientLinearPixels(const Halves& even, const Halves& odd, int cols,
                                               bool redRow, uint8_t* dst, size_t nextRow) {
    const __m512i index = _mm512_load_si512(kPackedMergePicks.index);
    // Half indices 1 .. cols / 2 - 2 are columns 2 .. cols - 3. Each pass covers 32 half indices,
    // 64 pixels, with the last one overlapped as in GradientLinearHalfLanes; cols - 4 >= 64 gives
    // the 32 indices that needs.
    const int begin = 1, end = cols / 2 - 1;  // half indices
    for (int j = begin;; j += kGclLanes) {
        if (j + kGclLanes > end) j = end - kGclLanes;
        const GclOut e = GradientLinear32<kSiteEven>(even, j);
        // In every row, one column parity holds the colour sites and the other holds green, so the
        // odd columns take the opposite site kind.
        const GclOut o = GradientLinear32<!kSiteEven>(odd, j);
        const __m512i own = MergeClamped(e.own, o.own, index);
        const __m512i green = MergeClamped(e.green, o.green, index);
        const __m512i other = MergeClamped(e.other, o.other, index);
        uint8_t* p = dst + PIX * (2 * j);
        // Prefetches the same pixels one row further on, nextRow bytes ahead.
        shuffle::PrefetchForWrite(p + nextRow, 64 * PIX);
        // own is the row's colour, and on a red row it is red, which goes last in B, G, R order.
        if (redRow) {
            EmitPixels64<PIX, kOpaque>(other, green, own, p);
        } else {
            EmitPixels64<PIX, kOpaque>(own, green, other, p);
        }
        if (j + kGclLanes >= end) break;
    }
}
#endif
#endif

void GradientLinearHalf(bool site, const Halves& h, int begin, int end, uint8_t* o, uint8_t* g,
                        uint8_t* t) {
#ifdef KX2_HAVE_WIDE_VECTORS
    // The whole-lane path needs at least 32 half indices, as the overlap rule of
    // GradientLinearHalfLanes requires.
    if (HasWideVectors() && end - begin >= kGclLanes) {
        return site ? GradientLinearHalfLanes<true>(h, begin, end, o, g, t)
                    : GradientLinearHalfLanes<false>(h, begin, end, o, g, t);
    }
#endif
    InWholeVectors(begin, end, kVectorPixels, [&](int b, int e) {
#ifdef KX2_HAVE_WIDE_VECTORS
        if (HasWideVectors()) {
            return site ? GradientLinearSiteWide(h, b, e, o, g, t)
                        : GradientLinearGreenWide(h, b, e, o, g, t);
        }
#endif
        site ? GradientLinearSiteNarrow(h, b, e, o, g, t)
             : GradientLinearGreenNarrow(h, b, e, o, g, t);
    });
}

KX2_VECTOR_CLONES
void MergeColumns(const uint8_t* __restrict even, const uint8_t* __restrict odd, int begin, int end,
                  uint8_t* __restrict plane) {
    for (int j = begin; j < end; ++j) {
        plane[2 * j] = even[j];
        plane[2 * j + 1] = odd[j];
    }
}

// Scratch of the half planes: source rows split into even and odd columns, each split once and
// kept while the five rows around an output row need it, and the three outputs of each parity.
class GradientLinearScratch {
  public:
    // Eight ring slots of two half planes each, plus the six output planes, all half bytes long.
    explicit GradientLinearScratch(int half)
        : half_(half), bytes_((2 * kRing + 6) * static_cast<size_t>(half)) {
        // -1 matches no row, so the first Split into any slot always splits.
        for (int& tag : tags_) tag = -1;
    }
    // Source row r split into its even (parity 0) and odd columns.
    const uint8_t* Split(SampleRows& rows, int r, int parity) {
        // Row r lives in slot r & 7 and is split only when the slot holds another row. One output
        // row needs rows r - 2 .. r + 2, five slots, so moving to r + 1 splits only row r + 3 and
        // leaves the other four in place.
        const int slot = r & (kRing - 1);
        uint8_t* even = Plane(2 * slot);
        if (tags_[slot] != r) {
            shuffle::SplitPairs(rows.Row(r), even, even + half_, half_);
            tags_[slot] = r;
        }
        return even + parity * half_;
    }
    // The five split rows around row r as seen from its even and from its odd columns: each
    // column's own plane, and the other plane's columns left and right of it.
    void Neighbourhoods(SampleRows& rows, int r, Halves* even, Halves* odd) {
        for (int k = 0; k < 5; ++k) {
            const uint8_t* e = Split(rows, r - 2 + k, 0);
            const uint8_t* o = Split(rows, r - 2 + k, 1);
            // An even column j has columns j - 1 and j of the odd plane at its left and right; an
            // odd column j has columns j and j + 1 of the even plane.
            even->c[k] = e, even->sm[k] = o - 1, even->sp[k] = o;
            odd->c[k] = o, odd->sm[k] = e, odd->sp[k] = e + 1;
        }
    }
    // Output q (0 own colour, 1 green, 2 other colour) of the columns of `parity`.
    uint8_t* Out(int parity, int q) { return Plane(2 * kRing + 3 * parity + q); }

  private:
    static constexpr int kRing = 8;
    // Planes 0..15 form the ring, with slot s in 2s and 2s + 1 (even then odd columns); planes
    // 16..21 are the outputs, three per parity.
    uint8_t* Plane(int k) { return bytes_.data() + static_cast<size_t>(k) * half_; }
    int half_;
    std::vector<uint8_t> bytes_;
    int tags_[kRing];
};

// Half indices [1, half - 1) of interior row r into the scratch outputs.
void GradientLinearRow(SampleRows& rows, const TileLayout& L, int r, int cols,
                       GradientLinearScratch& scratch) {
    const int half = cols / 2;
    Halves even{}, odd{};
    scratch.Neighbourhoods(rows, r, &even, &odd);
    // The row is a red row when its parity matches red's row in the cell, and a blue row
    // otherwise.
    const bool redRow = (r & 1) == L.redRow;
    const int siteCol = redRow ? L.redCol : L.blueCol;
    // Even columns are the colour sites when the row's site column is 0; the odd columns take the
    // other kind in the next call.
    GradientLinearHalf(siteCol == 0, even, 1, half - 1, scratch.Out(0, 0), scratch.Out(0, 1),
                       scratch.Out(0, 2));
    GradientLinearHalf(siteCol == 1, odd, 1, half - 1, scratch.Out(1, 0), scratch.Out(1, 1),
                       scratch.Out(1, 2));
}

#ifdef KX2_HAVE_VBMI_SHUFFLE
// Byte i of a merged 64-pixel register: even half byte i / 2 for even i, odd half's otherwise.
struct MergePicks {
    alignas(64) uint8_t index[64];
    constexpr MergePicks() : index{} {
        for (int i = 0; i < 64; ++i) index[i] = static_cast<uint8_t>((i % 2) * 64 + i / 2);
    }
};
constexpr MergePicks kMergePicks{};

KX2_VBMI inline __m512i MergeHalves(const uint8_t* even, const uint8_t* odd, __m512i index) {
    return _mm512_permutex2var_epi8(_mm512_maskz_loadu_epi8(0xFFFFFFFFu, even), index,
                                    _mm512_maskz_loadu_epi8(0xFFFFFFFFu, odd));
}

// Whole 64-pixel blocks of B, G, R half planes (even and odd columns) merged and interleaved
// into three-byte pixels in one pass; returns how many pixels.
KX2_VBMI int EmitHalvesVbmi(const uint8_t* const b[2], const uint8_t* const g[2],
                            const uint8_t* const r[2], uint8_t* dst, int cols) {
    const __m512i index = _mm512_load_si512(kMergePicks.index);
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        const int j = x / 2;
        shuffle::Interleave64(MergeHalves(b[0] + j, b[1] + j, index),
                              MergeHalves(g[0] + j, g[1] + j, index),
                              MergeHalves(r[0] + j, r[1] + j, index), dst + 3 * x);
    }
    return x;
}
#endif

// Interior row r: the scratch outputs, their first and last half index taken from the block
// replicated border columns, as pixels.
template <int PIX, bool kOpaque>
void EmitGradientLinearRow(GradientLinearScratch& scratch, const TileLayout& L, int r, int cols,
                           RowPlanes& planes, uint8_t* dst) {
    const int half = cols / 2;
    const bool redRow = (r & 1) == L.redRow;
    uint8_t* ownPlane = redRow ? planes.r : planes.b;
    uint8_t* otherPlane = redRow ? planes.b : planes.r;
    const uint8_t* fromPlanes[3] = {ownPlane, planes.g, otherPlane};
    for (int q = 0; q < 3; ++q) {
        for (int parity = 0; parity < 2; ++parity) {
            uint8_t* out = scratch.Out(parity, q);
            // Half indices 0 and half - 1 are columns 0, 1 and cols - 2, cols - 1, which the
            // gradient pass does not compute; they come from the block replicated planes.
            out[0] = fromPlanes[q][parity];
            out[half - 1] = fromPlanes[q][cols - 2 + parity];
        }
    }
    int done = 0;
#ifdef KX2_HAVE_VBMI_SHUFFLE
    // Only three-byte output has this merged path; done is then a multiple of 64, and the rest
    // goes through the planes.
    if (PIX == 3 && shuffle::HasVbmi()) {
        const uint8_t* own[2] = {scratch.Out(0, 0), scratch.Out(1, 0)};
        const uint8_t* green[2] = {scratch.Out(0, 1), scratch.Out(1, 1)};
        const uint8_t* other[2] = {scratch.Out(0, 2), scratch.Out(1, 2)};
        done = redRow ? EmitHalvesVbmi(other, green, own, dst, cols)
                      : EmitHalvesVbmi(own, green, other, dst, cols);
        if (done == cols) return;
    }
#endif
    // done is a multiple of 64, so done / 2 is the first half index still to merge.
    MergeColumns(scratch.Out(0, 0), scratch.Out(1, 0), done / 2, half, ownPlane);
    MergeColumns(scratch.Out(0, 1), scratch.Out(1, 1), done / 2, half, planes.g);
    MergeColumns(scratch.Out(0, 2), scratch.Out(1, 2), done / 2, half, otherPlane);
    // With done 0, the whole row goes through EmitRow, which also handles four-byte pixels. done
    // is above 0 only for three-byte pixels, so the tail is plain interleaving.
    if (done == 0) {
        EmitRow(planes, dst, cols, PIX, kOpaque);
        return;
    }
    shuffle::Interleave3(planes.b + done, planes.g + done, planes.r + done, dst + 3 * done,
                         cols - done);
}

#if defined(KX2_HAVE_WIDE_VECTORS) && defined(KX2_HAVE_VBMI_SHUFFLE)
// Interior row r as pixels in one pass; the two border columns at each end from the
// block replicated planes.
template <int PIX, bool kOpaque>
void GradientLinearPixelsRow(SampleRows& rows, const TileLayout& L, int r, int cols,
                             GradientLinearScratch& scratch, const RowPlanes& planes,
                             uint8_t* dst) {
    Halves even{}, odd{};
    scratch.Neighbourhoods(rows, r, &even, &odd);
    const bool redRow = (r & 1) == L.redRow;
    const int siteCol = redRow ? L.redCol : L.blueCol;
    if (siteCol == 0) {
        GradientLinearPixels<PIX, kOpaque, true>(even, odd, cols, redRow, dst, PIX * cols);
    } else {
        GradientLinearPixels<PIX, kOpaque, false>(even, odd, cols, redRow, dst, PIX * cols);
    }
    // The pixel pass writes only columns 2 .. cols - 3; the two columns at each end come from the
    // block replicated planes, with the fourth byte set only when opaque.
    for (int c : {0, 1, cols - 2, cols - 1}) {
        uint8_t* p = dst + PIX * c;
        p[0] = planes.b[c], p[1] = planes.g[c], p[2] = planes.r[c];
        if (kOpaque) p[3] = 255;
    }
}
#endif

template <int OUT>
int RunBlock(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst, int tile) {
    constexpr int PIX = OUT == 3 ? 3 : 4;
    constexpr bool kOpaque = OUT == kBgruOpaque;
    // Checked in this order: a bad tile fails even for an empty image, then an empty image
    // succeeds. Anything else needs at least 2 x 2 samples, both pointers, and one- or two-byte
    // samples.
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (rows < 2 || cols < 2 || src == nullptr || dst == nullptr || (bps != 1 && bps != 2))
        return 1;
    const TileLayout L = kLayouts[tile];
    SampleRows sampleRows(src, bps, off, cols);
    RowPlanes planes(cols);
    const size_t dstPitch = static_cast<size_t>(cols) * PIX;
    // Only even row and column counts are demosaiced, and ReplicateOddEdges fills an odd last row
    // or column. Example: a 5 x 7 image demosaics rows 0..3 and columns 0..5.
    for (int r = 0; r < (rows & ~1); ++r) {
        BlockRow(sampleRows, L, r, cols & ~1, planes);
        EmitRow(planes, dst + r * dstPitch, cols & ~1, PIX, kOpaque);
    }
    ReplicateOddEdges(dst, rows, cols, PIX, kOpaque ? 4 : 3);
    return 0;
}

template <int OUT>
int RunEdgeAware(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst, int tile) {
    constexpr int PIX = OUT == 3 ? 3 : 4;
    constexpr bool kOpaque = OUT == kBgruOpaque;
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (rows < 2 || cols < 2 || src == nullptr || dst == nullptr || (bps != 1 && bps != 2))
        return 1;
    const TileLayout L = kLayouts[tile];
    // The even part is addressed with the image's own row length, so memory-order neighbours
    // stay the image's own samples.
    SampleRows sampleRows(src, bps, off, cols);
    RowPlanes planes(cols);
    // EdgeAwareRow gets this even count as rowCount, so its last row is the bottom row of a whole
    // cell.
    const int evenRows = rows & ~1;
    const size_t dstPitch = static_cast<size_t>(cols) * PIX;
    for (int r = 0; r < evenRows; ++r) {
        EdgeAwareRow(sampleRows, L, r, evenRows, cols & ~1, planes);
        EmitRow(planes, dst + r * dstPitch, cols & ~1, PIX, kOpaque);
    }
    ReplicateOddEdges(dst, rows, cols, PIX, kOpaque ? 4 : 3);
    return 0;
}

template <int OUT>
int RunGradientLinear(const uint8_t* src, int bps, int off, int rows, int cols, uint8_t* dst,
                      int tile) {
    constexpr int PIX = OUT == 3 ? 3 : 4;
    constexpr bool kOpaque = OUT == kBgruOpaque;
    // Odd sizes fail here, before the tile check, because this path has no odd-edge replication.
    if ((rows & 1) != 0 || (cols & 1) != 0) return 1;
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (src == nullptr || dst == nullptr || (bps != 1 && bps != 2)) return 1;
    const TileLayout L = kLayouts[tile];
    SampleRows sampleRows(src, bps, off, cols);
    RowPlanes planes(cols);
    GradientLinearScratch scratch(cols / 2);
    const size_t dstPitch = static_cast<size_t>(cols) * PIX;
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = dst + r * dstPitch;
        // The first two and last two rows, and images under four columns wide, lack the two-row,
        // two-column reach of the gradient stencil.
        if (r < 2 || r >= rows - 2 || cols < 4) {
            // Border rows keep block replication.
            BlockRow(sampleRows, L, r, cols, planes);
            EmitRow(planes, out, cols, PIX, kOpaque);
            continue;
        }
        // Interior rows: block replication only for the two border columns at each end.
        BlockRow(sampleRows, L, r, 0, 2, planes);
        BlockRow(sampleRows, L, r, cols - 2, cols, planes);
#if defined(KX2_HAVE_WIDE_VECTORS) && defined(KX2_HAVE_VBMI_SHUFFLE)
        // The one-pass route needs at least 64 interior columns, that is cols >= 68, and both
        // processor features.
        if (cols - 4 >= 2 * kGclLanes && HasWideVectors() && shuffle::HasVbmi()) {
            GradientLinearPixelsRow<PIX, kOpaque>(sampleRows, L, r, cols, scratch, planes, out);
            continue;
        }
#endif
        GradientLinearRow(sampleRows, L, r, cols, scratch);
        EmitGradientLinearRow<PIX, kOpaque>(scratch, L, r, cols, planes, out);
    }
    return 0;
}

}  // namespace

// & 3 wraps any index into 0..3: 5 gives entry 1, and -1 gives entry 3.
TileLayout LayoutOf(int tileIndex) { return kLayouts[tileIndex & 3]; }

// bytes is how much of each pixel is copied: callers pass 4 when opaque and 3 otherwise, so a
// non-opaque four-byte output keeps its fourth bytes. The column is done first so that the copied
// last row takes the corner pixel it filled. Example: rows = 5, cols = 7 copies column 5 to 6 on
// rows 0..3, then row 3 to row 4.
void ReplicateOddEdges(uint8_t* dst, int rows, int cols, int pixelBytes, int bytes) {
    const size_t pitch = static_cast<size_t>(cols) * pixelBytes;
    if ((cols & 1) != 0 && cols >= 2) {
        for (int r = 0; r < (rows & ~1); ++r) {
            uint8_t* last = dst + r * pitch + static_cast<size_t>(cols - 1) * pixelBytes;
            std::memcpy(last, last - pixelBytes, bytes);
        }
    }
    if ((rows & 1) != 0 && rows >= 2) {
        const uint8_t* from = dst + static_cast<size_t>(rows - 2) * pitch;
        uint8_t* to = dst + static_cast<size_t>(rows - 1) * pitch;
        for (int c = 0; c < cols; ++c) {
            std::memcpy(to + static_cast<size_t>(c) * pixelBytes,
                        from + static_cast<size_t>(c) * pixelBytes, bytes);
        }
    }
}

// Any bytesPerSample other than 1 takes the two-byte build, and any pixelBytes other than 3 takes
// the four-byte one.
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

// The 16-bit forms pass off 1 and the 8-bit forms pass 0, the same bytesPerSample - 1 that
// DemosaicToBgruOpaque uses.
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

namespace demosaic {

int DemosaicToBgruOpaque(OpaqueMethod method, const uint8_t* src, int bytesPerSample, int rows,
                         int cols, uint8_t* dst, int tileIndex) {
    // Follows the same offset rule as the 8- and 16-bit wrappers: 0 for one-byte samples and 1 for
    // two-byte samples.
    const int off = bytesPerSample - 1;
    switch (method) {
        case OpaqueMethod::Block:
            return RunBlock<kBgruOpaque>(src, bytesPerSample, off, rows, cols, dst, tileIndex);
        case OpaqueMethod::EdgeAware:
            return RunEdgeAware<kBgruOpaque>(src, bytesPerSample, off, rows, cols, dst, tileIndex);
        case OpaqueMethod::GradientLinear:
            return RunGradientLinear<kBgruOpaque>(src, bytesPerSample, off, rows, cols, dst,
                                                  tileIndex);
    }
    // A method value outside the three enumerators fails with 1.
    return 1;
}

}  // namespace demosaic
}  // namespace Korvex2
