// Our own image primitives. Loops are written row by row over plain pointers with the channel
// count known at compile time, so the compiler can vectorise them; the busiest conversions also
// have 512-bit kernels, chosen at run time where the processor has them, that give the same bytes.
#include "library/imaging/ImagePrimitives.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "library/imaging/ChannelShuffle.h"
#include "library/imaging/ChannelShuffleWide.h"
#include "library/imaging/VectorClones.h"

namespace Korvex2 {
namespace prim {

namespace {

// The alignment of every block the allocators return, and the multiple that row lengths are
// rounded up to.
constexpr int kAlign = 64;

// Shared argument check: null pointers first, then non-positive sizes, then steps shorter than one
// row. Callers pass the row lengths in bytes, so a four-byte output of width 100 needs a
// destination step of at least 400.
Status CheckArgs(const void* src, int srcStep, const void* dst, int dstStep, int width, int height,
                 int srcRowBytes, int dstRowBytes) {
    if (src == nullptr || dst == nullptr) return kNullPointer;
    if (width <= 0 || height <= 0) return kSizeError;
    if (srcStep < srcRowBytes || dstStep < dstRowBytes) return kStepError;
    return kOk;
}

// Steps are in bytes, so the row address is formed on a byte pointer and cast back. The product is
// taken in ptrdiff_t so that step * y cannot overflow int on tall images.
template <typename T>
inline const T* Row(const T* base, int step, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) +
                                      static_cast<ptrdiff_t>(step) * y);
}

// Writable counterpart of the row helper above, with the same byte-step arithmetic.
template <typename T>
inline T* Row(T* base, int step, int y) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) +
                                static_cast<ptrdiff_t>(step) * y);
}

// Sample i of a row of image memory. A caller's buffer or an odd stride can put 16-bit samples at
// odd addresses, so they are copied out rather than loaded through the typed pointer; the copy is
// one plain load wherever the processor allows an unaligned one.
template <typename T>
inline T Sample(const T* row, ptrdiff_t i) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(row) + i * static_cast<ptrdiff_t>(sizeof(T)),
                sizeof(T));
    return v;
}

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// aligned_alloc wants a size that is a multiple of the alignment, so a request for 100 bytes
// becomes 128. A zero request returns null without a call.
void* AlignedAlloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    const size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    return std::aligned_alloc(kAlign, rounded);
}

// Per-thread row planes of the plain conversions (six planes of one row).
uint8_t* RowPlanes(int width) {
    // Grows and never shrinks, one buffer per thread, so conversions on different threads never
    // share it. A later, larger request on the same thread may move it, so each primitive takes
    // the pointer once per call. YuvRows uses all six planes: three for scratch and three for B, G
    // and R.
    static thread_local std::vector<uint8_t> planes;
    const size_t needed = static_cast<size_t>(width) * 6;
    if (planes.size() < needed) planes.resize(needed);
    return planes.data();
}

}  // namespace

// Nothing needs setting up; the result is always kOk.
Status StaticInit() { return kOk; }

// Rows are rounded up to 64 bytes: 100 pixels of three channels need 300 bytes and get a 320-byte
// step. A row that does not fit the int step is refused, and *step is written only when the
// allocation succeeds.
uint8_t* AllocImage8u(int width, int height, int channels, int* step) {
    if (width <= 0 || height <= 0 || channels <= 0 || step == nullptr) return nullptr;
    const size_t row = (static_cast<size_t>(width) * channels + kAlign - 1) / kAlign * kAlign;
    if (row > 0x7FFFFFFF) return nullptr;
    auto* data = static_cast<uint8_t*>(AlignedAlloc(row * height));
    if (data != nullptr) *step = static_cast<int>(row);
    return data;
}

// Six bytes per pixel for three 16-bit channels, with the same 64-byte row rounding and int-step
// limit.
uint16_t* AllocImage16uC3(int width, int height, int* step) {
    if (width <= 0 || height <= 0 || step == nullptr) return nullptr;
    const size_t row = (static_cast<size_t>(width) * 6 + kAlign - 1) / kAlign * kAlign;
    if (row > 0x7FFFFFFF) return nullptr;
    auto* data = static_cast<uint16_t*>(AlignedAlloc(row * height));
    if (data != nullptr) *step = static_cast<int>(row);
    return data;
}

// Frees blocks from the aligned allocators above; memory from aligned_alloc is released with
// std::free.
void FreeImage(void* image) { std::free(image); }

// Four bytes per element; a count of zero or less returns null.
uint32_t* AllocSignal16sc(int count) {
    if (count <= 0) return nullptr;
    return static_cast<uint32_t*>(AlignedAlloc(static_cast<size_t>(count) * 4));
}

void FreeSignal(void* signal) { std::free(signal); }

// Copies width * channels bytes per row. When neither image pads its rows, the whole block goes in
// one memcpy; otherwise each row is copied on its own, so padding bytes in the destination are
// left as they were.
Status Copy8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
              int channels) {
    const int rowBytes = width * channels;
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, rowBytes, rowBytes)) {
        return s;
    }
    if (srcStep == rowBytes && dstStep == rowBytes) {
        std::memcpy(dst, src, static_cast<size_t>(rowBytes) * height);
        return kOk;
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(Row(dst, dstStep, y), Row(src, srcStep, y), rowBytes);
    }
    return kOk;
}

// Splits each row into three planes in the per-thread buffer, then has Store3Of4 write them as
// four-byte pixels.
Status Copy8uC3AC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                   int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 3, width * 4)) {
        return s;
    }
    uint8_t* planes = RowPlanes(width);
    for (int y = 0; y < height; ++y) {
        shuffle::Deinterleave3(Row(src, srcStep, y), planes, planes + width, planes + 2 * width,
                               width);
        shuffle::Store3Of4(planes, planes + width, planes + 2 * width, Row(dst, dstStep, y), width);
    }
    return kOk;
}

namespace {

// Takes bytes 0, 1 and 2 of each four-byte pixel into three planes and ignores byte 3. The
// restrict qualifiers promise that the planes do not overlap the source.
KX2_VECTOR_CLONES
void FourToPlanes(const uint8_t* __restrict s, uint8_t* __restrict a, uint8_t* __restrict b,
                  uint8_t* __restrict c, int n) {
    for (int x = 0; x < n; ++x) {
        a[x] = s[4 * x];
        b[x] = s[4 * x + 1];
        c[x] = s[4 * x + 2];
    }
}

}  // namespace

// Drops byte 3 of each pixel and keeps the other three in order, going through planes in the
// per-thread buffer.
Status Copy8uAC4C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                   int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 4, width * 3)) {
        return s;
    }
    uint8_t* planes = RowPlanes(width);
    for (int y = 0; y < height; ++y) {
        FourToPlanes(Row(src, srcStep, y), planes, planes + width, planes + 2 * width, width);
        shuffle::Interleave3(planes, planes + width, planes + 2 * width, Row(dst, dstStep, y),
                             width);
    }
    return kOk;
}

// swapOuter chooses which plane goes first. True writes source bytes 2, 1, 0, so RGB (10, 20, 30)
// becomes (30, 20, 10, 255); false keeps (10, 20, 30, 255). Byte 3 is always 255.
Status Copy8uC3C4Opaque(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                        int height, bool swapOuter) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 3, width * 4)) {
        return s;
    }
    uint8_t* planes = RowPlanes(width);
    uint8_t* first = planes;
    uint8_t* third = planes + 2 * width;
    for (int y = 0; y < height; ++y) {
        shuffle::Deinterleave3(Row(src, srcStep, y), first, planes + width, third, width);
        shuffle::Pack4(swapOuter ? third : first, planes + width, swapOuter ? first : third, 255,
                       Row(dst, dstStep, y), width);
    }
    return kOk;
}

// Multiplying a byte by 0x01010101 repeats it in all four bytes (0x7F gives 0x7F7F7F7F), so byte
// order does not matter. Rows whose start is 4-byte aligned are stored as words; others go through
// memcpy, which avoids a misaligned store through a typed pointer.
Status Copy8uC1P4C4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width, width * 4)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        uint32_t* d = reinterpret_cast<uint32_t*>(Row(dst, dstStep, y));
        if ((reinterpret_cast<uintptr_t>(d) & 3) == 0) {
            for (int x = 0; x < width; ++x) d[x] = s[x] * 0x01010101u;
        } else {
            uint8_t* b = Row(dst, dstStep, y);
            for (int x = 0; x < width; ++x) {
                const uint32_t v = s[x] * 0x01010101u;
                std::memcpy(b + 4 * x, &v, 4);
            }
        }
    }
    return kOk;
}

// Passing the same grey row as all three inputs writes each byte three times.
Status Dup8uC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                 int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width, width * 3)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        shuffle::Interleave3(s, s, s, Row(dst, dstStep, y), width);
    }
    return kOk;
}

// Writes value at every fourth byte from `first` in each row, so pointing `first` at byte k of the
// first pixel sets channel k.
Status Set8uC4Channel(uint8_t value, uint8_t* first, int step, int width, int height) {
    if (first == nullptr) return kNullPointer;
    if (width <= 0 || height <= 0) return kSizeError;
    if (step < width * 4) return kStepError;
    for (int y = 0; y < height; ++y) {
        uint8_t* d = Row(first, step, y);
        for (int x = 0; x < width; ++x) d[4 * x] = value;
    }
    return kOk;
}

// Checks the arguments itself, as there is no source, and leaves the per-row write to
// shuffle::SetFourth.
Status SetFourthByte8uC4(uint8_t value, uint8_t* data, int step, int width, int height) {
    if (data == nullptr) return kNullPointer;
    if (width <= 0 || height <= 0) return kSizeError;
    if (step < width * 4) return kStepError;
    for (int y = 0; y < height; ++y) shuffle::SetFourth(value, Row(data, step, y), width);
    return kOk;
}

// Exchanges bytes 0 and 2 of each three-byte pixel. The in-place form below passes the same buffer
// and step as both source and destination.
Status SwapRB8uC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                  int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 3, width * 3)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        shuffle::SwapOuter3(Row(src, srcStep, y), Row(dst, dstStep, y), width);
    }
    return kOk;
}

Status SwapRB8uC3InPlace(uint8_t* data, int step, int width, int height) {
    return SwapRB8uC3(data, step, data, step, width, height);
}

// Bytes 0 and 2 are exchanged within each pixel; bytes 1 and 3 stay where they are.
Status SwapRB8uC4InPlace(uint8_t* data, int step, int width, int height) {
    if (Status s = CheckArgs(data, step, data, step, width, height, width * 4, width * 4)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* d = Row(data, step, y);
        for (int x = 0; x < width; ++x) {
            const uint8_t a = d[4 * x];
            d[4 * x] = d[4 * x + 2];
            d[4 * x + 2] = a;
        }
    }
    return kOk;
}

// (v + 128) >> 8 rounds to the nearest of 256 levels: 383 gives 1 and 384 gives 2. Values from
// 65408 up would give 256 and are held at 255. Samples are read through Sample because a 16-bit
// row can start at an odd address.
Status ReduceBits16u8uC1(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                         int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 2, width)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        const uint16_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(dst, dstStep, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = (static_cast<uint32_t>(Sample(s, x)) + 128) >> 8;
            d[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return kOk;
}

namespace {

#ifdef KX2_HAVE_VBMI_SHUFFLE
// Byte k of three-byte output block j is grey (64j + k) / 3: the low byte of that 16-bit lane of
// the two reduced registers.
struct TriplePicks {
    // Worked through: block 0 reads bytes 0, 0, 0, 2, 2, 2 and so on, grey 0 three times and then
    // grey 1. Block 1 starts at index 2 * 21 = 42, since output byte 64 is the second copy of
    // pixel 21. The indices reach 126, inside the 128 bytes of the two registers.
    alignas(64) uint8_t index[3][64];
    constexpr TriplePicks() : index{} {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 64; ++k) index[j][k] = static_cast<uint8_t>(2 * ((64 * j + k) / 3));
        }
    }
};
// Built at compile time, so the kernel loads its tables without any start-up step.
constexpr TriplePicks kTriplePicks{};

// Pixels [0, n / 64 * 64) of a 16-bit grey row to three-byte pixels; returns how many.
// (v + 128) >> 8 saturated at 255 is the saturating add's high byte.
KX2_VBMI int ReduceTripleVbmi(const uint16_t* s, uint8_t* d, int n, int nextRow) {
    // The saturating add keeps 65535 + 128 at 65535, whose shift gives 255, the same clamp as the
    // one-pixel form. Every other sum also shifts to at most 255, so each 16-bit lane's low byte
    // is the grey value the permutes pick.
    const __m512i half = _mm512_set1_epi16(128);
    const __m512i i0 = _mm512_load_si512(kTriplePicks.index[0]);
    const __m512i i1 = _mm512_load_si512(kTriplePicks.index[1]);
    const __m512i i2 = _mm512_load_si512(kTriplePicks.index[2]);
    int x = 0;
    // Each step reads 64 samples in two registers and writes 192 bytes in three stores.
    for (; x + 64 <= n; x += 64) {
        const __m512i a = _mm512_srli_epi16(_mm512_adds_epu16(_mm512_loadu_si512(s + x), half), 8);
        const __m512i b =
            _mm512_srli_epi16(_mm512_adds_epu16(_mm512_loadu_si512(s + x + 32), half), 8);
        uint8_t* out = d + 3 * x;
        // Touches the matching place in the next destination row ahead of its writes.
        shuffle::PrefetchForWrite(out + nextRow, 192);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(a, i0, b));
        _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(a, i1, b));
        _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(a, i2, b));
    }
    // A multiple of 64; the caller converts the rest.
    return x;
}
#endif

}  // namespace

// Uses the 512-bit kernel for whole 64-pixel blocks where the processor has byte permutes, then
// converts the remaining pixels through a grey row in the per-thread buffer. A 100-pixel row does
// 64 pixels in the kernel and 36 in the plain path; without the kernel, all 100 go the plain way.
Status ReduceBits16u8uC1C3(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                           int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 2, width * 3)) {
        return s;
    }
    uint8_t* grey = RowPlanes(width);
    for (int y = 0; y < height; ++y) {
        const uint16_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(dst, dstStep, y);
        int done = 0;
#ifdef KX2_HAVE_VBMI_SHUFFLE
        if (shuffle::HasVbmi()) {
            done = ReduceTripleVbmi(s, d, width, dstStep);
            if (done == width) continue;
        }
#endif
        const int n = width - done;
        // s + done steps by samples, not bytes. The grey row is packed, so its step is n, and
        // height 1 converts just this row.
        ReduceBits16u8uC1(s + done, srcStep, grey, n, n, 1);
        shuffle::Interleave3(grey, grey, grey, d + 3 * done, n);
    }
    return kOk;
}

namespace {

// round(v * 255 / 65535) for every 16-bit v, as one multiply and shift (checked exhaustively).
KX2_VECTOR_CLONES
void ScaleRow16To8(const uint16_t* __restrict s, uint8_t* __restrict d, int n) {
    // The largest input, 65535, gives (65663 * 65281) >> 24 = 255 with the product still below
    // 2^32, and 0 gives 0. The sum is formed in 32 bits, so no sample wraps.
    for (int x = 0; x < n; ++x) {
        d[x] = static_cast<uint8_t>(((static_cast<uint32_t>(Sample(s, x)) + 128u) * 65281u) >> 24);
    }
}

}  // namespace

// Scales each of the 3 * width samples of a row independently, so the channel order is kept.
Status Scale16u8uC3(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 6, width * 3)) {
        return s;
    }
    for (int y = 0; y < height; ++y) {
        ScaleRow16To8(Row(src, srcStep, y), Row(dst, dstStep, y), 3 * width);
    }
    return kOk;
}

namespace {

// One row of the bilinear demosaic, columns [1, width - 1): own colour, green and the other
// colour planes of the row's colour (red in a red row).
__attribute__((always_inline)) inline void BilinearRowBody(
    int xBegin, int xEnd, const uint8_t* __restrict up, const uint8_t* __restrict mid,
    const uint8_t* __restrict down, int width, int siteCol, uint8_t* __restrict ownPlane,
    uint8_t* __restrict g, uint8_t* __restrict otherPlane) {
    (void)width;
    // At a site of the row's colour, own is the sample, green is the mean of the four edge
    // neighbours and the other colour is the mean of the four diagonals. At a green pixel, own is
    // the mean of left and right, green is the sample and the other colour is the mean of up and
    // down. Each mean rounds half up: 10 and 13 give 12.
    for (int x = xBegin; x < xEnd; ++x) {
        const uint16_t c = mid[x];
        // 16-bit sums cannot overflow, as four bytes add up to at most 1020.
        const uint16_t horiz = static_cast<uint16_t>(mid[x - 1] + mid[x + 1]);
        const uint16_t vert = static_cast<uint16_t>(up[x] + down[x]);
        const uint16_t diag =
            static_cast<uint16_t>(up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]);
        const bool site = (x & 1) == siteCol;
        const uint8_t besideMean = static_cast<uint8_t>(static_cast<uint16_t>(horiz + 1) >> 1);
        const uint8_t axisMean = static_cast<uint8_t>(static_cast<uint16_t>(horiz + vert + 2) >> 2);
        const uint8_t diagMean = static_cast<uint8_t>(static_cast<uint16_t>(diag + 2) >> 2);
        const uint8_t vertMean = static_cast<uint8_t>(static_cast<uint16_t>(vert + 1) >> 1);
        // Masks of all ones or all zeros select between the two results without a branch, so the
        // loop stays vectorisable.
        const uint8_t m = static_cast<uint8_t>(-static_cast<int>(site));  // all ones at a site
        const uint8_t own = static_cast<uint8_t>(c);
        ownPlane[x] = static_cast<uint8_t>((own & m) | (besideMean & ~m));
        g[x] = static_cast<uint8_t>((axisMean & m) | (own & ~m));
        otherPlane[x] = static_cast<uint8_t>((diagMean & m) | (vertMean & ~m));
    }
}

// Identical bodies compiled for two instruction sets; BilinearRow picks one at run time.
KX2_VECTOR_CLONES
void BilinearRowNarrow(int xBegin, int xEnd, const uint8_t* up, const uint8_t* mid,
                       const uint8_t* down, int width, int siteCol, uint8_t* ownPlane, uint8_t* g,
                       uint8_t* otherPlane) {
    BilinearRowBody(xBegin, xEnd, up, mid, down, width, siteCol, ownPlane, g, otherPlane);
}

#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void BilinearRowWide(int xBegin, int xEnd, const uint8_t* up, const uint8_t* mid,
                     const uint8_t* down, int width, int siteCol, uint8_t* ownPlane, uint8_t* g,
                     uint8_t* otherPlane) {
    BilinearRowBody(xBegin, xEnd, up, mid, down, width, siteCol, ownPlane, g, otherPlane);
}
#endif

void BilinearRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width, int siteCol,
                 uint8_t* ownPlane, uint8_t* g, uint8_t* otherPlane) {
    // Covers the interior columns 1 to width - 2. The two border columns are left to the callers,
    // which mirror them.
    InWholeVectors(1, width - 1, kVectorPixels, [&](int b, int e) {
#ifdef KX2_HAVE_WIDE_VECTORS
        if (HasWideVectors()) {
            return BilinearRowWide(b, e, up, mid, down, width, siteCol, ownPlane, g, otherPlane);
        }
#endif
        BilinearRowNarrow(b, e, up, mid, down, width, siteCol, ownPlane, g, otherPlane);
    });
}

// One border pixel (x 0 or width - 1) of the bilinear demosaic: own colour, green, other colour.
template <typename T>
void BilinearBorder(const T* up, const T* mid, const T* down, int width, int siteCol, int x,
                    uint32_t out[3]) {
    // Reflects about the edge: column -1 reads column 1 and column width reads width - 2, both of
    // the same colour as the missing column in a 2 x 2 pattern.
    auto mirror = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
    const int xl = mirror(x - 1, width), xr = mirror(x + 1, width);
    const uint32_t c = Sample(mid, x);
    const uint32_t horiz = static_cast<uint32_t>(Sample(mid, xl)) + Sample(mid, xr);
    const uint32_t vert = static_cast<uint32_t>(Sample(up, x)) + Sample(down, x);
    const uint32_t diag = static_cast<uint32_t>(Sample(up, xl)) + Sample(up, xr) +
                          Sample(down, xl) + Sample(down, xr);
    const bool site = (x & 1) == siteCol;
    // out[0] is the row's own colour, out[1] green and out[2] the other colour. The sums are
    // 32-bit, so the same code serves 8-bit and 16-bit samples.
    out[0] = site ? c : (horiz + 1) >> 1;
    out[1] = site ? (horiz + vert + 2) >> 2 : c;
    out[2] = site ? (diag + 2) >> 2 : (vert + 1) >> 1;
}

#ifdef KX2_HAVE_VBMI_SHUFFLE
// The bilinear interior in 512-bit registers, straight into pixels. The means are rounded
// averages: (a + b + 1) >> 1 is the average instruction, and (a + b + c + d + 2) >> 2 the
// average of the two pair averages less one where both that average and a pair rounded up
// ((a ^ b) | (c ^ d) odd and the pair averages of different parity), which gives the exact sum.
struct BilinearMeans {
    __m512i own, green, other;
};

// Bit i set where lane i is a colour site: lane parity equal to siteCol ^ (x & 1).
inline uint64_t SiteLanes(int x, int siteCol) {
    // Lane i is column x + i. With x = 1 and siteCol = 1, lane 0 is a site, so the even-lane
    // pattern is chosen; with x = 2 the odd-lane pattern is.
    return ((x ^ siteCol) & 1) == 0 ? 0x5555555555555555u : 0xAAAAAAAAAAAAAAAAu;
}

// Reads mid, up and down from x - 1 to x + 64, so 1 <= x and x + 64 < width must hold. Where a
// site bit is set, the blend takes its second operand, matching the one-pixel form: own is the
// sample, green the axis mean and other the diagonal mean.
KX2_VBMI inline BilinearMeans Bilinear8(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                        int x, uint64_t site) {
    const __m512i l = _mm512_loadu_si512(mid + x - 1), c = _mm512_loadu_si512(mid + x),
                  r = _mm512_loadu_si512(mid + x + 1);
    const __m512i u = _mm512_loadu_si512(up + x), d = _mm512_loadu_si512(down + x);
    const __m512i ul = _mm512_loadu_si512(up + x - 1), ur = _mm512_loadu_si512(up + x + 1);
    const __m512i dl = _mm512_loadu_si512(down + x - 1), dr = _mm512_loadu_si512(down + x + 1);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i beside = _mm512_avg_epu8(l, r);
    const __m512i vertical = _mm512_avg_epu8(u, d);
    const __m512i p1 = _mm512_avg_epu8(ul, ur), p2 = _mm512_avg_epu8(dl, dr);
    // Worked through: with l = 0, r = 1 and u = d = 0, the exact mean is (1 + 2) >> 2 = 0, while
    // the average of the pair averages 1 and 0 is 1. l ^ r is odd and the pair averages differ in
    // parity, so 1 is taken off, giving 0. With l = 1, r = 2, u = 1, d = 2 the pair averages
    // agree, and 2 stands, matching (6 + 2) >> 2.
    const __m512i axis = _mm512_sub_epi8(
        _mm512_avg_epu8(beside, vertical),
        _mm512_and_si512(_mm512_ternarylogic_epi32(_mm512_xor_si512(l, r), _mm512_xor_si512(u, d),
                                                   _mm512_xor_si512(beside, vertical), 0xA8),
                         one));
    const __m512i diag =
        _mm512_sub_epi8(_mm512_avg_epu8(p1, p2),
                        _mm512_and_si512(_mm512_ternarylogic_epi32(_mm512_xor_si512(ul, ur),
                                                                   _mm512_xor_si512(dl, dr),
                                                                   _mm512_xor_si512(p1, p2), 0xA8),
                                         one));
    return {_mm512_mask_blend_epi8(site, beside, c), _mm512_mask_blend_epi8(site, c, axis),
            _mm512_mask_blend_epi8(site, vertical, diag)};
}

// The 16-bit form has 32 lanes per register, so the mask keeps only the low 32 bits of the site
// pattern, and two calls cover 64 pixels.
KX2_VBMI inline BilinearMeans Bilinear16(const uint16_t* up, const uint16_t* mid,
                                         const uint16_t* down, int x, uint32_t site) {
    const __m512i l = _mm512_loadu_si512(mid + x - 1), c = _mm512_loadu_si512(mid + x),
                  r = _mm512_loadu_si512(mid + x + 1);
    const __m512i u = _mm512_loadu_si512(up + x), d = _mm512_loadu_si512(down + x);
    const __m512i ul = _mm512_loadu_si512(up + x - 1), ur = _mm512_loadu_si512(up + x + 1);
    const __m512i dl = _mm512_loadu_si512(down + x - 1), dr = _mm512_loadu_si512(down + x + 1);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i beside = _mm512_avg_epu16(l, r);
    const __m512i vertical = _mm512_avg_epu16(u, d);
    const __m512i p1 = _mm512_avg_epu16(ul, ur), p2 = _mm512_avg_epu16(dl, dr);
    const __m512i axis = _mm512_sub_epi16(
        _mm512_avg_epu16(beside, vertical),
        _mm512_and_si512(_mm512_ternarylogic_epi32(_mm512_xor_si512(l, r), _mm512_xor_si512(u, d),
                                                   _mm512_xor_si512(beside, vertical), 0xA8),
                         one));
    const __m512i diag =
        _mm512_sub_epi16(_mm512_avg_epu16(p1, p2),
                         _mm512_and_si512(_mm512_ternarylogic_epi32(_mm512_xor_si512(ul, ur),
                                                                    _mm512_xor_si512(dl, dr),
                                                                    _mm512_xor_si512(p1, p2), 0xA8),
                                          one));
    return {_mm512_mask_blend_epi16(site, beside, c), _mm512_mask_blend_epi16(site, c, axis),
            _mm512_mask_blend_epi16(site, vertical, diag)};
}

// ((v + 128) * 65281) >> 24 of 16-bit lanes: the high half of the product, shifted, while
// v + 128 fits 16 bits, and 255 above (where the sum wraps).
KX2_VBMI inline __m512i Scale16To8(__m512i v) {
    // mulhi gives the product's top 16 bits, so the shift by 8 completes the >> 24. For v of 65408
    // and up, the unsigned reading of -128, v + 128 wraps to a small number. Those lanes are set
    // to 255, the value the scalar form gives for them.
    const __m512i t =
        _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(v, _mm512_set1_epi16(128)),
                                             _mm512_set1_epi16(static_cast<short>(65281))),
                          8);
    return _mm512_mask_mov_epi16(t, _mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(-128)),
                                 _mm512_set1_epi16(255));
}

// Two sets of 32 scaled colours as 64 bytes in pixel order.
KX2_VBMI inline __m512i PackScaled(__m512i first, __m512i second) {
    // The pack saturates each 16-bit lane to a byte within each 128-bit quarter, which leaves 8
    // bytes of first, then 8 of second, and so on. The qword permute 0, 2, 4, 6, 1, 3, 5, 7
    // gathers first's 32 bytes into the low half and second's into the high half.
    return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                          _mm512_packus_epi16(first, second));
}

// Columns [1, width - 1) of one 16-bit row, width - 2 >= 64, as R, G, B bytes scaled to 8 bits.
KX2_VBMI void BilinearPixels16To8(const uint16_t* up, const uint16_t* mid, const uint16_t* down,
                                  int width, int siteCol, bool redRow, uint8_t* dst, int nextRow) {
    // The last block is moved back to end - 64 instead of running past the row. For width 100, end
    // is 99, and blocks start at 1 and then 35, which covers 35 to 98 and recomputes 35 to 64 with
    // the same bytes. width - 2 >= 64 keeps that start at 1 or more.
    const int end = width - 1;
    for (int x = 1;; x += 64) {
        if (x + 64 > end) x = end - 64;
        // Recomputed on each pass, because moving the last block back can change x's parity.
        const uint32_t site = static_cast<uint32_t>(SiteLanes(x, siteCol));
        const BilinearMeans a = Bilinear16(up, mid, down, x, site);
        const BilinearMeans b = Bilinear16(up, mid, down, x + 32, site);
        const __m512i own = PackScaled(Scale16To8(a.own), Scale16To8(b.own));
        const __m512i green = PackScaled(Scale16To8(a.green), Scale16To8(b.green));
        const __m512i other = PackScaled(Scale16To8(a.other), Scale16To8(b.other));
        shuffle::PrefetchForWrite(dst + 3 * x + nextRow, 192);
        // In a red row own is red and other is blue; in a blue row it is the reverse. Either way
        // the output stays R, G, B.
        shuffle::Interleave64(redRow ? own : other, green, redRow ? other : own, dst + 3 * x);
        if (x + 64 >= end) break;
    }
}

// Columns [1, width - 1) of one row, width - 2 >= 64, as R, G, B (or R, G, B, 255) pixels.
template <int kChannels>
KX2_VBMI void BilinearPixels8(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int width,
                              int siteCol, bool redRow, uint8_t* dst, int nextRow) {
    // The 8-bit form: one call of Bilinear8 covers all 64 pixels, and four-channel output adds a
    // constant fourth byte of 255.
    const int end = width - 1;
    for (int x = 1;; x += 64) {
        if (x + 64 > end) x = end - 64;
        const BilinearMeans m = Bilinear8(up, mid, down, x, SiteLanes(x, siteCol));
        const __m512i red = redRow ? m.own : m.other;
        const __m512i blue = redRow ? m.other : m.own;
        shuffle::PrefetchForWrite(dst + kChannels * x + nextRow, 64 * kChannels);
        if (kChannels == 3) {
            shuffle::Interleave64(red, m.green, blue, dst + 3 * x);
        } else {
            shuffle::Interleave64x4<false>(red, m.green, blue,
                                           _mm512_set1_epi8(static_cast<char>(255)), dst + 4 * x);
        }
        if (x + 64 >= end) break;
    }
}
#endif

}  // namespace

// Three-byte R, G, B output.
Status CfaToRgb8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                  int grid) {
    return CfaToRgb8uChannels(src, srcStep, dst, dstStep, width, height, grid, 3);
}

// kRed gives the row and column parity of red for each grid from 0 to 3, and kBlue that of blue,
// which is always the opposite parity in both. With grid 1, red is on even rows and odd columns,
// so row 0 is a red row with siteCol 1 and row 1 is a blue row with siteCol 0. Widths or heights
// below 2 are refused because the mirroring reads index 1 and n - 2.
Status CfaToRgb8uChannels(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                          int height, int grid, int channels) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width, width * channels)) {
        return s;
    }
    if (channels != 3 && channels != 4) return kSizeError;
    if (width < 2 || height < 2 || grid < 0 || grid > 3) return kSizeError;
    static const int kRed[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    static const int kBlue[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    uint8_t* planes = RowPlanes(width);
    uint8_t* r = planes;
    uint8_t* g = planes + width;
    uint8_t* b = planes + 2 * width;
    auto mirror = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
    for (int y = 0; y < height; ++y) {
        // Rows mirror like columns: row -1 reads row 1, and row height reads height - 2.
        const uint8_t* up = Row(src, srcStep, mirror(y - 1, height));
        const uint8_t* mid = Row(src, srcStep, y);
        const uint8_t* down = Row(src, srcStep, mirror(y + 1, height));
        const bool redRow = (y & 1) == kRed[grid][0];
        const int siteCol = redRow ? kRed[grid][1] : kBlue[grid][1];
        uint8_t* ownPlane = redRow ? r : b;
        uint8_t* otherPlane = redRow ? b : r;
#ifdef KX2_HAVE_VBMI_SHUFFLE
        // The wide path writes pixels directly and never uses the planes. The two border columns
        // are converted one at a time afterwards.
        if (width - 2 >= 64 && shuffle::HasVbmi()) {
            uint8_t* d = Row(dst, dstStep, y);
            if (channels == 3) {
                BilinearPixels8<3>(up, mid, down, width, siteCol, redRow, d, dstStep);
            } else {
                BilinearPixels8<4>(up, mid, down, width, siteCol, redRow, d, dstStep);
            }
            for (int x : {0, width - 1}) {
                uint32_t m[3];
                BilinearBorder(up, mid, down, width, siteCol, x, m);
                uint8_t* p = d + channels * x;
                // BilinearBorder returns own, green, other. In a blue row own is blue, so it goes
                // to byte 2.
                p[0] = static_cast<uint8_t>(redRow ? m[0] : m[2]);
                p[1] = static_cast<uint8_t>(m[1]);
                p[2] = static_cast<uint8_t>(redRow ? m[2] : m[0]);
                if (channels == 4) p[3] = 255;
            }
            continue;
        }
#endif
        // Plain path: the interior goes into the planes, then the borders, then one interleave.
        BilinearRow(up, mid, down, width, siteCol, ownPlane, g, otherPlane);
        // The first and last columns mirror: column -1 reads 1, column width reads width - 2.
        for (int x : {0, width - 1}) {
            const int xl = mirror(x - 1, width), xr = mirror(x + 1, width);
            const uint32_t c = mid[x];
            const uint32_t horiz = mid[xl] + mid[xr];
            const uint32_t vert = up[x] + down[x];
            const uint32_t diag = up[xl] + up[xr] + down[xl] + down[xr];
            const bool site = (x & 1) == siteCol;
            ownPlane[x] = static_cast<uint8_t>(site ? c : (horiz + 1) >> 1);
            g[x] = static_cast<uint8_t>(site ? (horiz + vert + 2) >> 2 : c);
            otherPlane[x] = static_cast<uint8_t>(site ? (diag + 2) >> 2 : (vert + 1) >> 1);
        }
        // The planes are r, g, b, so pixels come out R, G, B, with 255 as byte 3 for four
        // channels.
        if (channels == 3) {
            shuffle::Interleave3(r, g, b, Row(dst, dstStep, y), width);
        } else {
            shuffle::Pack4(r, g, b, 255, Row(dst, dstStep, y), width);
        }
    }
    return kOk;
}

namespace {

// One row of the 16-bit bilinear demosaic, columns [1, width - 1), as the 8-bit rows do it.
KX2_VECTOR_CLONES
void BilinearRow16(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                   const uint16_t* __restrict down, int width, int siteCol,
                   uint16_t* __restrict ownPlane, uint16_t* __restrict g,
                   uint16_t* __restrict otherPlane) {
    // The sums are 32-bit, as four 16-bit samples can reach 262140; the masks select as in the
    // 8-bit body.
    for (int x = 1; x < width - 1; ++x) {
        const uint32_t c = Sample(mid, x);
        const uint32_t horiz = static_cast<uint32_t>(Sample(mid, x - 1)) + Sample(mid, x + 1);
        const uint32_t vert = static_cast<uint32_t>(Sample(up, x)) + Sample(down, x);
        const uint32_t diag = static_cast<uint32_t>(Sample(up, x - 1)) + Sample(up, x + 1) +
                              Sample(down, x - 1) + Sample(down, x + 1);
        const uint32_t m = 0u - static_cast<uint32_t>((x & 1) == siteCol);  // all ones at a site
        ownPlane[x] = static_cast<uint16_t>((c & m) | (((horiz + 1) >> 1) & ~m));
        g[x] = static_cast<uint16_t>((((horiz + vert + 2) >> 2) & m) | (c & ~m));
        otherPlane[x] = static_cast<uint16_t>((((diag + 2) >> 2) & m) | (((vert + 1) >> 1) & ~m));
    }
}

// Interleaves three 16-bit planes into R, G, B pixels.
KX2_VECTOR_CLONES
void Interleave3x16(const uint16_t* __restrict a, const uint16_t* __restrict b,
                    const uint16_t* __restrict c, uint16_t* __restrict dst, int n) {
    for (int x = 0; x < n; ++x) {
        dst[3 * x] = a[x];
        dst[3 * x + 1] = b[x];
        dst[3 * x + 2] = c[x];
    }
}

// The 16-bit bilinear demosaic of row y into the planes, R, G, B interleaved into `out`.
void Cfa16Row(const uint16_t* src, int srcStep, int width, int height, int grid, int y, uint16_t* r,
              uint16_t* g, uint16_t* b, uint16_t* out) {
    // The same grid tables and mirroring as the 8-bit demosaic; out receives 3 * width samples.
    static const int kRed[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    static const int kBlue[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    auto mirror = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
    const uint16_t* up = Row(src, srcStep, mirror(y - 1, height));
    const uint16_t* mid = Row(src, srcStep, y);
    const uint16_t* down = Row(src, srcStep, mirror(y + 1, height));
    const bool redRow = (y & 1) == kRed[grid][0];
    const int siteCol = redRow ? kRed[grid][1] : kBlue[grid][1];
    uint16_t* ownPlane = redRow ? r : b;
    uint16_t* otherPlane = redRow ? b : r;
    BilinearRow16(up, mid, down, width, siteCol, ownPlane, g, otherPlane);
    for (int x : {0, width - 1}) {
        uint32_t m[3];
        BilinearBorder(up, mid, down, width, siteCol, x, m);
        ownPlane[x] = static_cast<uint16_t>(m[0]);
        g[x] = static_cast<uint16_t>(m[1]);
        otherPlane[x] = static_cast<uint16_t>(m[2]);
    }
    Interleave3x16(r, g, b, out, width);
}

}  // namespace

// The planes are a vector allocated on each call rather than the per-thread byte buffer. Each row
// is demosaicked straight into its destination row.
Status CfaToRgb16u(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, int width,
                   int height, int grid) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 2, width * 6)) {
        return s;
    }
    if (width < 2 || height < 2 || grid < 0 || grid > 3) return kSizeError;
    std::vector<uint16_t> planes(3 * static_cast<size_t>(width));
    uint16_t* r = planes.data();
    for (int y = 0; y < height; ++y) {
        Cfa16Row(src, srcStep, width, height, grid, y, r, r + width, r + 2 * width,
                 Row(dst, dstStep, y));
    }
    return kOk;
}

// Plain rows go through the caller's rowScratch, which must hold 3 * width samples, and are then
// scaled with ((v + 128) * 65281) >> 24. With byte permutes and an interior of 64 or more columns,
// the interior goes straight to bytes and rowScratch is not touched.
Status CfaToRgb16uTo8u(const uint16_t* src, int srcStep, uint16_t* rowScratch, uint8_t* dst,
                       int dstStep, int width, int height, int grid) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * 2, width * 3)) {
        return s;
    }
    if (rowScratch == nullptr) return kNullPointer;
    if (width < 2 || height < 2 || grid < 0 || grid > 3) return kSizeError;
    std::vector<uint16_t> planes(3 * static_cast<size_t>(width));
    uint16_t* r = planes.data();
    for (int y = 0; y < height; ++y) {
#ifdef KX2_HAVE_VBMI_SHUFFLE
        if (width - 2 >= 64 && shuffle::HasVbmi()) {
            // The interior straight to bytes; the two border pixels one at a time.
            static const int kRed[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
            static const int kBlue[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
            auto mirror = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
            const uint16_t* up = Row(src, srcStep, mirror(y - 1, height));
            const uint16_t* mid = Row(src, srcStep, y);
            const uint16_t* down = Row(src, srcStep, mirror(y + 1, height));
            const bool redRow = (y & 1) == kRed[grid][0];
            const int siteCol = redRow ? kRed[grid][1] : kBlue[grid][1];
            uint8_t* d = Row(dst, dstStep, y);
            BilinearPixels16To8(up, mid, down, width, siteCol, redRow, d, dstStep);
            for (int x : {0, width - 1}) {
                uint32_t m[3];
                BilinearBorder(up, mid, down, width, siteCol, x, m);
                const uint32_t rgb[3] = {redRow ? m[0] : m[2], m[1], redRow ? m[2] : m[0]};
                for (int k = 0; k < 3; ++k) {
                    // The border pixels use the scalar scaling formula, so they match the 512-bit
                    // interior byte for byte.
                    d[3 * x + k] = static_cast<uint8_t>(((rgb[k] + 128u) * 65281u) >> 24);
                }
            }
            continue;
        }
#endif
        Cfa16Row(src, srcStep, width, height, grid, y, r, r + width, r + 2 * width, rowScratch);
        ScaleRow16To8(rowScratch, Row(dst, dstStep, y), 3 * width);
    }
    return kOk;
}

namespace {

// Grey = 0.299 R + 0.587 G + 0.114 B in units of 2^-16 (weights summing to 65536), rounded.
__attribute__((always_inline)) inline void GreyRowBody(const uint8_t* __restrict r,
                                                       const uint8_t* __restrict g,
                                                       const uint8_t* __restrict b,
                                                       uint8_t* __restrict dst, int n) {
    // The weights add up to exactly 65536, so white 255, 255, 255 gives (255 * 65536 + 32768) >>
    // 16 = 255, and pure red gives (255 * 19595 + 32768) >> 16 = 76. The largest sum stays below
    // 2^32.
    for (int x = 0; x < n; ++x) {
        dst[x] =
            static_cast<uint8_t>((19595u * r[x] + 38470u * g[x] + 7471u * b[x] + 32768u) >> 16);
    }
}

KX2_VECTOR_CLONES
void GreyRowNarrow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, int n) {
    GreyRowBody(r, g, b, dst, n);
}

#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void GreyRowWide(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, int n) {
    GreyRowBody(r, g, b, dst, n);
}
#endif

// Picks the wide or narrow build of the same loop at run time.
void GreyRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, int n) {
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors()) return GreyRowWide(r, g, b, dst, n);
#endif
    GreyRowNarrow(r, g, b, dst, n);
}

// ri and bi are the byte positions of red and blue in the four-byte pixel; byte 1 is green, and
// byte 3 is ignored.
KX2_VECTOR_CLONES
void GreyRow4(const uint8_t* __restrict src, uint8_t* __restrict dst, int n, int ri, int bi) {
    for (int x = 0; x < n; ++x) {
        dst[x] = static_cast<uint8_t>((19595u * src[4 * x + ri] + 38470u * src[4 * x + 1] +
                                       7471u * src[4 * x + bi] + 32768u) >>
                                      16);
    }
}

#ifdef KX2_HAVE_VBMI_SHUFFLE
// Grey of whole 64-pixel blocks of three-byte pixels in 512-bit registers. Byte permutes put
// each pixel's outer channels beside its middle one as 16-bit pairs, and two multiply-adds give
// the same 32-bit weighted sum as the one-pixel form (the middle weight 38470, too large for a
// signed 16-bit factor, is split 22086 + 16384 over the two).
struct GreyPicks {
    // Quarter q (pixels 16q..16q+15) from registers 0 and 1 (q < 2) or 1 and 2: bytes
    // (first, 0, middle, 0) and (third, 0, middle, 0) of each pixel.
    alignas(64) uint8_t firstMiddle[4][64];
    alignas(64) uint8_t thirdMiddle[4][64];
    alignas(64) uint32_t order[16];  // dword order after the packs
    // Mask of the bytes the permutes fill, bytes 0 and 2 of each 32-bit lane. The others are
    // zeroed, so each 16-bit lane holds one zero-extended channel.
    uint64_t lanes = 0;
    constexpr GreyPicks() : firstMiddle{}, thirdMiddle{}, order{} {
        for (int q = 0; q < 4; ++q) {
            // Quarters 2 and 3 are picked from registers 1 and 2, so 64 is taken off: pixel 32
            // starts at row byte 96, which is byte 32 of that pair. Quarter 1 starts at byte 48
            // and reaches byte 95, across both registers of its pair.
            const int base = 48 * q - (q < 2 ? 0 : 64);  // first byte within the register pair
            for (int p = 0; p < 16; ++p) {
                firstMiddle[q][4 * p] = static_cast<uint8_t>(base + 3 * p);
                firstMiddle[q][4 * p + 2] = static_cast<uint8_t>(base + 3 * p + 1);
                thirdMiddle[q][4 * p] = static_cast<uint8_t>(base + 3 * p + 2);
                thirdMiddle[q][4 * p + 2] = static_cast<uint8_t>(base + 3 * p + 1);
            }
        }
        // After the two packs, dword 4L + q holds pixels 16q + 4L to 16q + 4L + 3 (quarter q,
        // 128-bit lane L). Output dword t, pixels 4t to 4t + 3, is therefore dword 4(t % 4) + t /
        // 4: for example, t = 1 reads dword 4.
        for (int t = 0; t < 16; ++t) order[t] = static_cast<uint32_t>(4 * (t % 4) + t / 4);
        for (int p = 0; p < 16; ++p)
            lanes |= (uint64_t{1} << (4 * p)) | (uint64_t{1} << (4 * p + 2));
    }
};
// Built at compile time; the kernels load straight from it.
constexpr GreyPicks kGreyPicks{};

using GreyLanes32 = uint32_t __attribute__((vector_size(64)));

// Each 32-bit lane of fm is first | middle << 16, so the multiply-add gives first * firstWeight +
// middle * 22086; tm adds third * thirdWeight + middle * 16384. Adding 32768 and shifting right by
// 16 leaves the rounded grey, at most 255, in each 32-bit lane.
KX2_VBMI inline __m512i GreyQuarter(__m512i a, __m512i b, int q, __m512i firstWeights,
                                    __m512i thirdWeights) {
    const __m512i fm = _mm512_maskz_permutex2var_epi8(
        kGreyPicks.lanes, a, _mm512_load_si512(kGreyPicks.firstMiddle[q]), b);
    const __m512i tm = _mm512_maskz_permutex2var_epi8(
        kGreyPicks.lanes, a, _mm512_load_si512(kGreyPicks.thirdMiddle[q]), b);
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(fm, firstWeights), _mm512_madd_epi16(tm, thirdWeights)),
        _mm512_set1_epi32(32768));
    return reinterpret_cast<__m512i>(reinterpret_cast<GreyLanes32>(sum) >> 16);
}

// Pixels [0, n / 64 * 64) of a row, the first byte of each pixel weighted `firstWeight` and the
// third `thirdWeight`; returns how many.
KX2_VBMI int GreyRow3Vbmi(const uint8_t* s, uint8_t* d, int n, int firstWeight, int thirdWeight,
                          int nextRow) {
    // The outer channel's weight goes in the low 16 bits and the middle channel's part above it,
    // the pair order the multiply-add expects.
    const __m512i firstWeights = _mm512_set1_epi32(firstWeight | (22086 << 16));
    const __m512i thirdWeights = _mm512_set1_epi32(thirdWeight | (16384 << 16));
    const __m512i order = _mm512_load_si512(kGreyPicks.order);
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        const uint8_t* p = s + 3 * x;
        shuffle::PrefetchForWrite(d + x + nextRow, 64);
        const __m512i x0 = _mm512_loadu_si512(p);
        const __m512i x1 = _mm512_loadu_si512(p + 64);
        const __m512i x2 = _mm512_loadu_si512(p + 128);
        const __m512i g0 = GreyQuarter(x0, x1, 0, firstWeights, thirdWeights);
        const __m512i g1 = GreyQuarter(x0, x1, 1, firstWeights, thirdWeights);
        const __m512i g2 = GreyQuarter(x1, x2, 2, firstWeights, thirdWeights);
        const __m512i g3 = GreyQuarter(x1, x2, 3, firstWeights, thirdWeights);
        const __m512i bytes =
            _mm512_packus_epi16(_mm512_packus_epi32(g0, g1), _mm512_packus_epi32(g2, g3));
        // Every value is already a byte, so the packs change no value. The permute then puts the
        // four quarters' pixels back in row order.
        _mm512_storeu_si512(d + x, _mm512_maskz_permutexvar_epi32(0xFFFF, order, bytes));
    }
    return x;
}
#endif

}  // namespace

// Four-byte pixels take a single-loop path. Three-byte pixels use the 512-bit kernel for whole
// 64-pixel blocks where available and planes for the rest. bgr swaps the weights, since blue then
// comes first.
Status ColorToGray8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height, int pixelBytes, bool bgr) {
    if (Status s =
            CheckArgs(src, srcStep, dst, dstStep, width, height, width * pixelBytes, width)) {
        return s;
    }
    if (pixelBytes != 3 && pixelBytes != 4) return kSizeError;
    uint8_t* planes = pixelBytes == 3 ? RowPlanes(width) : nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(dst, dstStep, y);
        if (pixelBytes == 4) {
            GreyRow4(s, d, width, bgr ? 2 : 0, bgr ? 0 : 2);
            continue;
        }
        int done = 0;
#ifdef KX2_HAVE_VBMI_SHUFFLE
        if (shuffle::HasVbmi()) {
            done = GreyRow3Vbmi(s, d, width, bgr ? 7471 : 19595, bgr ? 19595 : 7471, dstStep);
            if (done == width) continue;
        }
#endif
        const int n = width - done;
        uint8_t* first = planes;
        // The remainder's planes are n long, so three of them fit in the six-plane buffer.
        uint8_t* second = planes + n;
        uint8_t* third = planes + 2 * n;
        shuffle::Deinterleave3(s + 3 * done, first, second, third, n);
        // GreyRow takes red, green, blue, and for BGR the first plane is blue.
        GreyRow(bgr ? third : first, second, bgr ? first : third, d + done, n);
    }
    return kOk;
}

// R-first three-byte pixels.
Status RgbToGray8uC3C1(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height) {
    return ColorToGray8u(src, srcStep, dst, dstStep, width, height, 3, false);
}

namespace {

// BT.601 studio range in units of 2^-16.
constexpr int kY = 76284;    // 1.164
constexpr int kVr = 104595;  // 1.596
constexpr int kVg = 53281;   // 0.813
constexpr int kUg = 25690;   // 0.392
constexpr int kUb = 132186;  // 2.017
// Half of 2^16, added before the >> 16 so that results round to nearest.
constexpr int kRound = 32768;

inline int32_t Clamp8i(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// One row of Y, U, V planes (chroma already at full resolution) to B, G, R planes.
__attribute__((always_inline)) inline void YuvRowToPlanesBody(
    const uint8_t* __restrict yp, const uint8_t* __restrict up, const uint8_t* __restrict vp,
    uint8_t* __restrict bp, uint8_t* __restrict gp, uint8_t* __restrict rp, int n) {
    // Y = 16 with U = V = 128 gives 0 in all three channels; Y = 235 gives (219 * 76284 + 32768)
    // >> 16 = 255. Results outside 0 to 255 are clamped.
    for (int x = 0; x < n; ++x) {
        const int32_t yy = (yp[x] - 16) * kY + kRound;
        const int32_t u = up[x] - 128;
        const int32_t v = vp[x] - 128;
        rp[x] = static_cast<uint8_t>(Clamp8i((yy + kVr * v) >> 16));
        gp[x] = static_cast<uint8_t>(Clamp8i((yy - kVg * v - kUg * u) >> 16));
        bp[x] = static_cast<uint8_t>(Clamp8i((yy + kUb * u) >> 16));
    }
}

KX2_VECTOR_CLONES
void YuvRowToPlanesNarrow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* b,
                          uint8_t* g, uint8_t* r, int n) {
    YuvRowToPlanesBody(y, u, v, b, g, r, n);
}

#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void YuvRowToPlanesWide(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* b,
                        uint8_t* g, uint8_t* r, int n) {
    YuvRowToPlanesBody(y, u, v, b, g, r, n);
}
#endif

// Wide or narrow build of the same loop, chosen at run time.
void YuvRowToPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* b, uint8_t* g,
                    uint8_t* r, int n) {
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors()) return YuvRowToPlanesWide(y, u, v, b, g, r, n);
#endif
    YuvRowToPlanesNarrow(y, u, v, b, g, r, n);
}

// Four-byte pixels from three planes with a fixed fourth byte, for the four-channel YUV output.
KX2_VECTOR_CLONES
void Pack4(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
           uint8_t alpha, uint8_t* __restrict dst, int n) {
    for (int x = 0; x < n; ++x) {
        dst[4 * x] = a[x];
        dst[4 * x + 1] = b[x];
        dst[4 * x + 2] = c[x];
        dst[4 * x + 3] = alpha;
    }
}

// The chroma sample's share of a colour in units of 2^-16, with the rounding and the Y offset of
// 16 folded in: the colour is then (Y * kY + share) >> 16, the same integer sum as for the
// planes above, so the same bytes.
constexpr int32_t kYOffset = kRound - 16 * kY;

// A chroma share split for 16-bit lanes: share = high * 65536 + low, low in [0, 65536).
struct Share {
    int16_t high;
    uint16_t low;
};

// The shift is arithmetic, so a negative share keeps the identity: -1 splits into high -1 and low
// 65535, and -65536 + 65535 = -1.
inline Share Split(int32_t share) {
    return {static_cast<int16_t>(share >> 16), static_cast<uint16_t>(share)};
}

// (Y * kY + share) >> 16 clamped to a byte, in 16-bit lanes: with kY = 65536 + 10748 and
// Y * 10748 = yHigh * 65536 + yLow, the sum is (Y + yHigh + high) * 65536 + (yLow + low), whose
// low half carries at most one into the result. The same integer as the 32-bit sum, exactly.
__attribute__((always_inline)) inline uint8_t SharedColour(int16_t yBase, uint16_t yLow,
                                                           Share share) {
    // The 16-bit low sum wraps exactly when the true sum reaches 65536, which shows up as a result
    // below yLow. That carry is added to the high part before clamping.
    const uint16_t low = static_cast<uint16_t>(yLow + share.low);
    const int16_t v = static_cast<int16_t>(yBase + share.high + (low < yLow ? 1 : 0));
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 10748, the part of kY above 65536; its product with a byte fits in 22 bits.
constexpr uint32_t kYFraction = kY - 65536;

// 4:2:2 rows U Y0 V Y1 straight to B, G, R planes: the chroma shares once per pair of pixels.
__attribute__((always_inline)) inline void Yuv422RowBody(const uint8_t* __restrict s,
                                                         uint8_t* __restrict bp,
                                                         uint8_t* __restrict gp,
                                                         uint8_t* __restrict rp, int pairs) {
    // Each pair of pixels reads U Y0 V Y1, and the three chroma shares are computed once and used
    // for both pixels. y * kYFraction is split into its low 16 bits and a base of Y plus the high
    // bits, as SharedColour needs.
    for (int j = 0; j < pairs; ++j) {
        const int32_t u = s[4 * j] - 128;
        const int32_t v = s[4 * j + 2] - 128;
        const Share cr = Split(kVr * v + kYOffset);
        const Share cg = Split(kYOffset - kVg * v - kUg * u);
        const Share cb = Split(kUb * u + kYOffset);
        for (int k = 0; k < 2; ++k) {
            const uint16_t y = s[4 * j + 1 + 2 * k];
            const uint32_t product = y * kYFraction;
            const uint16_t yLow = static_cast<uint16_t>(product);
            const int16_t yBase = static_cast<int16_t>(y + static_cast<uint16_t>(product >> 16));
            rp[2 * j + k] = SharedColour(yBase, yLow, cr);
            gp[2 * j + k] = SharedColour(yBase, yLow, cg);
            bp[2 * j + k] = SharedColour(yBase, yLow, cb);
        }
    }
}

// 4:1:1 groups U Y0 Y1 V Y2 Y3, read as pairs of three-byte units already split into planes
// (uv: U, V, U, V...; ya: Y0, Y2...; yb: Y1, Y3...), to B, G, R planes.
__attribute__((always_inline)) inline void Yuv411RowBody(
    const uint8_t* __restrict uv, const uint8_t* __restrict ya, const uint8_t* __restrict yb,
    uint8_t* __restrict bp, uint8_t* __restrict gp, uint8_t* __restrict rp, int groups) {
    // The three-way split of units (U Y0 Y1)(V Y2 Y3) leaves uv alternating U and V, ya holding
    // Y0, Y2 and yb holding Y1, Y3. ys restores the order Y0, Y1, Y2, Y3 for the four pixels that
    // share one U and V.
    for (int m = 0; m < groups; ++m) {
        const int32_t u = uv[2 * m] - 128;
        const int32_t v = uv[2 * m + 1] - 128;
        const Share cr = Split(kVr * v + kYOffset);
        const Share cg = Split(kYOffset - kVg * v - kUg * u);
        const Share cb = Split(kUb * u + kYOffset);
        const uint16_t ys[4] = {ya[2 * m], yb[2 * m], ya[2 * m + 1], yb[2 * m + 1]};
        for (int k = 0; k < 4; ++k) {
            const uint32_t product = ys[k] * kYFraction;
            const uint16_t yLow = static_cast<uint16_t>(product);
            const int16_t yBase =
                static_cast<int16_t>(ys[k] + static_cast<uint16_t>(product >> 16));
            rp[4 * m + k] = SharedColour(yBase, yLow, cr);
            gp[4 * m + k] = SharedColour(yBase, yLow, cg);
            bp[4 * m + k] = SharedColour(yBase, yLow, cb);
        }
    }
}

// Narrow and wide builds of the two packed-YUV loops; Yuv422Row and Yuv411Row choose between them
// at run time.
KX2_VECTOR_CLONES
void Yuv422RowNarrow(const uint8_t* s, uint8_t* b, uint8_t* g, uint8_t* r, int pairs) {
    Yuv422RowBody(s, b, g, r, pairs);
}

KX2_VECTOR_CLONES
void Yuv411RowNarrow(const uint8_t* uv, const uint8_t* ya, const uint8_t* yb, uint8_t* b,
                     uint8_t* g, uint8_t* r, int groups) {
    Yuv411RowBody(uv, ya, yb, b, g, r, groups);
}

#ifdef KX2_HAVE_WIDE_VECTORS
KX2_WIDE_VECTOR_TARGET
void Yuv422RowWide(const uint8_t* s, uint8_t* b, uint8_t* g, uint8_t* r, int pairs) {
    Yuv422RowBody(s, b, g, r, pairs);
}

KX2_WIDE_VECTOR_TARGET
void Yuv411RowWide(const uint8_t* uv, const uint8_t* ya, const uint8_t* yb, uint8_t* b, uint8_t* g,
                   uint8_t* r, int groups) {
    Yuv411RowBody(uv, ya, yb, b, g, r, groups);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Only x86-64 builds with GCC-style attributes and builtins get the 512-bit kernels; elsewhere the
// plain loops do all the work.
#define KX2_HAVE_YUV512 1
// The packed-YUV rows in 512-bit registers, 32 pixels in 16-bit lanes at a time. Each colour is
// (Y * kY + share) >> 16 as above, taken apart so that no lane needs more than 16 bits:
// kY = 65536 + 10748 gives Y * kY = (Y + yHigh) * 65536 + yLow, and the share of the pixel's
// chroma sample, a 32-bit lane, is read as its two 16-bit halves; the low halves' sum carries at
// most one into the high. Saturating packs then clamp to bytes, so the bytes are those of the
// one-pixel form exactly.
#define KX2_YUV512 __attribute__((target("avx512f,avx512bw")))

constexpr int kYLowFactor = kY - 65536;  // 10748
constexpr int kVrLow = kVr - 2 * 65536;  // -26477: v * kVr = (v << 17) + v * kVrLow
constexpr int kVgLow = 65536 - kVg;      // 12255: -v * kVg = -(v << 16) + v * kVgLow
constexpr int kUbLow = kUb - 2 * 65536;  // 1114: u * kUb = (u << 17) + u * kUbLow
// The low factors are operands of signed 16-bit multiply-adds, and these bounds catch a constant
// change that would break that.
static_assert(kYLowFactor > 0 && kYLowFactor < 32768 && kVrLow > -32768 && kVgLow < 32768 &&
                  kUbLow > 0 && kUg < 32768,
              "the low factors must fit signed 16-bit multiplies");

// Probed once, on first use. Calling __builtin_cpu_init first keeps the feature test valid even
// when it is reached before static constructors have run.
bool HasYuv512() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f")) &&
                            __builtin_cpu_supports("avx512bw");
    return has;
}

// Two 16-bit factors for a multiply-add of (u, v) pairs: `uFactor` for the low lane.
constexpr int PairFactors(int uFactor, int vFactor) {
    // Each factor is truncated to 16 bits, so PairFactors(0, kVrLow) holds -26477 in two's
    // complement in the high half, and the multiply-add yields v * -26477.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(uFactor)) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(vFactor)) << 16));
}

// 32-bit lane shifts written as vector arithmetic (the shift intrinsics draw a false
// uninitialised-value warning from some compilers).
using Lanes32 = int32_t __attribute__((vector_size(64)));
KX2_YUV512 inline __m512i ShiftLeft32(__m512i x, int n) {
    return reinterpret_cast<__m512i>(reinterpret_cast<Lanes32>(x) << n);
}
using UnsignedLanes32 = uint32_t __attribute__((vector_size(64)));
KX2_YUV512 inline __m512i ShiftRightLogical32(__m512i x, int n) {
    return reinterpret_cast<__m512i>(reinterpret_cast<UnsignedLanes32>(x) >> n);
}

// One colour of 32 pixels from the Y parts and the 32-bit shares of their samples.
KX2_YUV512 inline __m512i Colour32(__m512i yBase, __m512i yLow, __m512i share, __m512i lowIndex,
                                   __m512i highIndex) {
    // Index 2k selects the low 16 bits of 32-bit lane k, and 2k + 1 its high bits. An unsigned low
    // sum below yLow marks a carry. The result is not clamped until the saturating pack.
    const __m512i low = _mm512_add_epi16(yLow, _mm512_permutexvar_epi16(lowIndex, share));
    const __mmask32 carry = _mm512_cmplt_epu16_mask(low, yLow);
    const __m512i sum = _mm512_add_epi16(yBase, _mm512_permutexvar_epi16(highIndex, share));
    return _mm512_mask_add_epi16(sum, carry, sum, _mm512_set1_epi16(1));
}

// 32 colours clamped to bytes, in pixel order in the low half (the packs work within 128-bit
// lanes: their 8-byte quarters are put back in order) and `second`'s in the high half.
KX2_YUV512 inline __m512i PackInOrder(__m512i first, __m512i second) {
    return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                          _mm512_packus_epi16(first, second));
}

struct Colours512 {
    __m512i r, g, b;  // 32 colours in 16-bit lanes, not yet clamped
};

struct Shares512 {
    __m512i r, g, b;  // 16 samples' shares, one per 32-bit lane
};

// The shares of 16 chroma samples given as (U, V) pairs of 16-bit lanes, one sample per 32-bit
// lane, not centred: the centring goes into the constant terms.
KX2_YUV512 inline Shares512 SharesOf(__m512i uv) {
    // Each pair lane is U | V << 16 with raw bytes. shareR is v * kVrLow + (v << 17), which equals
    // v * kVr, plus kYOffset - 128 * kVr, giving kVr * (V - 128) + kYOffset. The green and blue
    // shares fold their centring into the constant in the same way.
    const __m512i u = _mm512_and_si512(uv, _mm512_set1_epi32(0xFFFF));
    const __m512i v = ShiftRightLogical32(uv, 16);
    const __m512i shareR = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(uv, _mm512_set1_epi32(PairFactors(0, kVrLow))),
                         ShiftLeft32(v, 17)),
        _mm512_set1_epi32(kYOffset - 128 * kVr));
    const __m512i shareG = _mm512_add_epi32(
        _mm512_sub_epi32(_mm512_madd_epi16(uv, _mm512_set1_epi32(PairFactors(-kUg, kVgLow))),
                         ShiftLeft32(v, 16)),
        _mm512_set1_epi32(kYOffset + 128 * (kVg + kUg)));
    const __m512i shareB = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(uv, _mm512_set1_epi32(PairFactors(kUbLow, 0))),
                         ShiftLeft32(u, 17)),
        _mm512_set1_epi32(kYOffset - 128 * kUb));
    return {shareR, shareG, shareB};
}

// 32 pixels: `y` their Y in 16-bit lanes; `lowIndex`/`highIndex` the 16-bit lane of each
// pixel's sample's share's low and high half.
KX2_YUV512 inline Colours512 ColoursOf(__m512i y, const Shares512& shares, __m512i lowIndex,
                                       __m512i highIndex) {
    // yLow is the low 16 bits of y * 10748, and yBase is y plus the unsigned high half. With y at
    // most 255, both match the one-pixel split.
    const __m512i factor = _mm512_set1_epi16(kYLowFactor);
    const __m512i yLow = _mm512_mullo_epi16(y, factor);
    const __m512i yBase = _mm512_add_epi16(y, _mm512_mulhi_epu16(y, factor));
    return {Colour32(yBase, yLow, shares.r, lowIndex, highIndex),
            Colour32(yBase, yLow, shares.g, lowIndex, highIndex),
            Colour32(yBase, yLow, shares.b, lowIndex, highIndex)};
}

// 32 pixels whose samples are all in `uv` (see SharesOf).
KX2_YUV512 inline Colours512 Convert32(__m512i y, __m512i uv, __m512i lowIndex, __m512i highIndex) {
    return ColoursOf(y, SharesOf(uv), lowIndex, highIndex);
}

// Two sets of 32 colours clamped and stored as 64 bytes of each plane.
KX2_YUV512 inline void Store64(const Colours512& first, const Colours512& second, uint8_t* b,
                               uint8_t* g, uint8_t* r) {
    _mm512_storeu_si512(b, PackInOrder(first.b, second.b));
    _mm512_storeu_si512(g, PackInOrder(first.g, second.g));
    _mm512_storeu_si512(r, PackInOrder(first.r, second.r));
}

// One set of 32 colours clamped and stored as 32 bytes of each plane.
KX2_YUV512 inline void Store32(const Colours512& c, uint8_t* b, uint8_t* g, uint8_t* r) {
    // Only the low 32 bytes of each pack are stored, so nothing past the 32 pixels is written.
    const __mmask64 half = 0xFFFFFFFFu;
    _mm512_mask_storeu_epi8(b, half, PackInOrder(c.b, c.b));
    _mm512_mask_storeu_epi8(g, half, PackInOrder(c.g, c.g));
    _mm512_mask_storeu_epi8(r, half, PackInOrder(c.r, c.r));
}

// Lane indices: pixel p's sample is 32-bit lane p / `pixelsPerSample`.
KX2_YUV512 inline void SampleIndices(int pixelsPerSample, __m512i* low, __m512i* high) {
    // Pixel p's sample is lane p / pixelsPerSample. With 2 (4:2:2), pixel 5 uses lane 2, whose
    // 16-bit indices are 4 and 5; with 4 (4:1:1), it uses lane 1.
    alignas(64) uint16_t lo[32], hi[32];
    for (int p = 0; p < 32; ++p) {
        lo[p] = static_cast<uint16_t>(2 * (p / pixelsPerSample));
        hi[p] = static_cast<uint16_t>(lo[p] + 1);
    }
    *low = _mm512_load_si512(lo);
    *high = _mm512_load_si512(hi);
}

// 4:2:2: 32 pixels are 64 source bytes U Y0 V Y1; Y is the high byte of each 16-bit lane, the
// chroma pair the low bytes of each 32-bit lane.
KX2_YUV512 inline Colours512 Yuv422Convert32(const uint8_t* s, __m512i low, __m512i high) {
    // Read little-endian, each 16-bit lane is U | Y0 << 8 or V | Y1 << 8. Masking the low bytes
    // leaves U | V << 16 in each 32-bit lane, the pair form SharesOf expects.
    const __m512i x = _mm512_loadu_si512(s);
    const __m512i uv = _mm512_and_si512(x, _mm512_set1_epi16(0xFF));
    return Convert32(_mm512_srli_epi16(x, 8), uv, low, high);
}

// Pixels [0, n / 32 * 32) of a 4:2:2 row; returns how many.
KX2_YUV512 int Yuv422Planes512(const uint8_t* s, uint8_t* b, uint8_t* g, uint8_t* r, int n) {
    // Steps of 64 pixels, then at most one step of 32. The result is a multiple of 32, and the
    // rest is left to the plain loop.
    __m512i low, high;
    SampleIndices(2, &low, &high);
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        Store64(Yuv422Convert32(s + 2 * x, low, high), Yuv422Convert32(s + 2 * x + 64, low, high),
                b + x, g + x, r + x);
    }
    if (x + 32 <= n) {
        Store32(Yuv422Convert32(s + 2 * x, low, high), b + x, g + x, r + x);
        x += 32;
    }
    return x;
}

// With byte permutes (VBMI) the 4:1:1 groups are read straight from the source row: 32 pixels
// are 48 bytes, from which one permute picks the Y into 16-bit lanes and one the chroma pairs.
#define KX2_YUV512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool HasYuv512Vbmi() {
    static const bool has =
        HasYuv512() && (__builtin_cpu_init(), __builtin_cpu_supports("avx512vbmi"));
    return has;
}

// In a group U Y0 Y1 V Y2 Y3, the Y bytes sit at offsets 1, 2, 4 and 5, so pixel 5 (group 1,
// second Y) is byte 6 + 2 = 8. Group m's U at byte 6m and V at 6m + 3 go to bytes 4m and 4m + 2,
// forming U | V << 16 in each 32-bit lane.
struct Yuv411Picks {
    alignas(64) uint8_t y[64];
    alignas(64) uint8_t uv[64];
    uint64_t yLanes = 0;   // bytes of y that are taken (the others are zero)
    uint64_t uvLanes = 0;  // the same for uv
    constexpr Yuv411Picks() : y{}, uv{} {
        constexpr int kYAt[4] = {1, 2, 4, 5};
        for (int p = 0; p < 32; ++p) {
            y[2 * p] = static_cast<uint8_t>(6 * (p / 4) + kYAt[p % 4]);
            yLanes |= uint64_t{1} << (2 * p);
        }
        for (int m = 0; m < 8; ++m) {
            uv[4 * m] = static_cast<uint8_t>(6 * m);
            uv[4 * m + 2] = static_cast<uint8_t>(6 * m + 3);
            uvLanes |= (uint64_t{1} << (4 * m)) | (uint64_t{1} << (4 * m + 2));
        }
    }
};
constexpr Yuv411Picks kYuv411Picks{};

KX2_YUV512_VBMI inline Colours512 Yuv411Direct32(const uint8_t* s, __m512i yPick, __m512i uvPick,
                                                 __m512i low, __m512i high) {
    // 32 pixels of 4:1:1 take 48 bytes, and the masked load reads no further.
    const __m512i x = _mm512_maskz_loadu_epi8((uint64_t{1} << 48) - 1, s);
    const __m512i y = _mm512_maskz_permutexvar_epi8(kYuv411Picks.yLanes, yPick, x);
    const __m512i uv = _mm512_maskz_permutexvar_epi8(kYuv411Picks.uvLanes, uvPick, x);
    return Convert32(y, uv, low, high);
}

// 64 pixels of 4:1:1 (96 bytes, 16 samples) with one computation of the samples' shares.
struct Yuv411Picks64 {
    alignas(64) uint8_t ySecond[64];  // Y of pixels 32..63 from the two source registers
    alignas(64) uint8_t uv[64];       // the 16 samples' (U, V) pairs
    uint64_t uvLanes = 0;
    alignas(64) uint16_t lowSecond[32];  // share halves of pixels 32..63
    alignas(64) uint16_t highSecond[32];
    // Indices of 64 and up select from the second register: pixel 32's Y is byte 49 of the first,
    // and pixel 63's is index 95, byte 31 of the second. Pixels 32 to 63 use samples 8 to 15, so
    // pixel 32 reads 16-bit lanes 16 and 17.
    constexpr Yuv411Picks64() : ySecond{}, uv{}, lowSecond{}, highSecond{} {
        constexpr int kYAt[4] = {1, 2, 4, 5};
        for (int p = 0; p < 32; ++p) {
            ySecond[2 * p] = static_cast<uint8_t>(48 + 6 * (p / 4) + kYAt[p % 4]);
            lowSecond[p] = static_cast<uint16_t>(2 * (8 + p / 4));
            highSecond[p] = static_cast<uint16_t>(lowSecond[p] + 1);
        }
        for (int m = 0; m < 16; ++m) {
            uv[4 * m] = static_cast<uint8_t>(6 * m);
            uv[4 * m + 2] = static_cast<uint8_t>(6 * m + 3);
            uvLanes |= (uint64_t{1} << (4 * m)) | (uint64_t{1} << (4 * m + 2));
        }
    }
};
constexpr Yuv411Picks64 kYuv411Picks64{};

struct Yuv411Block {
    __m512i yFirst, ySecond, uv, lowFirst, highFirst, lowSecond, highSecond;
};

KX2_YUV512_VBMI inline Yuv411Block Yuv411BlockConstants() {
    Yuv411Block k;
    SampleIndices(4, &k.lowFirst, &k.highFirst);
    k.yFirst = _mm512_load_si512(kYuv411Picks.y);
    k.ySecond = _mm512_load_si512(kYuv411Picks64.ySecond);
    k.uv = _mm512_load_si512(kYuv411Picks64.uv);
    k.lowSecond = _mm512_load_si512(kYuv411Picks64.lowSecond);
    k.highSecond = _mm512_load_si512(kYuv411Picks64.highSecond);
    return k;
}

KX2_YUV512_VBMI inline void Yuv411Convert64(const uint8_t* s, const Yuv411Block& k,
                                            Colours512* first, Colours512* second) {
    const __m512i x0 = _mm512_loadu_si512(s);
    // Only 32 bytes of the second register are read, 96 in all, which is exactly 64 pixels.
    const __m512i x1 = _mm512_maskz_loadu_epi8(0xFFFFFFFFu, s + 64);
    const Shares512 shares =
        SharesOf(_mm512_maskz_permutex2var_epi8(kYuv411Picks64.uvLanes, x0, k.uv, x1));
    *first = ColoursOf(_mm512_maskz_permutexvar_epi8(kYuv411Picks.yLanes, k.yFirst, x0), shares,
                       k.lowFirst, k.highFirst);
    *second = ColoursOf(_mm512_maskz_permutex2var_epi8(kYuv411Picks.yLanes, x0, k.ySecond, x1),
                        shares, k.lowSecond, k.highSecond);
}

// Pixels [0, n / 32 * 32) of a 4:1:1 source row; returns how many.
KX2_YUV512_VBMI int Yuv411Direct512(const uint8_t* s, uint8_t* b, uint8_t* g, uint8_t* r, int n) {
    // Each 64-pixel block computes its 16 samples' shares once for both halves, and a 32-pixel
    // tail uses the single-register picks. Source offsets are x / 4 * 6 bytes, so pixel 64 starts
    // at byte 96.
    const Yuv411Block k = Yuv411BlockConstants();
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        Colours512 first, second;
        Yuv411Convert64(s + x / 4 * 6, k, &first, &second);
        Store64(first, second, b + x, g + x, r + x);
    }
    if (x + 32 <= n) {
        const __m512i yPick = _mm512_load_si512(kYuv411Picks.y);
        const __m512i uvPick = _mm512_load_si512(kYuv411Picks.uv);
        Store32(Yuv411Direct32(s + x / 4 * 6, yPick, uvPick, k.lowFirst, k.highFirst), b + x, g + x,
                r + x);
        x += 32;
    }
    return x;
}

// Whole blocks of 64 pixels straight to three-byte pixels (B, G, R, or R, G, B when kRgb), with
// no round trip through planes.
template <bool kRgb>
KX2_YUV512_VBMI inline void Interleave64Colours(const Colours512& first, const Colours512& second,
                                                uint8_t* d) {
    const __m512i b = PackInOrder(first.b, second.b);
    const __m512i g = PackInOrder(first.g, second.g);
    const __m512i r = PackInOrder(first.r, second.r);
    shuffle::Interleave64(kRgb ? r : b, g, kRgb ? b : r, d);
}

// Whole 64-pixel blocks only; YuvRows converts what is left through planes.
template <bool kRgb>
KX2_YUV512_VBMI int Yuv422Pixels512(const uint8_t* s, uint8_t* d, int n, int nextRow) {
    __m512i low, high;
    SampleIndices(2, &low, &high);
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        shuffle::PrefetchForWrite(d + 3 * x + nextRow, 192);
        Interleave64Colours<kRgb>(Yuv422Convert32(s + 2 * x, low, high),
                                  Yuv422Convert32(s + 2 * x + 64, low, high), d + 3 * x);
    }
    return x;
}

template <bool kRgb>
KX2_YUV512_VBMI int Yuv411Pixels512(const uint8_t* s, uint8_t* d, int n, int nextRow) {
    const Yuv411Block k = Yuv411BlockConstants();
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        shuffle::PrefetchForWrite(d + 3 * x + nextRow, 192);
        Colours512 first, second;
        Yuv411Convert64(s + x / 4 * 6, k, &first, &second);
        Interleave64Colours<kRgb>(first, second, d + 3 * x);
    }
    return x;
}
#endif

// The 512-bit kernel returns pixels in multiples of 32, so done is even, and the pairs left are
// pairs - done / 2.
void Yuv422Row(const uint8_t* s, uint8_t* b, uint8_t* g, uint8_t* r, int pairs) {
    int done = 0;
#ifdef KX2_HAVE_YUV512
    if (HasYuv512()) {
        done = Yuv422Planes512(s, b, g, r, 2 * pairs);
        if (done == 2 * pairs) return;
    }
#endif
    s += 2 * done, b += done, g += done, r += done;
    pairs -= done / 2;
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors()) return Yuv422RowWide(s, b, g, r, pairs);
#endif
    Yuv422RowNarrow(s, b, g, r, pairs);
}

void Yuv411Row(const uint8_t* uv, const uint8_t* ya, const uint8_t* yb, uint8_t* b, uint8_t* g,
               uint8_t* r, int groups) {
#ifdef KX2_HAVE_WIDE_VECTORS
    if (HasWideVectors()) return Yuv411RowWide(uv, ya, yb, b, g, r, groups);
#endif
    Yuv411RowNarrow(uv, ya, yb, b, g, r, groups);
}

// Each source row's pixels [begin, width) to B, G, R planes (`toPlanes(source row, begin, b, g,
// r, scratch)`, scratch for three planes of one row), then interleaved in the asked order. For
// three-byte pixels `toPixels(source row, destination row, order, destination step)` may first
// do the row's whole 64-pixel blocks in one pass, returning how many pixels it did.
template <typename ToPlanes, typename ToPixels>
void YuvRows(ToPlanes toPlanes, ToPixels toPixels, const uint8_t* src, int srcStep, uint8_t* dst,
             int dstStep, int width, int height, int order, int channels, uint8_t alpha) {
    // The six planes of the per-thread buffer: the first three are scratch for the split, and the
    // last three hold B, G and R. Three-byte rows may have their whole 64-pixel blocks done by
    // toPixels; four-byte rows always start at 0 and go through the planes.
    uint8_t* planes = RowPlanes(width);
    uint8_t* scratch = planes;
    uint8_t* b = planes + 3 * width;
    uint8_t* g = planes + 4 * width;
    uint8_t* r = planes + 5 * width;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = Row(src, srcStep, row);
        uint8_t* d = Row(dst, dstStep, row);
        // Plane index 0 is pixel begin, so the interleave writes from d + 3 * begin.
        const int begin = channels == 3 ? toPixels(s, d, order, dstStep) : 0;
        if (begin == width) continue;
        toPlanes(s, begin, b, g, r, scratch);
        // Order 0 gives B, G, R; order 1 gives R, G, B.
        const uint8_t* first = order == 0 ? b : r;
        const uint8_t* third = order == 0 ? r : b;
        if (channels == 3) {
            shuffle::Interleave3(first, g, third, d + 3 * begin, width - begin);
        } else {
            Pack4(first, g, third, alpha, d, width);
        }
    }
}

}  // namespace

// The source row length is width / 4 * 6 bytes, and the width must be a multiple of four. Since
// begin and done are multiples of 32, the remainder is also a multiple of four: 8 pixels left are
// 4 three-byte units and 2 groups.
Status Yuv411ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha) {
    if (Status s =
            CheckArgs(src, srcStep, dst, dstStep, width, height, width / 4 * 6, width * channels)) {
        return s;
    }
    if (width % 4 != 0 || (channels != 3 && channels != 4)) return kSizeError;
    // A group U Y0 Y1 V Y2 Y3 is two three-byte units (U Y0 Y1) (V Y2 Y3): the three-channel
    // split gives the chroma and the two Y planes without any format-specific shuffle.
    auto toPlanes = [width](const uint8_t* s, int begin, uint8_t* b, uint8_t* g, uint8_t* r,
                            uint8_t* scratch) {
        s += begin / 4 * 6;
        const int n = width - begin;
        int done = 0;
#ifdef KX2_HAVE_YUV512
        if (HasYuv512Vbmi()) {
            done = Yuv411Direct512(s, b, g, r, n);
            if (done == n) return;
        }
#endif
        const int units = (n - done) / 2;
        uint8_t* uv = scratch;
        uint8_t* ya = scratch + units;
        uint8_t* yb = scratch + 2 * units;
        shuffle::Deinterleave3(s + done / 4 * 6, uv, ya, yb, units);
        Yuv411Row(uv, ya, yb, b + done, g + done, r + done, (n - done) / 4);
    };
    // Without byte permutes, no pixels are done here and the whole row goes through planes.
    auto toPixels = [width](const uint8_t* s, uint8_t* d, int order, int nextRow) {
#ifdef KX2_HAVE_YUV512
        if (HasYuv512Vbmi()) {
            return order == 0 ? Yuv411Pixels512<false>(s, d, width, nextRow)
                              : Yuv411Pixels512<true>(s, d, width, nextRow);
        }
#endif
        (void)s, (void)d, (void)order, (void)nextRow;
        return 0;
    };
    YuvRows(toPlanes, toPixels, src, srcStep, dst, dstStep, width, height, order, channels, alpha);
    return kOk;
}

// Two bytes per pixel and even widths only; the plain path needs no scratch.
Status Yuv422ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha) {
    if (Status s =
            CheckArgs(src, srcStep, dst, dstStep, width, height, width * 2, width * channels)) {
        return s;
    }
    if (width % 2 != 0 || (channels != 3 && channels != 4)) return kSizeError;
    auto toPlanes = [width](const uint8_t* s, int begin, uint8_t* b, uint8_t* g, uint8_t* r,
                            uint8_t*) { Yuv422Row(s + 2 * begin, b, g, r, (width - begin) / 2); };
    auto toPixels = [width](const uint8_t* s, uint8_t* d, int order, int nextRow) {
#ifdef KX2_HAVE_YUV512
        if (HasYuv512Vbmi()) {
            return order == 0 ? Yuv422Pixels512<false>(s, d, width, nextRow)
                              : Yuv422Pixels512<true>(s, d, width, nextRow);
        }
#endif
        (void)s, (void)d, (void)order, (void)nextRow;
        return 0;
    };
    YuvRows(toPlanes, toPixels, src, srcStep, dst, dstStep, width, height, order, channels, alpha);
    return kOk;
}

// Each source pixel is three bytes in the order U, Y, V, as the split targets show. There is no
// direct path to pixels.
Status Yuv444ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha) {
    if (Status s =
            CheckArgs(src, srcStep, dst, dstStep, width, height, width * 3, width * channels)) {
        return s;
    }
    if (channels != 3 && channels != 4) return kSizeError;
    auto toPlanes = [width](const uint8_t* s, int begin, uint8_t* b, uint8_t* g, uint8_t* r,
                            uint8_t* scratch) {
        const int n = width - begin;
        uint8_t* y = scratch;
        uint8_t* u = scratch + n;
        uint8_t* v = scratch + 2 * n;
        shuffle::Deinterleave3(s + 3 * begin, u, y, v, n);
        YuvRowToPlanes(y, u, v, b, g, r, n);
    };
    auto noPixels = [](const uint8_t*, uint8_t*, int, int) { return 0; };
    YuvRows(toPlanes, noPixels, src, srcStep, dst, dstStep, width, height, order, channels, alpha);
    return kOk;
}

// Counts into per-thread tables, then writes each channel's histogram, its lowest and highest
// occupied bins and its mean. Values 3, 3 and 7 give minimum 3, maximum 7 and mean 13 / 3. Channel
// ch is byte ch of each pixelBytes-byte pixel.
Status Statistics8u(const uint8_t* src, int srcStep, int width, int height, int pixelBytes,
                    int channels, int32_t* const histograms[], uint32_t minimum[],
                    uint32_t maximum[], double mean[]) {
    if (src == nullptr || histograms == nullptr || minimum == nullptr || maximum == nullptr ||
        mean == nullptr)
        return kNullPointer;
    if (width <= 0 || height <= 0 || channels < 1 || channels > pixelBytes) return kSizeError;
    if (srcStep < width * pixelBytes) return kStepError;
    for (int ch = 0; ch < channels; ++ch) {
        if (histograms[ch] == nullptr) return kNullPointer;
    }
    // Counting into private tables first keeps the caller's histograms exact even when two
    // channels share a record.
    static thread_local uint32_t counts[4][256];
    // Cleared on every call, since the tables outlive it.
    std::memset(counts, 0, sizeof(counts));
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        // One-byte pixels skip the inner channel loop.
        if (channels == 1 && pixelBytes == 1) {
            for (int x = 0; x < width; ++x) ++counts[0][s[x]];
        } else {
            for (int x = 0; x < width; ++x) {
                for (int ch = 0; ch < channels; ++ch) ++counts[ch][s[x * pixelBytes + ch]];
            }
        }
    }
    const double pixels = static_cast<double>(width) * height;
    for (int ch = 0; ch < channels; ++ch) {
        uint64_t sum = 0;
        int lo = -1, hi = 0;
        for (int k = 0; k < 256; ++k) {
            const uint32_t n = counts[ch][k];
            histograms[ch][k] = static_cast<int32_t>(n);
            if (n != 0) {
                if (lo < 0) lo = k;
                hi = k;
                sum += static_cast<uint64_t>(n) * k;
            }
        }
        // lo stays -1 only if a channel has no counts, which the size check rules out; the guard
        // keeps -1 from being stored all the same.
        minimum[ch] = static_cast<uint32_t>(lo < 0 ? 0 : lo);
        maximum[ch] = static_cast<uint32_t>(hi);
        mean[ch] = static_cast<double>(sum) / pixels;
    }
    return kOk;
}

// The caller's histogram must hold 65536 entries and is counted into directly. Minimum, maximum
// and mean are then read off it as in the 8-bit form.
Status Statistics16uC1(const uint16_t* src, int srcStep, int width, int height, int32_t* histogram,
                       uint32_t* minimum, uint32_t* maximum, double* mean) {
    if (src == nullptr || histogram == nullptr || minimum == nullptr || maximum == nullptr ||
        mean == nullptr)
        return kNullPointer;
    if (width <= 0 || height <= 0) return kSizeError;
    if (srcStep < width * 2) return kStepError;
    std::memset(histogram, 0, sizeof(int32_t) * 65536);
    for (int y = 0; y < height; ++y) {
        const uint16_t* s = Row(src, srcStep, y);
        for (int x = 0; x < width; ++x) ++histogram[Sample(s, x)];
    }
    uint64_t sum = 0;
    int lo = -1, hi = 0;
    for (int k = 0; k < 65536; ++k) {
        const uint32_t n = static_cast<uint32_t>(histogram[k]);
        if (n != 0) {
            if (lo < 0) lo = k;
            hi = k;
            sum += static_cast<uint64_t>(n) * k;
        }
    }
    *minimum = static_cast<uint32_t>(lo < 0 ? 0 : lo);
    *maximum = static_cast<uint32_t>(hi);
    *mean = static_cast<double>(sum) / (static_cast<double>(width) * height);
    return kOk;
}

// Each pixel becomes H, L, S bytes in its first three bytes, whatever bgr says, and a fourth
// destination byte is not written. Pure red (255, 0, 0) gives H 0, L 128 and S 255; any grey gives
// H and S of 0.
Status ColorToHls8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height, int pixelBytes, bool bgr) {
    if (Status s = CheckArgs(src, srcStep, dst, dstStep, width, height, width * pixelBytes,
                             width * pixelBytes)) {
        return s;
    }
    if (pixelBytes != 3 && pixelBytes != 4) return kSizeError;
    const int ri = bgr ? 2 : 0;
    const int bi = bgr ? 0 : 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcStep, y);
        uint8_t* d = Row(dst, dstStep, y);
        for (int x = 0; x < width; ++x, s += pixelBytes, d += pixelBytes) {
            const float r = s[ri] / 255.0f, g = s[1] / 255.0f, b = s[bi] / 255.0f;
            const float mx = std::fmax(r, std::fmax(g, b));
            const float mn = std::fmin(r, std::fmin(g, b));
            const float l = (mx + mn) / 2.0f;
            float h = 0.0f, sat = 0.0f;
            if (mx != mn) {
                const float delta = mx - mn;
                sat = l <= 0.5f ? delta / (mx + mn) : delta / (2.0f - mx - mn);
                const float cr = (mx - r) / delta, cg = (mx - g) / delta, cb = (mx - b) / delta;
                // Ties go to red, then green, which settles the hue when two channels share the
                // maximum.
                if (r == mx) {
                    h = cb - cg;
                } else if (g == mx) {
                    h = 2.0f + cr - cb;
                } else {
                    h = 4.0f + cg - cr;
                }
                h *= 60.0f;
                // Magenta (255, 0, 255) has red as its maximum and gives -60 degrees, raised to
                // 300, which is stored as 300 * 255 / 360 + 0.5 = 213.
                if (h < 0.0f) h += 360.0f;
            }
            d[0] = Clamp8(static_cast<int>(h * 255.0f / 360.0f + 0.5f));
            d[1] = Clamp8(static_cast<int>(l * 255.0f + 0.5f));
            d[2] = Clamp8(static_cast<int>(sat * 255.0f + 0.5f));
        }
    }
    return kOk;
}

}  // namespace prim
}  // namespace Korvex2
