// Three-channel interleaving and de-interleaving with SSSE3 byte shuffles, 16 pixels at a time,
// or AVX-512 byte permutes, 64 at a time.
#include "library/imaging/ChannelShuffle.h"

#include "library/imaging/ChannelShuffleWide.h"
#include "library/imaging/VectorClones.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards every SIMD helper below, the AVX-512 ones included. Without it, Interleave3,
// Deinterleave3, SplitPairs and SwapOuter3 run only their plain loops.
#define KX2_HAVE_SSSE3_PATH 1
#endif

namespace Korvex2 {
namespace shuffle {

namespace {

#ifdef KX2_HAVE_SSSE3_PATH
// Shuffle masks: for output block j (16 bytes of 48) and channel ch, the byte of that channel's
// 16-pixel register that lands at each position, or 0x80 for none.
struct Masks {
    // interleave[j][ch][i]: output byte k = 16j + i is channel k % 3 of pixel k / 3, so it takes
    // byte k / 3 of that channel's register and 0x80 from the other two. _mm_shuffle_epi8 writes
    // zero for 0x80, so OR-ing the three shuffles builds the block. Example: j = 1, i = 0 gives k
    // = 16, pixel 5, channel 1.
    alignas(16) uint8_t interleave[3][3][16];
    // Pixel i's channel ch is source byte 3i + ch, found in input block (3i + ch) / 16 at offset
    // (3i + ch) % 16. Example: i = 6, ch = 2 gives byte 20, block 1, offset 4.
    alignas(16) uint8_t deinterleave[3][3][16];  // [input block][channel][pixel]
    constexpr Masks() : interleave{}, deinterleave{} {
        for (int j = 0; j < 3; ++j) {
            for (int ch = 0; ch < 3; ++ch) {
                for (int i = 0; i < 16; ++i) {
                    const int k = 16 * j + i;
                    interleave[j][ch][i] = (k % 3 == ch) ? static_cast<uint8_t>(k / 3) : 0x80;
                    const int kk = 3 * i + ch;  // source byte of pixel i, channel ch
                    deinterleave[j][ch][i] = (kk / 16 == j) ? static_cast<uint8_t>(kk % 16) : 0x80;
                }
            }
        }
    }
};
// Built at compile time; alignas(16) keeps each 16-byte mask row aligned for the aligned load in
// Mask.
constexpr Masks kMasks{};

bool HasSsse3() {
    // Evaluated once, on the first call, as a function-local static; __builtin_cpu_init must run
    // before __builtin_cpu_supports.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

__attribute__((target("ssse3"))) inline __m128i Mask(const uint8_t* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// a, b and c each hold 16 pixels of one channel; writes 48 bytes at dst, unaligned.
__attribute__((target("ssse3"))) inline void Interleave16(__m128i a, __m128i b, __m128i c,
                                                          uint8_t* dst) {
    const __m128i* in[3] = {&a, &b, &c};
    for (int j = 0; j < 3; ++j) {
        __m128i out = _mm_shuffle_epi8(*in[0], Mask(kMasks.interleave[j][0]));
        out = _mm_or_si128(out, _mm_shuffle_epi8(*in[1], Mask(kMasks.interleave[j][1])));
        out = _mm_or_si128(out, _mm_shuffle_epi8(*in[2], Mask(kMasks.interleave[j][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * j), out);
    }
}

// Reads 48 bytes at src, any alignment, and returns one channel per register.
__attribute__((target("ssse3"))) inline void Deinterleave16(const uint8_t* src, __m128i* a,
                                                            __m128i* b, __m128i* c) {
    const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    __m128i* out[3] = {a, b, c};
    for (int ch = 0; ch < 3; ++ch) {
        __m128i v = _mm_shuffle_epi8(in0, Mask(kMasks.deinterleave[0][ch]));
        v = _mm_or_si128(v, _mm_shuffle_epi8(in1, Mask(kMasks.deinterleave[1][ch])));
        v = _mm_or_si128(v, _mm_shuffle_epi8(in2, Mask(kMasks.deinterleave[2][ch])));
        *out[ch] = v;
    }
}

// Handles only whole groups of 16 pixels and returns how many it did, a multiple of 16; the caller
// finishes the rest. Example: n = 40 returns 32.
__attribute__((target("ssse3"))) int Interleave3Ssse3(const uint8_t* a, const uint8_t* b,
                                                      const uint8_t* c, uint8_t* dst, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        Interleave16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), dst + 3 * i);
    }
    return i;
}

__attribute__((target("ssse3"))) int Deinterleave3Ssse3(const uint8_t* src, uint8_t* a, uint8_t* b,
                                                        uint8_t* c, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x, y, z;
        Deinterleave16(src + 3 * i, &x, &y, &z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), z);
    }
    return i;
}

// Each group's 48 bytes are all loaded before its stores, and groups do not overlap, so src may
// equal dst.
__attribute__((target("ssse3"))) int SwapOuter3Ssse3(const uint8_t* src, uint8_t* dst, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x, y, z;
        Deinterleave16(src + 3 * i, &x, &y, &z);
        Interleave16(z, y, x, dst + 3 * i);
    }
    return i;
}

// For each channel, a two-source permute picks the bytes found in the first 128 source bytes. A
// masked permute then overwrites the lanes whose byte lies in the last 64, the bits of take2.
KX2_VBMI inline void Deinterleave64(const uint8_t* src, __m512i* out) {
    const __m512i x0 = _mm512_loadu_si512(reinterpret_cast<const void*>(src));
    const __m512i x1 = _mm512_loadu_si512(reinterpret_cast<const void*>(src + 64));
    const __m512i x2 = _mm512_loadu_si512(reinterpret_cast<const void*>(src + 128));
    for (int ch = 0; ch < 3; ++ch) {
        __m512i v = _mm512_permutex2var_epi8(x0, LoadIdx(kWide.idx01[ch]), x1);
        out[ch] = _mm512_mask_permutexvar_epi8(v, kWide.take2[ch], LoadIdx(kWide.idx2[ch]), x2);
    }
}

// Same contract as the SSSE3 version, with 64-pixel groups: it returns a multiple of 64 and writes
// 192 bytes per group.
KX2_VBMI int Interleave3Vbmi(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst,
                             int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        Interleave64(_mm512_loadu_si512(reinterpret_cast<const void*>(a + i)),
                     _mm512_loadu_si512(reinterpret_cast<const void*>(b + i)),
                     _mm512_loadu_si512(reinterpret_cast<const void*>(c + i)), dst + 3 * i);
    }
    return i;
}

KX2_VBMI int Deinterleave3Vbmi(const uint8_t* src, uint8_t* a, uint8_t* b, uint8_t* c, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i v[3];
        Deinterleave64(src + 3 * i, v);
        _mm512_storeu_si512(reinterpret_cast<void*>(a + i), v[0]);
        _mm512_storeu_si512(reinterpret_cast<void*>(b + i), v[1]);
        _mm512_storeu_si512(reinterpret_cast<void*>(c + i), v[2]);
    }
    return i;
}

KX2_VBMI int Pack4Vbmi(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t fourth,
                       uint8_t* dst, int n) {
    // The fourth value sits in every byte, so the permutes can place it in each pixel's last byte.
    const __m512i alpha = _mm512_set1_epi8(static_cast<char>(fourth));
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        Interleave64x4<false>(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i),
                              _mm512_loadu_si512(c + i), alpha, dst + 4 * i);
    }
    return i;
}

// With kKeepFourth true, Interleave64x4 stores through a mask that skips the fourth bytes, so the
// register passed for them is never written.
KX2_VBMI int Store3Of4Vbmi(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst,
                           int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        Interleave64x4<true>(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i),
                             _mm512_loadu_si512(c + i), _mm512_setzero_si512(), dst + 4 * i);
    }
    return i;
}

// 64 pairs at a time: one permute across two registers per half.
struct PairPicks {
    // even[i] = 2i runs 0..126. _mm512_permutex2var_epi8 takes indices 0..63 from its first
    // register and 64..127 from its second, so one permute covers 128 source bytes. Example: i =
    // 40 picks 80, byte 16 of the second load, which is src byte 2 * 40.
    alignas(64) uint8_t even[64];
    alignas(64) uint8_t odd[64];
    constexpr PairPicks() : even{}, odd{} {
        for (int i = 0; i < 64; ++i) {
            even[i] = static_cast<uint8_t>(2 * i);
            odd[i] = static_cast<uint8_t>(2 * i + 1);
        }
    }
};
constexpr PairPicks kPairPicks{};

KX2_VBMI int SplitPairsVbmi(const uint8_t* src, uint8_t* even, uint8_t* odd, int n) {
    const __m512i evenIdx = LoadIdx(kPairPicks.even);
    const __m512i oddIdx = LoadIdx(kPairPicks.odd);
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i a = _mm512_loadu_si512(src + 2 * i);
        const __m512i b = _mm512_loadu_si512(src + 2 * i + 64);
        _mm512_storeu_si512(even + i, _mm512_permutex2var_epi8(a, evenIdx, b));
        _mm512_storeu_si512(odd + i, _mm512_permutex2var_epi8(a, oddIdx, b));
    }
    return i;
}

KX2_VBMI int SwapOuter3Vbmi(const uint8_t* src, uint8_t* dst, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i v[3];
        Deinterleave64(src + 3 * i, v);
        Interleave64(v[2], v[1], v[0], dst + 3 * i);
    }
    return i;
}
#endif

}  // namespace

// Each level starts where the previous one stopped: VBMI takes multiples of 64, SSSE3 continues
// with multiples of 16, and the loop ends it. Example: n = 150 gives 128, then 16 (i = 144), then
// 6 scalar pixels. Without VBMI, i is still 0 when SSSE3 adds to it.
void Interleave3(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst, int n) {
    int i = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) i = Interleave3Vbmi(a, b, c, dst, n);
    if (HasSsse3()) i += Interleave3Ssse3(a + i, b + i, c + i, dst + 3 * i, n - i);
#endif
    for (; i < n; ++i) {
        dst[3 * i] = a[i];
        dst[3 * i + 1] = b[i];
        dst[3 * i + 2] = c[i];
    }
}

void Deinterleave3(const uint8_t* src, uint8_t* a, uint8_t* b, uint8_t* c, int n) {
    int i = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) i = Deinterleave3Vbmi(src, a, b, c, n);
    if (HasSsse3()) i += Deinterleave3Ssse3(src + 3 * i, a + i, b + i, c + i, n - i);
#endif
    for (; i < n; ++i) {
        a[i] = src[3 * i];
        b[i] = src[3 * i + 1];
        c[i] = src[3 * i + 2];
    }
}

namespace {

KX2_VECTOR_CLONES
void SplitPairsPlain(const uint8_t* __restrict src, uint8_t* __restrict even,
                     uint8_t* __restrict odd, int n) {
    // __restrict promises that the three ranges do not overlap, which lets the compiler vectorise
    // the loop.
    for (int i = 0; i < n; ++i) {
        even[i] = src[2 * i];
        odd[i] = src[2 * i + 1];
    }
}

}  // namespace

// There is no SSSE3 level here: after VBMI, the plain clone-compiled loop takes every remaining
// pair.
void SplitPairs(const uint8_t* src, uint8_t* even, uint8_t* odd, int n) {
    int i = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) i = SplitPairsVbmi(src, even, odd, n);
#endif
    SplitPairsPlain(src + 2 * i, even + i, odd + i, n - i);
}

void SwapOuter3(const uint8_t* src, uint8_t* dst, int n) {
    int i = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) i = SwapOuter3Vbmi(src, dst, n);
    if (HasSsse3()) i += SwapOuter3Ssse3(src + 3 * i, dst + 3 * i, n - i);
#endif
    // All three bytes are read before any write, so in-place use works.
    for (; i < n; ++i) {
        const uint8_t x = src[3 * i];
        const uint8_t y = src[3 * i + 1];
        const uint8_t z = src[3 * i + 2];
        dst[3 * i] = z;
        dst[3 * i + 1] = y;
        dst[3 * i + 2] = x;
    }
}

void Store3Of4(const uint8_t* __restrict b, const uint8_t* __restrict g,
               const uint8_t* __restrict r, uint8_t* __restrict dst, int n) {
    int x = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) x = Store3Of4Vbmi(b, g, r, dst, n);
#endif
#if defined(__x86_64__)
    // Selects byte 3 of each 32-bit lane, the fourth byte of a little-endian pixel, which is the
    // one kept.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        // Unpacking b with g, and r with zero, gives 16-bit pairs. Unpacking those pairs again
        // gives 32-bit pixels (b, g, r, 0), four per register.
        const __m128i bgLo = _mm_unpacklo_epi8(vb, vg), bgHi = _mm_unpackhi_epi8(vb, vg);
        const __m128i r0Lo = _mm_unpacklo_epi8(vr, zero), r0Hi = _mm_unpackhi_epi8(vr, zero);
        const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, r0Lo), _mm_unpackhi_epi16(bgLo, r0Lo),
                               _mm_unpacklo_epi16(bgHi, r0Hi), _mm_unpackhi_epi16(bgHi, r0Hi)};
        for (int q = 0; q < 4; ++q) {
            // Pixels x + 4q .. x + 4q + 3, 16 bytes; their old contents are read so that the OR
            // keeps each fourth byte.
            __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * (x + 4 * q));
            const __m128i old = _mm_loadu_si128(p);
            _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(old, keep), px[q]));
        }
    }
#endif
    for (; x < n; ++x) {
        dst[4 * x] = b[x];
        dst[4 * x + 1] = g[x];
        dst[4 * x + 2] = r[x];
    }
}

void Pack4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t fourth, uint8_t* dst,
           int n) {
    int x = 0;
#ifdef KX2_HAVE_SSSE3_PATH
    if (HasVbmi()) x = Pack4Vbmi(a, b, c, fourth, dst, n);
#endif
#if defined(__x86_64__)
    // Unpacking c with this register puts fourth after each c byte, so the pixels come out
    // complete without reading dst.
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(fourth));
    for (; x + 16 <= n; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        const __m128i abLo = _mm_unpacklo_epi8(va, vb), abHi = _mm_unpackhi_epi8(va, vb);
        const __m128i cdLo = _mm_unpacklo_epi8(vc, alpha), cdHi = _mm_unpackhi_epi8(vc, alpha);
        __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * x);
        _mm_storeu_si128(p, _mm_unpacklo_epi16(abLo, cdLo));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(abLo, cdLo));
        _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(abHi, cdHi));
        _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(abHi, cdHi));
    }
#endif
    for (; x < n; ++x) {
        dst[4 * x] = a[x];
        dst[4 * x + 1] = b[x];
        dst[4 * x + 2] = c[x];
        dst[4 * x + 3] = fourth;
    }
}

// Four pixels per 16-byte store: keep clears byte 3 of each lane and the OR sets it. Example:
// value 0x80 ORs 0x80000000 into every pixel.
void SetFourth(uint8_t value, uint8_t* dst, int n) {
    int x = 0;
#if defined(__x86_64__)
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    // Shifted as uint32_t so that values of 128 and above do not overflow a signed int.
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(value) << 24));
    for (; x + 4 <= n; x += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * x);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep), fourth));
    }
#endif
    // The remaining 0..3 pixels, or all of them off x86-64.
    for (; x < n; ++x) dst[4 * x + 3] = value;
}

}  // namespace shuffle
}  // namespace Korvex2
