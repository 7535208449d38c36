// Converts an Image of one pixel format into Bgr, Rgb8, Bgru, Rgbu or Mono8 (or copies it when
// the format is its own): the conversion matrix, the Bayer colour processing and the plain pixel
// conversions. Image::Convert reaches the one process-wide converter.
#pragma once

#include <cstdint>
#include <mutex>

#include "library/foundation/Error.h"
#include "library/foundation/Image.h"

namespace Korvex2 {

// Safe to use from several threads at once: only the scratch image of the 16-bit primitive
// demosaic is shared between calls, and it is held under scratchMutex_ while in use.
class ImageConverter {
  public:
    ImageConverter();
    ~ImageConverter();
    ImageConverter(const ImageConverter&) = delete;
    ImageConverter& operator=(const ImageConverter&) = delete;

    Error Convert(const Image* source, PixelFormat outputFormat, Image* destination);

    // Pixels the scratch image holds (0 before the first 16-bit primitive demosaic); for tests.
    uint32_t ScratchCapacity();

  private:
    // Dispatchers by output format; the destination already has its final geometry.
    Error ConvertToBgr(const Image& source, Image& destination);
    Error ConvertToRgb(const Image& source, Image& destination);
    Error ConvertToBgru(const Image& source, Image& destination);
    Error ConvertToRgbu(const Image& source, Image& destination);
    Error ConvertToMono8(const Image& source, Image& destination);
    Error ConvertExchangedTile(const Image& source, Image& destination, bool fourBytes);

    // Bayer sources (ImageConverterBayer.cpp).
    Error Raw8ToBgr(const Image& source, Image& destination);
    Error Raw16ToBgr(const Image& source, Image& destination);
    Error Raw8ToBgru(const Image& source, Image& destination);
    Error Raw16ToBgru(const Image& source, Image& destination);
    Error RawToBgr(const Image& source, Image& destination, bool sixteenBit);
    Error RawToBgru(const Image& source, Image& destination, bool sixteenBit);
    Error Raw12ToColor(const Image& source, Image& destination, PixelFormat outputFormat);
    Error Unpack12Bit(const Image& source, Image& destination, PixelFormat outputFormat);
    Error PrimitiveDemosaic16(const Image& source, Image& destination, int grid);

    // Every other source (ImageConverterPlain.cpp).
    Error Mono8ToBgr(const Image& source, Image& destination);
    Error Mono16ToBgr(const Image& source, Image& destination);
    Error Mono8ToBgru(const Image& source, Image& destination);
    Error Mono16ToBgru(const Image& source, Image& destination);
    Error Mono16ToColour(const Image& source, Image& destination, bool fourBytes);
    Error Yuv411ToBgr(const Image& source, Image& destination);
    Error Yuv411ToBgru(const Image& source, Image& destination);
    Error Yuv422ToColor(const Image& source, Image& destination, PixelFormat outputFormat);
    Error Yuv444ToColor(const Image& source, Image& destination, PixelFormat outputFormat);
    Error RgbToBgr(const Image& source, Image& destination);
    Error RgbToBgru(const Image& source, Image& destination);
    Error BgrToBgru(const Image& source, Image& destination);
    Error BgruToBgr(const Image& source, Image& destination);
    Error CopyPixels(const Image& source, Image& destination);
    Error SetAlphaOpaque(Image& destination);

    std::mutex scratchMutex_;  // guards tempBuffer_, tempCapacity_, tempStep_
    uint16_t* tempBuffer_ = nullptr;
    uint32_t tempCapacity_ = 0;
    int tempStep_ = 0;
};

// The one process-wide converter that Image::Convert uses.
ImageConverter& ProcessConverter();

}  // namespace Korvex2
