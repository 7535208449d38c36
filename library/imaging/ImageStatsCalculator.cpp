// Image statistics: histograms, extremes and means per channel, straight into the caller's
// records; colour images also in hue, lightness and saturation.
#include "library/imaging/ImageStatsCalculator.h"

#include <cstring>

#include "library/imaging/ImagePrimitives.h"

namespace Korvex2 {

static const char* const kErrorModule = "ImageStatsCalculator";

namespace {

// Builds an ImageLibraryFailure error naming the failed step. The status is printed as unsigned
// hex, so kMemoryError (-9) appears as 0xfffffff7.
Error PrimitiveFailed(const char* text, prim::Status status) {
    return KX2_ERROR(ErrorType::ImageLibraryFailure, "Failed on IPP %s call. Status: 0x%x.", text,
                     static_cast<unsigned>(status));
}

// Turns the channel enum into an index into statistics.channels and dereferences that entry.
// Calculate has already checked that all kChannelCount entries are non-null before any path
// reaches this.
ChannelStatistics& Record(ImageStatistics& statistics, StatisticsChannel channel) {
    return *statistics.channels[static_cast<size_t>(channel)];
}

// Writes one channel's result: the range always starts at 0 and ends at the format's top value,
// and the double mean is narrowed to float.
void Fill(ChannelStatistics& record, uint32_t rangeMax, uint32_t minimum, uint32_t maximum,
          double mean) {
    record.rangeMin = 0;
    record.rangeMax = rangeMax;
    record.pixelValueMin = minimum;
    record.pixelValueMax = maximum;
    record.mean = static_cast<float>(mean);
}

bool IsColour(PixelFormat format) {
    return format == PixelFormat::Rgb8 || format == PixelFormat::Bgr ||
           format == PixelFormat::Rgbu || format == PixelFormat::Bgru;
}

// Whether the buffer reaches the last pixel of the last row (its padding is never read).
bool HoldsItsRows(const Image& image) {
    uint32_t rows = 0, cols = 0, stride = 0;
    image.GetDimensions(&rows, &cols, &stride);
    if (rows == 0 || image.GetData() == nullptr) return true;  // the primitives refuse these
    // Bits are rounded up to whole bytes: 10 pixels at 12 bits are 120 bits, and (120 + 7) / 8 =
    // 15 bytes. The 64-bit arithmetic keeps rows * stride from wrapping.
    const uint64_t rowBytes = (static_cast<uint64_t>(cols) * image.GetBitsPerPixel() + 7) / 8;
    // Example: 3 rows of 60 Mono8 pixels with a stride of 64 need 2 * 64 + 60 = 188 bytes, because
    // the last row's padding is not required.
    return static_cast<uint64_t>(rows - 1) * stride + rowBytes <= image.GetDataSize();
}

}  // namespace

// Selects the processor-specific primitives before the first calculation. StaticInit may be called
// any number of times, so each calculator calls it.
ImageStatsCalculator::ImageStatsCalculator() { prim::StaticInit(); }

ImageStatsCalculator::~ImageStatsCalculator() {
    if (tempBuffer_ != nullptr) {
        prim::FreeImage(tempBuffer_);
        tempBuffer_ = nullptr;
    }
}

// Reads under the same lock as CalculateHls, so a step is never read while the scratch image is
// being replaced.
int ImageStatsCalculator::ScratchStep() {
    std::lock_guard<std::mutex> lock(scratchMutex_);
    return tempBuffer_ != nullptr ? tempStep_ : 0;
}

// Validates in a fixed order (image, statistics and every record, then format, then buffer size),
// then hands the work to the routine for the format. Mono8 is the remaining accepted case and
// takes the last branch.
Error ImageStatsCalculator::Calculate(const Image* image, ImageStatistics* statistics) {
    if (image == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image pointer.");
    }
    // The size is checked before any record is indexed, so a short channels vector is never read
    // past its end.
    if (statistics == nullptr || statistics->channels.size() < ImageStatistics::kChannelCount) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image statistics pointer.");
    }
    for (uint32_t i = 0; i < ImageStatistics::kChannelCount; ++i) {
        if (!statistics->channels[i]) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Invalid image statistics pointer.");
        }
    }
    // Disabled records are cleared before the format and size checks, so they are cleared even
    // when one of those checks returns an error.
    for (uint32_t i = 0; i < ImageStatistics::kChannelCount; ++i) {
        if (!statistics->channels[i]->enabled) {
            statistics->channels[i]->Clear();
        }
    }
    const PixelFormat format = image->GetPixelFormat();
    if (format != PixelFormat::Mono8 && format != PixelFormat::Mono16 && !IsColour(format)) {
        return KX2_ERROR(ErrorType::InvalidSettings,
                         "The input pixel format cannot be used to calculate image statistics.");
    }
    // Every row is read whole: an image built over caller memory may claim more rows than the
    // memory holds, and must not be read past its end.
    if (!HoldsItsRows(*image)) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The image holds less data than its dimensions need.");
    }
    if (format == PixelFormat::Mono16) {
        return CalculateMono16(*image, *statistics);
    }
    if (IsColour(format)) {
        return CalculateColor(*image, *statistics);
    }
    return CalculateMono8(*image, *statistics);
}

// Fills only the grey record. A disabled record returns at once; Calculate has already cleared it.
Error ImageStatsCalculator::CalculateMono8(const Image& image, ImageStatistics& statistics) {
    ChannelStatistics& grey = Record(statistics, StatisticsChannel::Grey);
    if (!grey.enabled) {
        return ErrorOk();
    }
    // Only the first 256 bins are zeroed; numPixelValues tells readers how many bins hold counts.
    grey.numPixelValues = 256;
    std::memset(grey.histogram, 0, 256 * sizeof(grey.histogram[0]));
    // Statistics8u takes one histogram pointer per channel. With pixelBytes 1 and channels 1,
    // every byte is one grey sample.
    int32_t* histograms[1] = {grey.histogram};
    uint32_t minimum = 0, maximum = 0;
    double mean = 0.0;
    const prim::Status status = prim::Statistics8u(
        image.GetData(), static_cast<int>(image.GetStride()), static_cast<int>(image.GetCols()),
        static_cast<int>(image.GetRows()), 1, 1, histograms, &minimum, &maximum, &mean);
    if (status != prim::kOk) {
        return PrimitiveFailed("histogram range", status);
    }
    Fill(grey, 255, minimum, maximum, mean);
    return ErrorOk();
}

// Works like CalculateMono8, but with 65536 bins and a range ending at 65535. The data pointer is
// reinterpreted as 16-bit samples while the stride stays in bytes.
Error ImageStatsCalculator::CalculateMono16(const Image& image, ImageStatistics& statistics) {
    ChannelStatistics& grey = Record(statistics, StatisticsChannel::Grey);
    if (!grey.enabled) {
        return ErrorOk();
    }
    grey.numPixelValues = 65536;
    std::memset(grey.histogram, 0, sizeof(grey.histogram));
    uint32_t minimum = 0, maximum = 0;
    double mean = 0.0;
    const prim::Status status = prim::Statistics16uC1(
        reinterpret_cast<const uint16_t*>(image.GetData()), static_cast<int>(image.GetStride()),
        static_cast<int>(image.GetCols()), static_cast<int>(image.GetRows()), grey.histogram,
        &minimum, &maximum, &mean);
    if (status != prim::kOk) {
        return PrimitiveFailed("histogram range", status);
    }
    Fill(grey, 65535, minimum, maximum, mean);
    return ErrorOk();
}

// Runs the RGB step only when red, green or blue is enabled, and the hue-lightness-saturation step
// only when one of those three is. An error from the first step returns before the second runs.
Error ImageStatsCalculator::CalculateColor(const Image& image, ImageStatistics& statistics) {
    auto enabled = [&statistics](StatisticsChannel c) { return Record(statistics, c).enabled; };
    if (enabled(StatisticsChannel::Red) || enabled(StatisticsChannel::Green) ||
        enabled(StatisticsChannel::Blue)) {
        Error error = CalculateRgbChannels(image, statistics);
        if (error != ErrorType::Ok) {
            return error;
        }
    }
    if (enabled(StatisticsChannel::Hue) || enabled(StatisticsChannel::Saturation) ||
        enabled(StatisticsChannel::Lightness)) {
        Error error = CalculateHls(image, statistics);
        if (error != ErrorType::Ok) {
            return error;
        }
    }
    return ErrorOk();
}

Error ImageStatsCalculator::CalculateRgbChannels(const Image& image, ImageStatistics& statistics) {
    ChannelStatistics& grey = Record(statistics, StatisticsChannel::Grey);
    ChannelStatistics& red = Record(statistics, StatisticsChannel::Red);
    ChannelStatistics& green = Record(statistics, StatisticsChannel::Green);
    ChannelStatistics& blue = Record(statistics, StatisticsChannel::Blue);
    grey.numPixelValues = red.numPixelValues = green.numPixelValues = blue.numPixelValues = 256;
    const PixelFormat format = image.GetPixelFormat();
    const bool rgbOrder = format == PixelFormat::Rgb8 || format == PixelFormat::Rgbu;
    // Maps byte position to record: byte 0 is red for Rgb8 and Rgbu but blue for Bgr and Bgru,
    // byte 1 is always green, and byte 2 is the remaining colour. Example: a Bgru pixel B, G, R, u
    // sends byte 0 to blue.
    ChannelStatistics* channel[3] = {rgbOrder ? &red : &blue, &green, rgbOrder ? &blue : &red};
    // Four-byte formats step four bytes per pixel; with channels 3 the fourth byte is never read.
    const int pixelBytes = (format == PixelFormat::Rgbu || format == PixelFormat::Bgru) ? 4 : 3;
    int32_t* histograms[3] = {channel[0]->histogram, channel[1]->histogram, channel[2]->histogram};
    uint32_t minimum[3] = {}, maximum[3] = {};
    double mean[3] = {};
    const prim::Status status = prim::Statistics8u(
        image.GetData(), static_cast<int>(image.GetStride()), static_cast<int>(image.GetCols()),
        static_cast<int>(image.GetRows()), pixelBytes, 3, histograms, minimum, maximum, mean);
    if (status != prim::kOk) {
        return PrimitiveFailed("mean", status);
    }
    // The primitive writes all three histograms. Only enabled records receive the extremes and
    // mean; disabled ones are cleared again.
    for (int i = 0; i < 3; ++i) {
        if (channel[i]->enabled) {
            Fill(*channel[i], 255, minimum[i], maximum[i], mean[i]);
        } else {
            channel[i]->Clear();
        }
    }
    // For a colour image, an enabled grey record gets zero range, extremes and mean rather than
    // computed grey values; its histogram is not written here.
    if (grey.enabled) {
        grey.rangeMin = grey.rangeMax = grey.pixelValueMin = grey.pixelValueMax = 0;
        grey.mean = 0.0f;
    } else {
        grey.Clear();
    }
    return ErrorOk();
}

// Converts the whole image into the scratch image, then takes statistics of the converted bytes:
// byte 0 hue, byte 1 lightness, byte 2 saturation, the order ColorToHls8u writes.
Error ImageStatsCalculator::CalculateHls(const Image& image, ImageStatistics& statistics) {
    const PixelFormat format = image.GetPixelFormat();
    const int channels = (format == PixelFormat::Rgbu || format == PixelFormat::Bgru) ? 4 : 3;
    const bool bgrOrder = format == PixelFormat::Bgr || format == PixelFormat::Bgru;
    const int rows = static_cast<int>(image.GetRows());
    const int cols = static_cast<int>(image.GetCols());

    // Held until return, because both the conversion and the statistics use the shared scratch
    // image.
    std::lock_guard<std::mutex> lock(scratchMutex_);
    // The scratch is reused when it has enough rows and a long enough step. Example: one made for
    // 480 rows of 640 three-byte pixels (step 1920) serves a 400-row, 600-pixel image, since 1800
    // <= 1920; a taller image forces a new one.
    if (tempBuffer_ == nullptr || tempCapacity_ < image.GetRows() || tempStep_ < cols * channels) {
        // Freeing and zeroing before allocating means a failed allocation leaves no buffer, and
        // ScratchStep then returns 0.
        if (tempBuffer_ != nullptr) {
            prim::FreeImage(tempBuffer_);
            tempBuffer_ = nullptr;
            tempCapacity_ = 0;
            tempStep_ = 0;
        }
        int step = 0;
        // AllocImage8u returns null for a width or height that is not positive, so an image with
        // no rows that reaches this allocation reports a memory error.
        tempBuffer_ = prim::AllocImage8u(cols, rows, channels, &step);
        if (tempBuffer_ == nullptr) {
            return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                             "Failed to allocate temporary buffer.");
        }
        // The actual aligned step is stored. It may exceed cols * channels, and it is the step
        // both later calls use.
        tempCapacity_ = image.GetRows();
        tempStep_ = step;
    }
    // B, G, R images are read in that order directly; the result equals converting them to
    // R, G, B first.
    prim::Status status =
        prim::ColorToHls8u(image.GetData(), static_cast<int>(image.GetStride()), tempBuffer_,
                           tempStep_, cols, rows, channels, bgrOrder);
    if (status != prim::kOk) {
        return PrimitiveFailed("colorspace conversion", status);
    }
    ChannelStatistics& hue = Record(statistics, StatisticsChannel::Hue);
    ChannelStatistics& saturation = Record(statistics, StatisticsChannel::Saturation);
    ChannelStatistics& lightness = Record(statistics, StatisticsChannel::Lightness);
    hue.numPixelValues = saturation.numPixelValues = lightness.numPixelValues = 256;
    // The fourth byte of a four-byte scratch pixel is skipped because the statistics read only
    // three channels.
    ChannelStatistics* channel[3] = {&hue, &lightness, &saturation};
    int32_t* histograms[3] = {hue.histogram, lightness.histogram, saturation.histogram};
    uint32_t minimum[3] = {}, maximum[3] = {};
    double mean[3] = {};
    // Reads the scratch image with its own step, not the source stride.
    status = prim::Statistics8u(tempBuffer_, tempStep_, cols, rows, channels, 3, histograms,
                                minimum, maximum, mean);
    if (status != prim::kOk) {
        return PrimitiveFailed("mean", status);
    }
    for (int i = 0; i < 3; ++i) {
        if (channel[i]->enabled) {
            Fill(*channel[i], 255, minimum[i], maximum[i], mean[i]);
        } else {
            channel[i]->Clear();
        }
    }
    return ErrorOk();
}

}  // namespace Korvex2
