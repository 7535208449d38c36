// Variable-number-of-gradients demosaicing of 8-bit Bayer data: each interior pixel gets its two
// missing colours from a weighted average over those of eight directions whose local gradient is
// small; the four-pixel border is filled by block replication.
#pragma once

#include <cstdint>

namespace Korvex2 {

// 0 success, 1 for a tile index other than 0 to 3, null buffers or a single row or column
// (nothing written). Odd row or column counts: the even part is demosaiced and the last row or
// column repeats its neighbour.
int DemosaicVariableGradientsToBgr8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                    int tileIndex);
int DemosaicVariableGradientsToBgru8(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                     int tileIndex);

// The same over 16-bit samples stored least significant byte first, of which only the most
// significant byte takes part, as in the other kernels' 16-bit entries.
int DemosaicVariableGradientsHighBytes(const uint8_t* src, uint32_t rows, uint32_t cols,
                                       uint8_t* dst, int tileIndex, int pixelBytes);

// Four-byte output with every fourth byte set to 255 (8- or 16-bit samples).
int DemosaicVariableGradientsToBgruOpaque(const uint8_t* src, int bytesPerSample, uint32_t rows,
                                          uint32_t cols, uint8_t* dst, int tileIndex);

// The pieces, over a source sample `x` (pointer to the pixel) in rows of `pitch` samples. The
// pixel must lie two samples or more inside the image on every side.
int32_t VngGradientNorth(const uint8_t* x, int pitch);
int32_t VngGradientSouth(const uint8_t* x, int pitch);
int32_t VngGradientEast(const uint8_t* x, int pitch);
int32_t VngGradientWest(const uint8_t* x, int pitch);
int32_t VngGradientNorthEast(const uint8_t* x, int pitch);
int32_t VngGradientSouthWest(const uint8_t* x, int pitch);
int32_t VngGradientSouthEast(const uint8_t* x, int pitch);
int32_t VngGradientNorthWest(const uint8_t* x, int pitch);
int32_t VngGradientNorthEastAtRed(const uint8_t* x, int pitch);
int32_t VngGradientSouthWestAtRed(const uint8_t* x, int pitch);
int32_t VngGradientSouthEastAtRed(const uint8_t* x, int pitch);
int32_t VngGradientNorthWestAtRed(const uint8_t* x, int pitch);

// Compute one pixel into out[0..2]: at a green site byte 2 is the colour above and below and
// byte 0 the colour left and right; at a red site byte 2 is the own colour and byte 0 the
// diagonal colour. Callers exchange bytes 0 and 2 where the tile needs it.
void VngEstimateAtGreen(const uint8_t* x, int pitch, uint8_t* out);
void VngEstimateAtRed(const uint8_t* x, int pitch, uint8_t* out);

}  // namespace Korvex2
