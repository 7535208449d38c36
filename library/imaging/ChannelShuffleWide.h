// The 64-pixel three-channel interleave and split in 512-bit registers with byte permutes
// (AVX-512 VBMI), for the shuffles of ChannelShuffle.cpp and for kernels that interleave their
// own results without a round trip through planes. Callers check HasVbmi() first.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "library/imaging/VectorClones.h"

#define KX2_HAVE_VBMI_SHUFFLE 1
#define KX2_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace Korvex2 {
namespace shuffle {

struct WideMasks {
    // Interleave: output block j takes bytes of A and B through idxAB[j] and of C, where
    // takeC[j] has a bit, through idxC[j].
    alignas(64) uint8_t idxAB[3][64];
    alignas(64) uint8_t idxC[3][64];
    uint64_t takeC[3];
    // De-interleave: channel ch takes bytes of blocks 0 and 1 through idx01[ch] and of block 2,
    // where take2[ch] has a bit, through idx2[ch].
    alignas(64) uint8_t idx01[3][64];
    alignas(64) uint8_t idx2[3][64];
    uint64_t take2[3];
    constexpr WideMasks() : idxAB{}, idxC{}, takeC{}, idx01{}, idx2{}, take2{} {
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 64; ++i) {
                const int k = 64 * j + i;
                const int pixel = k / 3, ch = k % 3;
                if (ch == 2) {
                    idxC[j][i] = static_cast<uint8_t>(pixel);
                    takeC[j] |= uint64_t{1} << i;
                } else {
                    idxAB[j][i] = static_cast<uint8_t>(ch == 0 ? pixel : 64 + pixel);
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch) {
            for (int p = 0; p < 64; ++p) {
                const int k = 3 * p + ch;
                if (k >= 128) {
                    idx2[ch][p] = static_cast<uint8_t>(k - 128);
                    take2[ch] |= uint64_t{1} << p;
                } else {
                    idx01[ch][p] = static_cast<uint8_t>(k);
                }
            }
        }
    }
};
inline constexpr WideMasks kWide{};

inline bool HasVbmi() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512vbmi")) &&
                            __builtin_cpu_supports("avx512bw") &&
                            !VectorPathRefused("KX2_NO_WIDE_VECTORS") &&
                            !VectorPathRefused("KX2_NO_VBMI");
    return has;
}

KX2_VBMI inline __m512i LoadIdx(const uint8_t* p) {
    return _mm512_load_si512(reinterpret_cast<const void*>(p));
}

// 64 pixels, one channel per register, to 192 interleaved bytes at dst.
KX2_VBMI inline void Interleave64(__m512i a, __m512i b, __m512i c, uint8_t* dst) {
    for (int j = 0; j < 3; ++j) {
        __m512i out = _mm512_permutex2var_epi8(a, LoadIdx(kWide.idxAB[j]), b);
        out = _mm512_mask_permutexvar_epi8(out, kWide.takeC[j], LoadIdx(kWide.idxC[j]), c);
        _mm512_storeu_si512(reinterpret_cast<void*>(dst + 64 * j), out);
    }
}

// Four-byte pixels of 64 pixels of three channels: block q is pixels 16q..16q+15, the first two
// channels placed by one permute, the third by a second into the same register.
struct FourBytePicks {
    alignas(64) uint8_t blueGreen[4][64];
    alignas(64) uint8_t red[4][64];
    uint64_t redLanes = 0, fourthLanes = 0;
    constexpr FourBytePicks() : blueGreen{}, red{} {
        for (int q = 0; q < 4; ++q) {
            for (int p = 0; p < 16; ++p) {
                blueGreen[q][4 * p] = static_cast<uint8_t>(16 * q + p);
                blueGreen[q][4 * p + 1] = static_cast<uint8_t>(64 + 16 * q + p);
                red[q][4 * p + 2] = static_cast<uint8_t>(16 * q + p);
            }
        }
        for (int p = 0; p < 16; ++p) {
            redLanes |= uint64_t{1} << (4 * p + 2);
            fourthLanes |= uint64_t{1} << (4 * p + 3);
        }
    }
};
inline constexpr FourBytePicks kFourBytePicks{};

// 64 pixels, one channel per register, to 256 bytes of four-byte pixels at dst: the fourth byte
// from `fourth`'s bytes, or left as it is (kKeepFourth).
template <bool kKeepFourth>
KX2_VBMI inline void Interleave64x4(__m512i a, __m512i b, __m512i c, __m512i fourth, uint8_t* dst) {
    for (int q = 0; q < 4; ++q) {
        __m512i v = _mm512_permutex2var_epi8(a, LoadIdx(kFourBytePicks.blueGreen[q]), b);
        v = _mm512_mask_permutexvar_epi8(v, kFourBytePicks.redLanes, LoadIdx(kFourBytePicks.red[q]),
                                         c);
        if (kKeepFourth) {
            _mm512_mask_storeu_epi8(dst + 64 * q, ~kFourBytePicks.fourthLanes, v);
        } else {
            _mm512_storeu_si512(dst + 64 * q,
                                _mm512_mask_mov_epi8(v, kFourBytePicks.fourthLanes, fourth));
        }
    }
}

// Asks for the lines of `bytes` bytes at p to be made ready for writing. The fused kernels ask
// for the same pixels of the next row, written about one row's work later, so that their stores
// there find the lines in the cache instead of waiting on each in turn.
inline void PrefetchForWrite(uint8_t* p, int bytes) {
    for (int k = 0; k < bytes; k += 64) __builtin_prefetch(p + k, 1, 3);
}

}  // namespace shuffle
}  // namespace Korvex2

#endif
