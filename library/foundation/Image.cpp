// The image container: geometry and pixel buffer handling, with conversion, saving and
// statistics handed to the image-processing objects installed through ImageProcessing.
#include "library/foundation/Image.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "library/foundation/ImageProcessing.h"

namespace Korvex2 {

static const char* const kErrorModule = "Image";

namespace {

// Where the release functions of a buffer report their result when the thread that drops the
// last holder asked for it (Image::ReleaseBuffer); null otherwise.
thread_local Error* tReleaseResult = nullptr;

// Only pointed to, never owned or deleted here; it is read atomically on every use, and whoever
// installs it must keep it alive while images can reach it.
std::atomic<ImageProcessing*> gImageProcessing{nullptr};

// Bytes in one packed row, rounded up: 5 columns at 12 bits are 60 bits, (60 + 7) / 8 = 8 bytes.
// The 64-bit product cannot overflow for 32-bit inputs.
uint64_t RowBytes(uint32_t cols, uint32_t bitsPerPixel) {
    return (static_cast<uint64_t>(cols) * bitsPerPixel + 7) / 8;
}

Error ProcessingMissing() {
    return KX2_ERROR(ErrorType::NotImplemented,
                     "Image processing is not available in this program.");
}

}  // namespace

// One pixel buffer and the functions that give it back. Images share it through a shared_ptr;
// its destructor is the buffer's deleter and so runs exactly once, on the thread that lets go
// last, whatever the number of copies and threads.
class PixelBuffer {
  public:
    // owned is true only for buffers this file allocated with new[]; caller memory is wrapped with
    // owned false.
    PixelBuffer(uint8_t* data, bool owned) : data_(data), owned_(owned) {}
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    ~PixelBuffer() {
        // The slot is read and cleared before anything runs, so a release function that drops
        // other buffers on this thread cannot write into the result meant for this buffer's
        // ReleaseBuffer caller.
        Error* out = tReleaseResult;
        tReleaseResult = nullptr;
        if (owned_) {
            delete[] data_;  // ourBufferDeleter; a caller's buffer is never freed
        }
        // Every release function runs even after one fails, and the reported result is the last
        // one run: Ok then an error reports the error, an error then Ok reports Ok. Empty
        // functions are skipped.
        Error result = ErrorOk();
        std::vector<ImageReleaseFunction> functions;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The list is moved out under the mutex and run outside it, so no release function
            // runs with the lock held.
            functions.swap(releaseFunctions_);
        }
        for (auto& function : functions) {
            ImageReleaseFunction run = std::move(function);
            if (run) {
                result = run();
            }
        }
        if (out != nullptr) {
            *out = result;
        }
    }

    uint8_t* Data() const { return data_; }

    // Functions added through any Image sharing this buffer land in one list and run once, when
    // the last holder lets go.
    void AddReleaseFunction(ImageReleaseFunction function) {
        std::lock_guard<std::mutex> lock(mutex_);
        releaseFunctions_.push_back(std::move(function));
    }

  private:
    uint8_t* const data_;
    const bool owned_;
    std::mutex mutex_;  // guards releaseFunctions_ (added through any copy, run by the last)
    std::vector<ImageReleaseFunction> releaseFunctions_;
};

// Copying an ImageImpl copies the shared_ptr, so copies share one pixel buffer rather than
// duplicating pixels.
struct ImageImpl {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t stride = 0;
    PixelFormat pixelFormat = static_cast<PixelFormat>(0);
    ColorProcessingMethod colorProcessing = ColorProcessingMethod::Default;
    BayerTilePattern bayerTilePattern = BayerTilePattern::None;
    // The usable byte count of the buffer; it can exceed rows * stride after a shrinking
    // SetDimensions or a DeepCopy into a larger buffer.
    uint32_t dataSize = 0;
    std::shared_ptr<PixelBuffer> pixelBuffer;
    // Whether this image may replace its buffer with a fresh allocation; false for caller memory,
    // and true again once the buffer is released.
    bool ownsBuffer = true;
    ImageTimeStamp timeStamp;
    ImageEmbeddedInfo embeddedInfo;
    // Taken from the installed processing at construction, so it is null for images made before
    // installation.
    std::shared_ptr<ImageStatsCalculator> statsCalculator;

    uint8_t* Data() const { return pixelBuffer ? pixelBuffer->Data() : nullptr; }
};

void InstallImageProcessing(ImageProcessing* processing) { gImageProcessing.store(processing); }

ImageProcessing* InstalledImageProcessing() { return gImageProcessing.load(); }

static std::shared_ptr<ImageStatsCalculator> SharedCalculator() {
    ImageProcessing* processing = InstalledImageProcessing();
    return processing != nullptr ? processing->SharedStatsCalculator() : nullptr;
}

Image::Image() : impl_(new ImageImpl) { impl_->statsCalculator = SharedCalculator(); }

// Wraps caller memory without copying: dataSize is taken as given, and ownsBuffer false stops
// SetDimensions and DeepCopy from reallocating, so dimensions too large for it later give
// BufferTooSmall.
Image::Image(uint32_t rows, uint32_t cols, uint32_t stride, uint8_t* data, uint32_t dataSize,
             PixelFormat format, BayerTilePattern bayerFormat)
    : Image() {
    impl_->rows = rows;
    impl_->cols = cols;
    impl_->stride = stride;
    impl_->pixelFormat = format;
    impl_->bitsPerPixel = DetermineBitsPerPixel(format);
    impl_->bayerTilePattern = bayerFormat;
    impl_->dataSize = dataSize;
    impl_->pixelBuffer = std::make_shared<PixelBuffer>(data, false);
    impl_->ownsBuffer = false;
}

// The copy shares the source's pixel buffer and stats calculator; DeepCopy gives separate pixels.
Image::Image(const Image& other) : impl_(new ImageImpl(*other.impl_)) {}

Image::~Image() { ReleaseBuffer(); }

Image& Image::operator=(const Image& other) {
    if (&other == this) {
        return *this;
    }
    impl_->rows = other.impl_->rows;
    impl_->cols = other.impl_->cols;
    impl_->bitsPerPixel = other.impl_->bitsPerPixel;
    impl_->stride = other.impl_->stride;
    impl_->pixelFormat = other.impl_->pixelFormat;
    impl_->bayerTilePattern = other.impl_->bayerTilePattern;
    impl_->colorProcessing = other.impl_->colorProcessing;
    // The handle is kept when both already share the buffer; otherwise the old one is let go
    // first, which may run its release functions. ReleaseBuffer resets dataSize and ownsBuffer, so
    // those two must be copied after it. statsCalculator stays this image's own.
    if (impl_->pixelBuffer != other.impl_->pixelBuffer) {
        ReleaseBuffer();
        impl_->pixelBuffer = other.impl_->pixelBuffer;
    }
    impl_->dataSize = other.impl_->dataSize;
    impl_->ownsBuffer = other.impl_->ownsBuffer;
    impl_->timeStamp = other.impl_->timeStamp;
    impl_->embeddedInfo = other.impl_->embeddedInfo;
    return *this;
}

uint8_t* Image::GetByteAt(uint32_t index) {
    uint8_t* data = impl_->Data();
    if (data == nullptr || index >= impl_->dataSize) {
        return nullptr;
    }
    return data + index;
}

uint8_t* Image::GetPixelAt(uint32_t row, uint32_t col) {
    uint8_t* data = impl_->Data();
    if (data == nullptr || row >= impl_->rows || col >= impl_->cols) {
        return nullptr;
    }
    // For row 2, column 3, stride 100 and 12 bits per pixel the offset is 2 * 100 + 36 / 8 = 204,
    // the byte where that pixel starts, rounded down for packed formats.
    const uint64_t offset = static_cast<uint64_t>(row) * impl_->stride +
                            static_cast<uint64_t>(col) * impl_->bitsPerPixel / 8;
    return data + offset;
}

Error Image::DeepCopy(const Image* other) {
    // A source without data, or whose geometry reaches past its buffer, has nothing sound to
    // copy (an image after ReleaseBuffer keeps its geometry but not its data).
    if (other == nullptr || !other->impl_ || other->impl_->Data() == nullptr ||
        static_cast<uint64_t>(other->impl_->stride) * other->impl_->rows > other->impl_->dataSize) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The image object passed in was NULL or invalid.");
    }
    if (other == this) {
        return ErrorOk();
    }
    const ImageImpl& source = *other->impl_;
    const uint32_t length = source.stride * source.rows;  // fits: checked against dataSize
    // A destination buffer large enough is reused, so dataSize can stay above rows * stride.
    // Otherwise a buffer of exactly length bytes, at least 1 so Data() is never null afterwards,
    // replaces it; the old buffer's release functions may run in that assignment, and their result
    // is not reported.
    if (impl_->dataSize < length || impl_->Data() == nullptr) {
        if (!impl_->ownsBuffer) {
            return KX2_ERROR(ErrorType::BufferTooSmall,
                             "The current buffer was too small to hold the desired image data.");
        }
        uint8_t* buffer = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
        if (buffer == nullptr) {
            return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                             "Unable to allocate a buffer for the image data.");
        }
        impl_->pixelBuffer = std::make_shared<PixelBuffer>(buffer, true);
        impl_->dataSize = length;
    }
    impl_->rows = source.rows;
    impl_->cols = source.cols;
    impl_->bitsPerPixel = source.bitsPerPixel;
    impl_->stride = source.stride;
    impl_->pixelFormat = source.pixelFormat;
    impl_->colorProcessing = source.colorProcessing;
    impl_->bayerTilePattern = source.bayerTilePattern;
    impl_->timeStamp = source.timeStamp;
    impl_->embeddedInfo = source.embeddedInfo;
    // The destination takes the source's calculator, so both images' statistics go through the
    // same object.
    impl_->statsCalculator = source.statsCalculator;
    if (length > 0) {
        std::memcpy(impl_->Data(), source.Data(), length);
    }
    return ErrorOk();
}

Error Image::SetDimensions(uint32_t rows, uint32_t cols, uint32_t stride, PixelFormat format,
                           BayerTilePattern bayerFormat) {
    const uint32_t bits = DetermineBitsPerPixel(format);
    // E.g. 640 columns of Mono16 need 1280 bytes, so any stride of 1280 or more passes; a format
    // giving 0 bits per pixel lets every stride pass.
    if (stride < RowBytes(cols, bits)) {
        return KX2_ERROR(
            ErrorType::InvalidParameter,
            "The specified stride is less than the number of bytes required for a row of data.");
    }
    const uint64_t needed = static_cast<uint64_t>(rows) * stride;
    // Reallocation happens only when the buffer is too small or missing, and needed is above 0 in
    // both cases, so new[] never gets zero; a large enough buffer is kept and only the geometry
    // changes. E.g. 480 rows at stride 1280 need 614400 bytes.
    if (impl_->dataSize < needed || (impl_->Data() == nullptr && needed > 0)) {
        if (!impl_->ownsBuffer) {
            return KX2_ERROR(
                ErrorType::BufferTooSmall,
                "The buffer associated with this image is too small for the requested dimensions.");
        }
        if (needed > UINT32_MAX) {
            return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                             "The requested dimensions need more than 4 GiB of pixel data.");
        }
        // If the old buffer's release functions report an error the call fails with the buffer
        // already gone: dataSize is 0 and the old geometry remains.
        Error released = ReleaseBuffer();
        if (released != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::Failed, released,
                                   "Unable to release the old buffer which is too small for the "
                                   "requested dimensions.");
        }
        uint8_t* buffer = new (std::nothrow) uint8_t[needed];
        if (buffer == nullptr) {
            return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                             "Unable to allocate a buffer for the image data.");
        }
        impl_->pixelBuffer = std::make_shared<PixelBuffer>(buffer, true);
        impl_->dataSize = static_cast<uint32_t>(needed);
    }
    impl_->rows = rows;
    impl_->cols = cols;
    impl_->stride = stride;
    impl_->bitsPerPixel = bits;
    impl_->pixelFormat = format;
    impl_->bayerTilePattern = bayerFormat;
    return ErrorOk();
}

// Ownership stays with the caller: this memory is never freed here, and null data gives an image
// whose GetData, GetByteAt and GetPixelAt all return null.
Error Image::SetData(uint8_t* data, uint32_t dataSize) {
    // Let the old buffer go first, so functions that give it back never stay attached to the
    // caller's new memory.
    ReleaseBuffer();
    impl_->pixelBuffer = std::make_shared<PixelBuffer>(data, false);
    impl_->dataSize = dataSize;
    impl_->ownsBuffer = false;
    return ErrorOk();
}

PixelFormat Image::GetPixelFormat() const { return impl_->pixelFormat; }

ColorProcessingMethod Image::GetColorProcessing() const { return impl_->colorProcessing; }

Error Image::SetColorProcessing(ColorProcessingMethod method) {
    impl_->colorProcessing = method;
    return ErrorOk();
}

uint32_t Image::GetCols() const { return impl_->cols; }

uint32_t Image::GetRows() const { return impl_->rows; }

uint32_t Image::GetStride() const { return impl_->stride; }

uint32_t Image::GetBitsPerPixel() const { return impl_->bitsPerPixel; }

BayerTilePattern Image::GetBayerTilePattern() const { return impl_->bayerTilePattern; }

uint32_t Image::GetDataSize() const { return impl_->dataSize; }

void Image::GetDimensions(uint32_t* rows, uint32_t* cols, uint32_t* stride, PixelFormat* format,
                          BayerTilePattern* bayerFormat) const {
    if (rows != nullptr) *rows = impl_->rows;
    if (cols != nullptr) *cols = impl_->cols;
    if (stride != nullptr) *stride = impl_->stride;
    if (format != nullptr) *format = impl_->pixelFormat;
    if (bayerFormat != nullptr) *bayerFormat = impl_->bayerTilePattern;
}

uint8_t* Image::GetData() { return impl_->Data(); }

const uint8_t* Image::GetData() const { return impl_->Data(); }

ImageEmbeddedInfo Image::GetMetadata() const { return impl_->embeddedInfo; }

Error Image::CalculateStatistics(ImageStatistics* statistics) const {
    ImageProcessing* processing = InstalledImageProcessing();
    if (processing == nullptr) {
        return ProcessingMissing();
    }
    // The image's own calculator is preferred, so images copied from one another keep using the
    // same calculator object.
    std::shared_ptr<ImageStatsCalculator> calculator = impl_->statsCalculator;
    if (!calculator) {  // an image made before image processing was installed
        calculator = processing->SharedStatsCalculator();
    }
    return processing->CalculateStatistics(calculator.get(), this, statistics);
}

ImageTimeStamp Image::GetTimeStamp() const { return impl_->timeStamp; }

// Each Save overload expands to the same guard: without installed processing it returns
// NotImplemented, otherwise it hands this image to the matching processing call and returns that
// call's result.
#define KX2_FORWARD_SAVE(call)                                \
    ImageProcessing* processing = InstalledImageProcessing(); \
    if (processing == nullptr) {                              \
        return ProcessingMissing();                           \
    }                                                         \
    return processing->call

Error Image::Save(const char* path, const Jpeg2000Option* option) const {
    KX2_FORWARD_SAVE(SaveJpeg2000(path, option, this));
}

Error Image::Save(const char* path, const JpegOption* option) const {
    KX2_FORWARD_SAVE(SaveJpeg(path, option, this));
}

Error Image::Save(const char* path, const TiffOption* option) const {
    KX2_FORWARD_SAVE(SaveTiff(path, option, this));
}

Error Image::Save(const char* path, const PgmOption* option) const {
    KX2_FORWARD_SAVE(SavePgm(path, option, this));
}

Error Image::Save(const char* path, const PpmOption* option) const {
    KX2_FORWARD_SAVE(SavePpm(path, option, this));
}

Error Image::Save(const char* path, const PngOption* option) const {
    KX2_FORWARD_SAVE(SavePng(path, option, this));
}

Error Image::Save(const char* path, ImageFileFormat format) const {
    KX2_FORWARD_SAVE(SaveAs(path, format, this));
}

#undef KX2_FORWARD_SAVE

// Without a format the conversion target is Bgr.
Error Image::Convert(Image* destination) const { return Convert(PixelFormat::Bgr, destination); }

Error Image::Convert(PixelFormat format, Image* destination) const {
    ImageProcessing* processing = InstalledImageProcessing();
    if (processing == nullptr) {
        return ProcessingMissing();
    }
    return processing->Convert(this, format, destination);
}

// Geometry is kept, but ownsBuffer becomes true, so even an image that wrapped caller memory may
// allocate its own buffer on the next SetDimensions or DeepCopy. Restoring the previous slot lets
// nested calls on one thread each get their own result.
Error Image::ReleaseBuffer() {
    Error result = ErrorOk();
    if (impl_->pixelBuffer) {
        // Dropping our handle runs the buffer's release functions right here when we were its
        // last holder; they report through the slot. A copy that lets go at the same moment on
        // another thread either runs them itself or leaves them to us, never both.
        Error* previous = tReleaseResult;
        tReleaseResult = &result;
        impl_->pixelBuffer.reset();
        tReleaseResult = previous;
    }
    impl_->dataSize = 0;
    impl_->ownsBuffer = true;
    return result;
}

// The function belongs to the shared buffer, not to this image: it runs when the last image
// sharing the buffer lets go, which may be a copy on another thread.
Error Image::AddReleaseFunction(ImageReleaseFunction function) {
    if (!impl_->pixelBuffer) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The image has no buffer to attach a release function to.");
    }
    impl_->pixelBuffer->AddReleaseFunction(std::move(function));
    return ErrorOk();
}

void Image::SetTimeStamp(const ImageTimeStamp& timeStamp) { impl_->timeStamp = timeStamp; }

void Image::SetMetadata(const ImageEmbeddedInfo& info) { impl_->embeddedInfo = info; }

// Formats not listed give 0, which makes RowBytes 0 and places every column of a row at the row's
// first byte in GetPixelAt.
uint32_t Image::DetermineBitsPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Mono8:
        case PixelFormat::Raw8:
            return 8;
        case PixelFormat::Yuv411:
        case PixelFormat::Mono12:
        case PixelFormat::Raw12:
            return 12;
        case PixelFormat::Yuv422:
        case PixelFormat::Mono16:
        case PixelFormat::SignedMono16:
        case PixelFormat::Raw16:
            return 16;
        case PixelFormat::Yuv444:
        case PixelFormat::Rgb8:
        case PixelFormat::Bgr:
            return 24;
        case PixelFormat::Rgb16:
        case PixelFormat::SignedRgb16:
            return 48;
        case PixelFormat::Bgru:
        case PixelFormat::Rgbu:
            return 32;
    }
    return 0;
}

// Fixed, whatever processing is installed.
ColorProcessingMethod Image::GetDefaultColorProcessing() {
    return ColorProcessingMethod::BlockReplicate;
}

}  // namespace Korvex2
