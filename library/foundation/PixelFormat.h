// Pixel formats of images: bit 31 - n stands for the IIDC colour coding n; the three byte-order
// variants (Bgr, Bgru, Rgbu) add low bits.
#pragma once

#include <cstdint>

namespace Korvex2 {

enum class PixelFormat : uint32_t {
    Mono8 = 0x80000000,
    Yuv411 = 0x40000000,
    Yuv422 = 0x20000000,
    Yuv444 = 0x10000000,
    Rgb8 = 0x08000000,
    Mono16 = 0x04000000,
    Rgb16 = 0x02000000,
    SignedMono16 = 0x01000000,
    SignedRgb16 = 0x00800000,
    Raw8 = 0x00400000,
    Raw16 = 0x00200000,
    Mono12 = 0x00100000,
    Raw12 = 0x00080000,
    Bgr = 0x80000008,
    Bgru = 0x40000008,
    Rgbu = 0x40000002,
};

}  // namespace Korvex2
