// Installs image processing into Image while the program starts: the process-wide converter,
// filer and shared statistics calculator behind the ImageProcessing seam of the foundation.
#include <memory>

#include "library/foundation/ImageProcessing.h"
#include "library/imaging/ImageConverter.h"
#include "library/imaging/ImageFiler.h"
#include "library/imaging/ImageStatsCalculator.h"

// Referenced by the link options of kx2_imaging so that every program linking the library keeps
// this object and its registration.
extern "C" {
extern const int kx2ImagingRegistration;
const int kx2ImagingRegistration = 1;
}

namespace Korvex2 {

namespace {

class ImagingServices final : public ImageProcessing {
  public:
    Error Convert(const Image* source, PixelFormat format, Image* destination) override {
        return converter_.Convert(source, format, destination);
    }
    Error SaveAs(const char* path, ImageFileFormat format, const Image* image) override {
        return filer_.SaveAs(path, format, image);
    }
    Error SavePgm(const char* path, const PgmOption* option, const Image* image) override {
        return filer_.SavePgm(path, option, image);
    }
    Error SavePpm(const char* path, const PpmOption* option, const Image* image) override {
        return filer_.SavePpm(path, option, image);
    }
    Error SaveJpeg(const char* path, const JpegOption* option, const Image* image) override {
        return filer_.SaveJpeg(path, option, image);
    }
    Error SaveJpeg2000(const char* path, const Jpeg2000Option* option,
                       const Image* image) override {
        return filer_.SaveJpeg2000(path, option, image);
    }
    Error SavePng(const char* path, const PngOption* option, const Image* image) override {
        return filer_.SavePng(path, option, image);
    }
    Error SaveTiff(const char* path, const TiffOption* option, const Image* image) override {
        return filer_.SaveTiff(path, option, image);
    }
    std::shared_ptr<ImageStatsCalculator> SharedStatsCalculator() override {
        // Made once, by the first image, also when the first images are built on two threads.
        static const std::shared_ptr<ImageStatsCalculator> calculator =
            std::make_shared<ImageStatsCalculator>();
        return calculator;
    }
    Error CalculateStatistics(ImageStatsCalculator* calculator, const Image* image,
                              ImageStatistics* statistics) override {
        if (calculator == nullptr) {
            return SharedStatsCalculator()->Calculate(image, statistics);
        }
        return calculator->Calculate(image, statistics);
    }

    ImageConverter& Converter() { return converter_; }

  private:
    ImageFiler filer_;
    ImageConverter converter_;
};

ImagingServices& Services() {
    static ImagingServices services;
    return services;
}

struct Registration {
    Registration() { InstallImageProcessing(&Services()); }
    ~Registration() { InstallImageProcessing(nullptr); }
};
const Registration gRegistration;

}  // namespace

// The process-wide converter, for tests of its scratch image.
ImageConverter& ProcessConverter() { return Services().Converter(); }

}  // namespace Korvex2
