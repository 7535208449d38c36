// The camera library's picture: geometry, pixel format, Bayer tile, colour-processing choice,
// pixel data (shared between copies), time stamp and embedded camera values. Conversion, saving
// and statistics are handed to the process-wide objects of image processing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "library/foundation/BayerTilePattern.h"
#include "library/foundation/ColorProcessingMethod.h"
#include "library/foundation/Error.h"
#include "library/foundation/ImageEmbeddedInfo.h"
#include "library/foundation/ImageFileOptions.h"
#include "library/foundation/PixelFormat.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

class ImageStatsCalculator;
struct ImageStatistics;
struct ImageImpl;

// Run when the last image holding a buffer lets it go (the stream engine gives the buffer back).
using ImageReleaseFunction = std::function<Error()>;

// Not locked: one image is used by one thread at a time. Copies on different threads share the
// pixel buffer; whichever lets go last runs the buffer's release functions, exactly once.
class Image {
  public:
    Image();
    // Over caller memory, which the library never frees; the stride is stored unchecked.
    Image(uint32_t rows, uint32_t cols, uint32_t stride, uint8_t* data, uint32_t dataSize,
          PixelFormat format, BayerTilePattern bayerFormat = BayerTilePattern::None);
    // Shares the other's pixel buffer; copies no pixels.
    Image(const Image& other);
    virtual ~Image();

    virtual Image& operator=(const Image& other);

    virtual uint8_t* GetByteAt(uint32_t index);
    virtual uint8_t* GetPixelAt(uint32_t row, uint32_t col);
    virtual Error DeepCopy(const Image* other);
    virtual Error SetDimensions(uint32_t rows, uint32_t cols, uint32_t stride, PixelFormat format,
                                BayerTilePattern bayerFormat);
    virtual Error SetData(uint8_t* data, uint32_t dataSize);
    virtual PixelFormat GetPixelFormat() const;
    virtual ColorProcessingMethod GetColorProcessing() const;
    virtual Error SetColorProcessing(ColorProcessingMethod method);
    virtual uint32_t GetCols() const;
    virtual uint32_t GetRows() const;
    virtual uint32_t GetStride() const;
    virtual uint32_t GetBitsPerPixel() const;
    virtual BayerTilePattern GetBayerTilePattern() const;
    virtual uint32_t GetDataSize() const;
    virtual void GetDimensions(uint32_t* rows, uint32_t* cols = nullptr, uint32_t* stride = nullptr,
                               PixelFormat* format = nullptr,
                               BayerTilePattern* bayerFormat = nullptr) const;
    virtual uint8_t* GetData();
    virtual const uint8_t* GetData() const;
    virtual ImageEmbeddedInfo GetMetadata() const;
    virtual Error CalculateStatistics(ImageStatistics* statistics) const;
    virtual ImageTimeStamp GetTimeStamp() const;
    virtual Error Save(const char* path, const Jpeg2000Option* option) const;
    virtual Error Save(const char* path, const JpegOption* option) const;
    virtual Error Save(const char* path, const TiffOption* option) const;
    virtual Error Save(const char* path, const PgmOption* option) const;
    virtual Error Save(const char* path, const PpmOption* option) const;
    virtual Error Save(const char* path, const PngOption* option) const;
    virtual Error Save(const char* path,
                       ImageFileFormat format = ImageFileFormat::FromExtension) const;
    virtual Error Convert(Image* destination) const;
    virtual Error Convert(PixelFormat format, Image* destination) const;
    virtual Error ReleaseBuffer();

    // Ties a function to the current buffer: it runs once, when the last image holding the
    // buffer releases it. Refused when the image has no buffer.
    Error AddReleaseFunction(ImageReleaseFunction function);
    // Filled by the stream engine for every delivered image.
    void SetTimeStamp(const ImageTimeStamp& timeStamp);
    void SetMetadata(const ImageEmbeddedInfo& info);

    static uint32_t DetermineBitsPerPixel(PixelFormat format);
    static ColorProcessingMethod GetDefaultColorProcessing();

  private:
    std::unique_ptr<ImageImpl> impl_;
};

}  // namespace Korvex2
