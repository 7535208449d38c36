// Writes an Image to a file: PGM, PPM, BMP, JPEG, TIFF and PNG through the image-file library,
// headerless raw rows by itself. Image::Save reaches the one process-wide filer.
#pragma once

#include "library/foundation/Error.h"
#include "library/foundation/Image.h"
#include "library/foundation/ImageFileOptions.h"

namespace Korvex2 {

// Stateless apart from the image-file library's initialisation; saves of different images may
// run on several threads at once.
class ImageFiler {
  public:
    ImageFiler();
    virtual ~ImageFiler();
    ImageFiler(const ImageFiler&) = delete;
    ImageFiler& operator=(const ImageFiler&) = delete;

    Error SaveAs(const char* path, ImageFileFormat format, const Image* image);
    Error SavePgm(const char* path, const PgmOption* option, const Image* image);
    Error SavePpm(const char* path, const PpmOption* option, const Image* image);
    Error SaveJpeg(const char* path, const JpegOption* option, const Image* image);
    Error SaveJpeg2000(const char* path, const Jpeg2000Option* option, const Image* image);
    Error SavePng(const char* path, const PngOption* option, const Image* image);
    Error SaveTiff(const char* path, const TiffOption* option, const Image* image);

    static Error FormatFromPath(const char* path, ImageFileFormat* format);

  private:
    Error SaveWithFlags(const char* path, ImageFileFormat format, const Image* image, int flags);
    Error WriteRawFile(const char* path, const Image* image);
};

}  // namespace Korvex2
