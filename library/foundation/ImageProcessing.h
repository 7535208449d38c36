// The seam through which Image reaches image processing: the imaging library installs its
// converter, filer and statistics calculator here while the program starts, so the foundation
// layer never links against the layer that builds on it.
#pragma once

#include <memory>

#include "library/foundation/Error.h"
#include "library/foundation/ImageFileOptions.h"
#include "library/foundation/PixelFormat.h"

namespace Korvex2 {

class Image;
class ImageStatsCalculator;
struct ImageStatistics;

// Implemented by the imaging library. Every operation may be called on any thread at any time.
class ImageProcessing {
  public:
    virtual ~ImageProcessing() = default;

    virtual Error Convert(const Image* source, PixelFormat format, Image* destination) = 0;

    virtual Error SaveAs(const char* path, ImageFileFormat format, const Image* image) = 0;
    virtual Error SavePgm(const char* path, const PgmOption* option, const Image* image) = 0;
    virtual Error SavePpm(const char* path, const PpmOption* option, const Image* image) = 0;
    virtual Error SaveJpeg(const char* path, const JpegOption* option, const Image* image) = 0;
    virtual Error SaveJpeg2000(const char* path, const Jpeg2000Option* option,
                               const Image* image) = 0;
    virtual Error SavePng(const char* path, const PngOption* option, const Image* image) = 0;
    virtual Error SaveTiff(const char* path, const TiffOption* option, const Image* image) = 0;

    // The one process-wide calculator, made on the first call.
    virtual std::shared_ptr<ImageStatsCalculator> SharedStatsCalculator() = 0;
    virtual Error CalculateStatistics(ImageStatsCalculator* calculator, const Image* image,
                                      ImageStatistics* statistics) = 0;
};

// Installed once by the imaging library during static initialisation; the object lives until
// the process ends. Null until then (a program that does not link image processing).
void InstallImageProcessing(ImageProcessing* processing);
ImageProcessing* InstalledImageProcessing();

}  // namespace Korvex2
