// The row machinery the demosaicing kernels share: an 8-bit view of the mosaic's rows (the high
// bytes of 16-bit samples extracted on demand), block replication of one row into B, G, R
// planes, and the emission of planes as three- or four-byte pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/imaging/DemosaicKernels.h"

namespace Korvex2 {
namespace demosaic {

class SampleRows {
  public:
    // `src` points at the first sample's first byte; rows hold `pitch` samples.
    SampleRows(const uint8_t* src, int bytesPerSample, int sampleOffset, int pitch);
    // The 8-bit values of row r (pitch of them). Valid until five further rows are asked for.
    const uint8_t* Row(int r);
    // The sample at linear position `index` in memory order.
    int At(long index);
    int Pitch() const { return pitch_; }

  private:
    static constexpr int kRing = 8;
    const uint8_t* src_;
    int bytesPerSample_;
    int pitch_;
    std::vector<uint8_t> ring_;
    int tags_[kRing];
};

// Three planes of one output row.
struct RowPlanes {
    explicit RowPlanes(int cols) : storage(3 * static_cast<size_t>(cols > 0 ? cols : 1)) {
        b = storage.data();
        g = b + cols;
        r = g + cols;
    }
    std::vector<uint8_t> storage;
    uint8_t* b;
    uint8_t* g;
    uint8_t* r;
};

// Block replication of row r over the cells of columns [0, cols) (cols even).
void BlockRow(SampleRows& rows, const TileLayout& layout, int r, int cols, RowPlanes& planes);
// The same over the cells of columns [colBegin, colEnd) only (both even).
void BlockRow(SampleRows& rows, const TileLayout& layout, int r, int colBegin, int colEnd,
              RowPlanes& planes);
// The planes as B, G, R pixels (pixelBytes 3) or B, G, R and the untouched fourth byte (4);
// `opaque` writes 255 as the fourth byte instead.
void EmitRow(const RowPlanes& planes, uint8_t* dst, int cols, int pixelBytes, bool opaque = false);

}  // namespace demosaic
}  // namespace Korvex2
