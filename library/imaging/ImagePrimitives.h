// The image primitives that image processing builds on: allocation, copies between interleaved
// and planar layouts, channel swaps, bit reduction, colour-space conversions, colour-filter-array
// demosaicing and per-channel statistics. Every processing call returns a status: 0 success,
// negative for errors (the callers report any non-zero value as a failure with its number).
// Images pass as data pointer, row step in bytes and size (width, height).
#pragma once

#include <cstdint>

namespace Korvex2 {
namespace prim {

using Status = int;
constexpr Status kOk = 0;
constexpr Status kSizeError = -6;    // width or height not positive, or unsupported by the call
constexpr Status kNullPointer = -8;  // a required pointer was null
constexpr Status kMemoryError = -9;  // an internal allocation failed
constexpr Status kStepError = -14;   // a row step shorter than the row

// One-time selection of the processor-specific code; safe to call any number of times.
Status StaticInit();

// Aligned images: rows start on 64-byte boundaries; *step receives the row step. Null on failure
// (also for a width or height that is not positive).
uint8_t* AllocImage8u(int width, int height, int channels, int* step);
uint16_t* AllocImage16uC3(int width, int height, int* step);
void FreeImage(void* image);
// A signal buffer of count complex 16-bit elements (four bytes each); null on failure.
uint32_t* AllocSignal16sc(int count);
void FreeSignal(void* signal);

Status Copy8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
              int channels);
// Three channels into the first three of four (the fourth left alone).
Status Copy8uC3AC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                   int height);
// Three channels into four with the fourth 255, the outer two exchanged when swapOuter.
Status Copy8uC3C4Opaque(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                        int height, bool swapOuter);
// The first three of four channels into three.
Status Copy8uAC4C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                   int height);
// One grey plane into all four channels of four (the grey outputs with four bytes).
Status Copy8uC1P4C4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height);
Status Dup8uC1C3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);
// Sets one byte of every four-byte pixel; `first` points at that byte of the first pixel.
Status Set8uC4Channel(uint8_t value, uint8_t* first, int step, int width, int height);
// The same for the fourth byte, given the first pixel's first byte.
Status SetFourthByte8uC4(uint8_t value, uint8_t* data, int step, int width, int height);
// Exchanges the first and third byte of every three-byte pixel, from src into dst.
Status SwapRB8uC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                  int height);
Status SwapRB8uC3InPlace(uint8_t* data, int step, int width, int height);
Status SwapRB8uC4InPlace(uint8_t* data, int step, int width, int height);

// 16 to 8 bits, one channel, no dithering, 256 levels: the nearest of the 256 levels
// (v + 128) >> 8, saturated at 255.
Status ReduceBits16u8uC1(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                         int height);
// The same, each grey written to all three bytes of a three-byte pixel.
Status ReduceBits16u8uC1C3(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                           int height);
// 16 to 8 bits, three channels, full range onto 0..255: round(v * 255 / 65535).
Status Scale16u8uC3(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height);

// Bilinear colour-filter-array demosaic writing R, G, B for the given grid (0 RGGB, 1 GRBG,
// 2 GBRG, 3 BGGR); borders mirror the image. Width and height of at least 2.
Status CfaToRgb8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                  int grid);
// The same into four-byte pixels with the fourth byte 255 (channels 4), or three (channels 3).
Status CfaToRgb8uChannels(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                          int height, int grid, int channels);
Status CfaToRgb16u(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, int width,
                   int height, int grid);
// CfaToRgb16u followed by Scale16u8uC3, a row at a time: `rowScratch` (three 16-bit samples per
// pixel of one row) holds a row's R, G, B samples where they are not scaled as they are made.
Status CfaToRgb16uTo8u(const uint16_t* src, int srcStep, uint16_t* rowScratch, uint8_t* dst,
                       int dstStep, int width, int height, int grid);

// Grey = 0.299 R + 0.587 G + 0.114 B, rounded to nearest.
Status RgbToGray8uC3C1(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height);
// The same from three- or four-byte pixels in R, G, B order (`bgr` false) or B, G, R order.
Status ColorToGray8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height, int pixelBytes, bool bgr);

// YCbCr (ITU-R BT.601, Y 16..235) to colour. `order` 0 writes B, G, R, 1 writes R, G, B;
// `channels` 3 or 4 (a fourth byte of `alpha`).
// Packed 4:1:1 rows U Y0 Y1 V Y2 Y3 (width a multiple of 4).
Status Yuv411ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha);
// Packed 4:2:2 rows U Y0 V Y1 (even width).
Status Yuv422ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha);
// Packed 4:4:4 pixels U Y V.
Status Yuv444ToColor8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                       int height, int order, int channels, uint8_t alpha);

// Per-channel histogram (bin k counts value k), minimum, maximum and mean of the first
// `channels` channels of pixels `pixelBytes` apart. Histograms hold 256 bins per channel.
Status Statistics8u(const uint8_t* src, int srcStep, int width, int height, int pixelBytes,
                    int channels, int32_t* const histograms[], uint32_t minimum[],
                    uint32_t maximum[], double mean[]);
Status Statistics16uC1(const uint16_t* src, int srcStep, int width, int height, int32_t* histogram,
                       uint32_t* minimum, uint32_t* maximum, double* mean);

// Hue, lightness, saturation (channels in that order, each 0..255) of three-channel pixels read
// `pixelBytes` apart in R, G, B order (`bgr` false) or B, G, R order (`bgr` true); the fourth
// byte of a four-byte destination is left alone.
Status ColorToHls8u(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                    int height, int pixelBytes, bool bgr);

}  // namespace prim
}  // namespace Korvex2
