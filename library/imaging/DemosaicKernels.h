// The library's own Bayer demosaicing kernels: block replication, edge-aware green and
// gradient-corrected linear interpolation. Plain functions over caller-owned, unpadded buffers:
// no state, no allocation, integer arithmetic only; B, G, R (and an untouched fourth byte) out.
#pragma once

#include <cstdint>

namespace Korvex2 {

// Tile index: 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR (BayerTilePattern - 1).
// Result: 0 success, 1 refused (bad tile index, sizes the method cannot fill, null buffers);
// nothing is written when 1 is returned.
//
// Sizes the methods leave open are handled without ever leaving the buffers: images with an odd
// number of rows or columns are demosaiced over their even part and the last row or column
// repeats its neighbour; block replication and edge-aware green refuse images of one row or one
// column; images with no rows or no columns succeed without writing.

int DemosaicBlockToBgr(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows, int cols,
                       uint8_t* dst, int tileIndex);
int DemosaicBlockToBgru(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows,
                        int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgr(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows,
                           int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgru(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows,
                            int cols, uint8_t* dst, int tileIndex);
// Refuses odd row or column counts (tested before the tile index).
int DemosaicGradientLinearToBgr(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows,
                                int cols, uint8_t* dst, int tileIndex);
int DemosaicGradientLinearToBgru(const uint8_t* src, int bytesPerSample, int sampleOffset, int rows,
                                 int cols, uint8_t* dst, int tileIndex);

int DemosaicBlockToBgr8(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicBlockToBgr16(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicBlockToBgru8(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicBlockToBgru16(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgr8(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgr16(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgru8(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicEdgeAwareToBgru16(const uint8_t* src, int rows, int cols, uint8_t* dst, int tileIndex);
int DemosaicGradientLinearToBgr8(const uint8_t* src, int rows, int cols, uint8_t* dst,
                                 int tileIndex);
int DemosaicGradientLinearToBgr16(const uint8_t* src, int rows, int cols, uint8_t* dst,
                                  int tileIndex);
int DemosaicGradientLinearToBgru8(const uint8_t* src, int rows, int cols, uint8_t* dst,
                                  int tileIndex);
int DemosaicGradientLinearToBgru16(const uint8_t* src, int rows, int cols, uint8_t* dst,
                                   int tileIndex);

namespace demosaic {

// Where each colour lies in the 2 x 2 cell of a tile index (row, column within the cell).
struct TileLayout {
    int redRow, redCol;
    int blueRow, blueCol;
    int greenTopCol;     // green of the top row of the cell
    int greenBottomCol;  // green of the bottom row of the cell
};
TileLayout LayoutOf(int tileIndex);

// Copies the first `bytes` bytes of each pixel of the last even-part row or column into an odd
// last row or column.
void ReplicateOddEdges(uint8_t* dst, int rows, int cols, int pixelBytes, int bytes = 3);

// Output kinds of the kernel templates: three bytes, four with the fourth untouched, four with
// the fourth set to 255 (what the converter's four-byte outputs want, in one pass).
constexpr int kBgr = 3;
constexpr int kBgru = 4;
constexpr int kBgruOpaque = 5;

enum class OpaqueMethod { Block, EdgeAware, GradientLinear };
// The Bgru result of a method with every fourth byte 255, as the Bgru entry followed by setting
// the fourth bytes would give; same results and refusals as the entries.
int DemosaicToBgruOpaque(OpaqueMethod method, const uint8_t* src, int bytesPerSample, int rows,
                         int cols, uint8_t* dst, int tileIndex);

// Block replication of the whole cells in cell rows [cellRowBegin, cellRowEnd) and cell columns
// [cellColBegin, cellColEnd); pitch is the row length in samples and in pixels.
void BlockCells(const uint8_t* src, int bytesPerSample, int pitch, uint8_t* dst, int pixelBytes,
                int tileIndex, int cellRowBegin, int cellRowEnd, int cellColBegin, int cellColEnd);

}  // namespace demosaic
}  // namespace Korvex2
