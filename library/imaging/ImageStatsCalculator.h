// Fills an ImageStatistics object from an image: grey statistics of Mono8 and Mono16 images,
// red, green, blue and hue, saturation, lightness of 8-bit colour images. One calculator is
// shared by every image (Image::CalculateStatistics).
#pragma once

#include <cstdint>
#include <mutex>

#include "library/foundation/Error.h"
#include "library/foundation/Image.h"
#include "library/foundation/ImageStatistics.h"

namespace Korvex2 {

// Safe to use from several threads at once: the hue-saturation-lightness scratch image is held
// under scratchMutex_ for the whole of that step.
class ImageStatsCalculator {
  public:
    ImageStatsCalculator();
    ~ImageStatsCalculator();
    ImageStatsCalculator(const ImageStatsCalculator&) = delete;
    ImageStatsCalculator& operator=(const ImageStatsCalculator&) = delete;

    Error Calculate(const Image* image, ImageStatistics* statistics);

    // Row step of the scratch image (0 before the first hue-saturation-lightness step); tests.
    int ScratchStep();

  private:
    Error CalculateMono8(const Image& image, ImageStatistics& statistics);
    Error CalculateMono16(const Image& image, ImageStatistics& statistics);
    Error CalculateColor(const Image& image, ImageStatistics& statistics);
    Error CalculateRgbChannels(const Image& image, ImageStatistics& statistics);
    Error CalculateHls(const Image& image, ImageStatistics& statistics);

    std::mutex scratchMutex_;  // guards tempBuffer_, tempCapacity_, tempStep_
    uint8_t* tempBuffer_ = nullptr;
    uint32_t tempCapacity_ = 0;  // rows the scratch image was made for
    int tempStep_ = 0;
};

}  // namespace Korvex2
