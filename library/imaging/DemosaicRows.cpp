// Row machinery of the demosaicing kernels.
#include "library/imaging/DemosaicRows.h"

#include "library/imaging/ChannelShuffle.h"
#include "library/imaging/VectorClones.h"

namespace Korvex2 {
namespace demosaic {

// Rows of one-byte samples are read where they lie; wider samples get a ring of kRing rows of
// pitch bytes each, which Row fills on demand.
SampleRows::SampleRows(const uint8_t* src, int bytesPerSample, int sampleOffset, int pitch)
    : src_(src + sampleOffset), bytesPerSample_(bytesPerSample), pitch_(pitch) {
    if (bytesPerSample_ != 1) {
        ring_.resize(static_cast<size_t>(kRing) * pitch_);
    }
    // -1 marks an empty slot, so the first request for any row r >= 0 fills it.
    for (int& tag : tags_) tag = -1;
}

namespace {

KX2_VECTOR_CLONES
void ExtractHighBytes(const uint8_t* __restrict src, uint8_t* __restrict dst, int n) {
    // Takes the first of every two bytes, so n two-byte samples give n bytes; the source pointer
    // already starts at sampleOffset within its sample.
    for (int i = 0; i < n; ++i) dst[i] = src[2 * i];
}

}  // namespace

const uint8_t* SampleRows::Row(int r) {
    if (bytesPerSample_ == 1) {
        return src_ + static_cast<size_t>(r) * pitch_;
    }
    // kRing is a power of two, so the mask is r modulo 8: rows 5 and 13 share slot 5, and asking
    // for row 13 overwrites row 5's bytes.
    const int slot = r & (kRing - 1);
    uint8_t* row = ring_.data() + static_cast<size_t>(slot) * pitch_;
    if (tags_[slot] != r) {
        // Two bytes per sample, so row r begins r * pitch * 2 bytes in.
        ExtractHighBytes(src_ + static_cast<size_t>(r) * pitch_ * 2, row, pitch_);
        tags_[slot] = r;
    }
    return row;
}

// index counts samples, and only the byte at sampleOffset of that sample is returned.
int SampleRows::At(long index) { return src_[static_cast<size_t>(index) * bytesPerSample_]; }

namespace {

KX2_VECTOR_CLONES
void BlockRowPlanes(const uint8_t* __restrict redSrc, const uint8_t* __restrict blueSrc,
                    const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                    const uint8_t* __restrict own, int redCol, int blueCol, int greenTop,
                    int greenBottom, int ownGreen, int cells, uint8_t* __restrict b,
                    uint8_t* __restrict g, uint8_t* __restrict r) {
    // Each k is one two-column cell. Red and blue fill both columns. The row's own green column
    // keeps its sample, and the other column gets the mean of the cell's two greens: 100 and 51
    // give 151 >> 1 = 75.
    for (int k = 0; k < cells; ++k) {
        const int c = 2 * k;
        const uint8_t red = redSrc[c + redCol];
        const uint8_t blue = blueSrc[c + blueCol];
        const uint8_t mean =
            static_cast<uint8_t>((top[c + greenTop] + bottom[c + greenBottom]) >> 1);
        r[c] = red;
        r[c + 1] = red;
        b[c] = blue;
        b[c + 1] = blue;
        g[c] = ownGreen == 0 ? own[c] : mean;
        g[c + 1] = ownGreen == 1 ? own[c + 1] : mean;
    }
}

}  // namespace

void BlockRow(SampleRows& rows, const TileLayout& layout, int r, int cols, RowPlanes& planes) {
    BlockRow(rows, layout, r, 0, cols, planes);
}

void BlockRow(SampleRows& rows, const TileLayout& layout, int r, int colBegin, int colEnd,
              RowPlanes& planes) {
    // Both rows of the two-row cell are read, so r = 7 reads rows 6 and 7.
    const int r0 = r & ~1;
    const uint8_t* top = rows.Row(r0) + colBegin;
    const uint8_t* bottom = rows.Row(r0 + 1) + colBegin;
    const int ownGreen = (r & 1) == 0 ? layout.greenTopCol : layout.greenBottomCol;
    // colBegin offsets the source rows and the planes alike. It must be even so cells stay aligned
    // with the tile, and an odd span loses its last column to the halving.
    BlockRowPlanes(layout.redRow == 0 ? top : bottom, layout.blueRow == 0 ? top : bottom, top,
                   bottom, (r & 1) == 0 ? top : bottom, layout.redCol, layout.blueCol,
                   layout.greenTopCol, layout.greenBottomCol, ownGreen, (colEnd - colBegin) / 2,
                   planes.b + colBegin, planes.g + colBegin, planes.r + colBegin);
}

// In four-byte output the destination's fourth bytes are left as they are, unless opaque asks for
// 255.
void EmitRow(const RowPlanes& planes, uint8_t* dst, int cols, int pixelBytes, bool opaque) {
    if (pixelBytes == 3) {
        shuffle::Interleave3(planes.b, planes.g, planes.r, dst, cols);
    } else if (opaque) {
        shuffle::Pack4(planes.b, planes.g, planes.r, 255, dst, cols);
    } else {
        shuffle::Store3Of4(planes.b, planes.g, planes.r, dst, cols);
    }
}

}  // namespace demosaic
}  // namespace Korvex2
