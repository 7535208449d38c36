// Image file formats and the per-format option records that Image::Save hands to the image filer.
#pragma once

#include <cstdint>

namespace Korvex2 {

enum class ImageFileFormat : int32_t {
    FromExtension = -1,  // take the format from the path's extension
    Pgm = 0,
    Ppm = 1,
    Bmp = 2,
    Jpeg = 3,
    Jpeg2000 = 4,
    Tiff = 5,
    Png = 6,
    Raw = 7,
};

struct PgmOption {
    bool binaryFile = true;  // false writes the ASCII form
};

struct PpmOption {
    bool binaryFile = true;  // false writes the ASCII form
};

struct JpegOption {
    bool progressive = false;
    uint32_t quality = 75;
};

struct Jpeg2000Option {
    uint32_t quality = 16;
};

struct PngOption {
    bool interlaced = false;
    uint32_t compressionLevel = 6;  // 0 to 9
};

enum class TiffCompression : uint32_t {
    None = 1,
    PackBits = 2,
    Deflate = 3,
    AdobeDeflate = 4,
    CcittFax3 = 5,
    CcittFax4 = 6,
    Lzw = 7,
    Jpeg = 8,
};

struct TiffOption {
    TiffCompression compression = TiffCompression::None;
};

}  // namespace Korvex2
