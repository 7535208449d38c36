// The converter's entry and conversion matrix: prepares the destination, copies same-format
// images and dispatches by output format; RGB orders are derived from the BGR paths.
#include "library/imaging/ImageConverter.h"

#include "library/imaging/ImagePrimitives.h"

namespace Korvex2 {

static const char* const kErrorModule = "ImageConverter";

namespace {

// This is the shared error for a source format that an output-format dispatcher has no case for.
Error Refused() {
    return KX2_ERROR(
        ErrorType::InvalidParameter,
        "The input pixel format is not supported for conversion to the desired output format.");
}

// Exchanging red and blue in a tile leaves the greens where they are: RGGB and BGGR swap, and so
// do GRBG and GBRG. None and unknown values come back unchanged.
BayerTilePattern ExchangedTile(BayerTilePattern tile) {
    switch (tile) {
        case BayerTilePattern::RGGB:
            return BayerTilePattern::BGGR;
        case BayerTilePattern::BGGR:
            return BayerTilePattern::RGGB;
        case BayerTilePattern::GRBG:
            return BayerTilePattern::GBRG;
        case BayerTilePattern::GBRG:
            return BayerTilePattern::GRBG;
        default:
            return tile;
    }
}

bool IsBayer(PixelFormat format) {
    return format == PixelFormat::Raw8 || format == PixelFormat::Raw12 ||
           format == PixelFormat::Raw16;
}

// Whether the two images are one, or their buffers overlap (copies share their buffer).
bool SharesPixels(const Image& a, const Image& b) {
    // The same object counts as shared before its buffer is looked at.
    if (&a == &b) return true;
    const auto aBegin = reinterpret_cast<uintptr_t>(a.GetData());
    const auto bBegin = reinterpret_cast<uintptr_t>(b.GetData());
    // An image without a buffer overlaps nothing.
    if (aBegin == 0 || bBegin == 0) return false;
    // Half-open ranges overlap when each begins before the other ends. If a starts at 100 with 50
    // bytes and b starts at 140 with 20 bytes, then 100 < 160 and 140 < 150, so the result is
    // true.
    return aBegin < bBegin + b.GetDataSize() && bBegin < aBegin + a.GetDataSize();
}

bool IsGrey(PixelFormat format) {
    return format == PixelFormat::Mono8 || format == PixelFormat::Mono12 ||
           format == PixelFormat::Mono16;
}

}  // namespace

// Each converter runs the primitives' StaticInit before it can convert anything.
ImageConverter::ImageConverter() { prim::StaticInit(); }

// The scratch image is the only resource the converter owns. It is released with the primitives'
// FreeImage, matching its AllocImage16uC3 allocation.
ImageConverter::~ImageConverter() {
    if (tempBuffer_ != nullptr) {
        prim::FreeImage(tempBuffer_);
        tempBuffer_ = nullptr;
        tempCapacity_ = 0;
        tempStep_ = 0;
    }
}

// This is read under the same mutex that PrimitiveDemosaic16 holds while it replaces the scratch
// image.
uint32_t ImageConverter::ScratchCapacity() {
    std::lock_guard<std::mutex> lock(scratchMutex_);
    return tempBuffer_ != nullptr ? tempCapacity_ : 0;
}

// Checks the pointers and the source's buffer size, converts from a copy when the buffers overlap,
// and sizes the destination for the output. It then either copies a same-format source or hands
// the work to the output-format dispatcher.
Error ImageConverter::Convert(const Image* source, PixelFormat outputFormat, Image* destination) {
    if (source == nullptr || source->GetData() == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The source image pointer was NULL or contained a NULL buffer.");
    }
    if (destination == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The destination image pointer was NULL.");
    }
    uint32_t rows = 0, cols = 0, stride = 0;
    PixelFormat format;
    BayerTilePattern tile;
    // Stride and format come from the source itself, and the tile is carried over to the
    // destination below.
    source->GetDimensions(&rows, &cols, &stride, &format, &tile);

    // A source built over caller memory may claim more rows than its buffer holds; every
    // conversion reads whole rows, so refuse it rather than read past the buffer.
    const uint64_t rowBytes =
        (static_cast<uint64_t>(cols) * Image::DetermineBitsPerPixel(format) + 7) / 8;
    // A stride shorter than the packed row, including 0, still counts whole rows. For example, 5
    // columns of a 12-bit format give rowBytes (60 + 7) / 8 = 8, so 10 rows need 80 bytes.
    const uint64_t sourceBytes =
        static_cast<uint64_t>(rows) * (stride > rowBytes ? stride : rowBytes);
    if (sourceBytes > source->GetDataSize()) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The source image buffer is smaller than its dimensions.");
    }

    // A destination over the source's own pixels would be resized under the conversion and then
    // written while still being read: convert from a copy of the source instead.
    if (SharesPixels(*source, *destination)) {
        // The copy goes back through the full Convert, so it is checked and sized like any other
        // source.
        Image copy;
        const Error copied = copy.DeepCopy(source);
        // A failed copy is returned as it is, before the destination has been touched.
        if (copied != ErrorType::Ok) {
            return copied;
        }
        return Convert(&copy, outputFormat, destination);
    }

    // Destination rows are packed with no padding: a 24-bit format with 1000 columns gives (24000
    // + 7) / 8 = 3000 bytes.
    const uint64_t outStride =
        (static_cast<uint64_t>(Image::DetermineBitsPerPixel(outputFormat)) * cols + 7) / 8;
    // SetDimensions takes a 32-bit stride, so a wider row is refused before the value is narrowed.
    if (outStride > UINT32_MAX) {
        return KX2_ERROR(ErrorType::Failed,
                         "Conversion failed because the destination image would not accept the "
                         "required dimensions.");
    }
    // The destination keeps the source's tile pattern whatever the output format.
    Error resized = destination->SetDimensions(rows, cols, static_cast<uint32_t>(outStride),
                                               outputFormat, tile);
    if (resized != ErrorType::Ok) {
        return KX2_ERROR_CAUSE(ErrorType::Failed, resized,
                               "Conversion failed because the destination image would not "
                               "accept the required dimensions.");
    }
    // For the same format, the sized destination is filled with a whole copy of the source.
    if (outputFormat == format) {
        return destination->DeepCopy(source);
    }
    // Each dispatcher writes into the destination sized above; the Rgb8 and Rgbu cases are built
    // on the BGR paths.
    switch (outputFormat) {
        case PixelFormat::Rgb8:
            return ConvertToRgb(*source, *destination);
        case PixelFormat::Rgbu:
            return ConvertToRgbu(*source, *destination);
        case PixelFormat::Bgru:
            return ConvertToBgru(*source, *destination);
        case PixelFormat::Mono8:
            return ConvertToMono8(*source, *destination);
        case PixelFormat::Bgr:
            return ConvertToBgr(*source, *destination);
        // Any other format is produced only as a copy of itself, which the same-format branch
        // above handles.
        default:
            return KX2_ERROR(ErrorType::InvalidParameter,
                             "The specified pixel format is not a valid output type.");
    }
}

// There is one converter per source format into three-byte B, G, R. 12-bit grey goes through the
// byte unpacker, and 12-bit Bayer goes through an 8-bit demosaic.
Error ImageConverter::ConvertToBgr(const Image& source, Image& destination) {
    switch (source.GetPixelFormat()) {
        case PixelFormat::Mono8:
            return Mono8ToBgr(source, destination);
        case PixelFormat::Mono12:
            return Unpack12Bit(source, destination, PixelFormat::Bgr);
        case PixelFormat::Mono16:
            return Mono16ToBgr(source, destination);
        case PixelFormat::Raw8:
            return Raw8ToBgr(source, destination);
        case PixelFormat::Raw12:
            return Raw12ToColor(source, destination, PixelFormat::Bgr);
        case PixelFormat::Raw16:
            return Raw16ToBgr(source, destination);
        case PixelFormat::Yuv411:
            return Yuv411ToBgr(source, destination);
        case PixelFormat::Yuv422:
            return Yuv422ToColor(source, destination, PixelFormat::Bgr);
        case PixelFormat::Yuv444:
            return Yuv444ToColor(source, destination, PixelFormat::Bgr);
        case PixelFormat::Rgb8:
            return RgbToBgr(source, destination);
        case PixelFormat::Bgr:
            return CopyPixels(source, destination);
        case PixelFormat::Bgru:
            return BgruToBgr(source, destination);
        // Rgbu and any unlisted format have no path to BGR.
        default:
            return Refused();
    }
}

// This is the four-byte counterpart of ConvertToBgr: a Bgru source is copied and Rgbu is refused.
Error ImageConverter::ConvertToBgru(const Image& source, Image& destination) {
    switch (source.GetPixelFormat()) {
        case PixelFormat::Mono8:
            return Mono8ToBgru(source, destination);
        case PixelFormat::Mono12:
            return Unpack12Bit(source, destination, PixelFormat::Bgru);
        case PixelFormat::Mono16:
            return Mono16ToBgru(source, destination);
        case PixelFormat::Raw8:
            return Raw8ToBgru(source, destination);
        case PixelFormat::Raw12:
            return Raw12ToColor(source, destination, PixelFormat::Bgru);
        case PixelFormat::Raw16:
            return Raw16ToBgru(source, destination);
        case PixelFormat::Yuv411:
            return Yuv411ToBgru(source, destination);
        case PixelFormat::Yuv422:
            return Yuv422ToColor(source, destination, PixelFormat::Bgru);
        case PixelFormat::Yuv444:
            return Yuv444ToColor(source, destination, PixelFormat::Bgru);
        case PixelFormat::Rgb8:
            return RgbToBgru(source, destination);
        case PixelFormat::Bgr:
            return BgrToBgru(source, destination);
        case PixelFormat::Bgru:
            return CopyPixels(source, destination);
        default:
            return Refused();
    }
}

// Bayer data in R, G, B order: the BGR path on a copy whose tile has red and blue exchanged
// writes red where it would write blue.
Error ImageConverter::ConvertExchangedTile(const Image& source, Image& destination,
                                           bool fourBytes) {
    // The copy carries the source's pixels, and only its tile pattern is changed below, so the
    // source itself keeps its tile.
    Image exchanged(source);
    uint32_t rows = 0, cols = 0, stride = 0;
    PixelFormat format;
    BayerTilePattern tile;
    source.GetDimensions(&rows, &cols, &stride, &format, &tile);
    exchanged.SetDimensions(rows, cols, stride, format, ExchangedTile(tile));
    // This goes through the full dispatcher, so every demosaic method and every sample width gets
    // the exchanged tile.
    return fourBytes ? ConvertToBgru(exchanged, destination) : ConvertToBgr(exchanged, destination);
}

Error ImageConverter::ConvertToRgb(const Image& source, Image& destination) {
    const PixelFormat format = source.GetPixelFormat();
    // Bayer sources take the exchanged tile, which makes the BGR demosaic put red in the first
    // byte.
    if (IsBayer(format)) {
        return ConvertExchangedTile(source, destination, false);
    }
    // In grey every channel holds the same value, so the BGR result is already R, G, B; only the
    // error is wrapped again.
    if (IsGrey(format)) {
        Error error = ConvertToBgr(source, destination);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::ConversionFailed, error, "Conversion to BGR failed.");
        }
        return ErrorOk();
    }
    switch (format) {
        // These YUV converters take the output format and write R, G, B themselves.
        case PixelFormat::Yuv422:
            return Yuv422ToColor(source, destination, PixelFormat::Rgb8);
        case PixelFormat::Yuv444:
            return Yuv444ToColor(source, destination, PixelFormat::Rgb8);
        case PixelFormat::Rgb8:
            return CopyPixels(source, destination);
        case PixelFormat::Yuv411:
        // These sources are turned into B, G, R, and then bytes 0 and 2 of each destination pixel
        // are exchanged in place.
        case PixelFormat::Bgr:
        case PixelFormat::Bgru: {
            Error error = ConvertToBgr(source, destination);
            if (error != ErrorType::Ok) {
                return KX2_ERROR_CAUSE(ErrorType::ConversionFailed, error,
                                       "Conversion to BGR failed.");
            }
            const prim::Status status = prim::SwapRB8uC3InPlace(
                destination.GetData(), static_cast<int>(destination.GetStride()),
                static_cast<int>(destination.GetCols()), static_cast<int>(destination.GetRows()));
            // The primitive's status goes into the error text in hex.
            if (status != prim::kOk) {
                return KX2_ERROR(ErrorType::ImageLibraryFailure,
                                 "Failed on IPP swap channels call. Status: 0x%x.",
                                 static_cast<unsigned>(status));
            }
            return ErrorOk();
        }
        default:
            return Refused();
    }
}

// Follows ConvertToRgb for four-byte output, but the fourth byte is made opaque after the channel
// swap.
Error ImageConverter::ConvertToRgbu(const Image& source, Image& destination) {
    const PixelFormat format = source.GetPixelFormat();
    if (IsBayer(format)) {
        return ConvertExchangedTile(source, destination, true);
    }
    if (IsGrey(format)) {
        Error error = ConvertToBgru(source, destination);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::ConversionFailed, error,
                                   "Conversion to BGRU failed.");
        }
        return ErrorOk();
    }
    switch (format) {
        // Only Yuv444 writes the R-first four-byte order directly; Yuv422 here takes the
        // BGRU-then-swap route.
        case PixelFormat::Yuv444:
            return Yuv444ToColor(source, destination, PixelFormat::Rgbu);
        case PixelFormat::Rgb8:
            // The three-to-four widening is applied to the R, G, B input as it stands, which
            // leaves R, G, B in the first three bytes with no swap.
            return BgrToBgru(source, destination);
        case PixelFormat::Rgbu:
            return CopyPixels(source, destination);
        case PixelFormat::Yuv411:
        case PixelFormat::Yuv422:
        case PixelFormat::Bgr:
        case PixelFormat::Bgru: {
            Error error = ConvertToBgru(source, destination);
            if (error != ErrorType::Ok) {
                return KX2_ERROR_CAUSE(ErrorType::ConversionFailed, error,
                                       "Conversion to BGRU failed.");
            }
            const prim::Status status = prim::SwapRB8uC4InPlace(
                destination.GetData(), static_cast<int>(destination.GetStride()),
                static_cast<int>(destination.GetCols()), static_cast<int>(destination.GetRows()));
            if (status != prim::kOk) {
                return KX2_ERROR(ErrorType::ImageLibraryFailure,
                                 "Failed on IPP swap channels call. Status: 0x%x.",
                                 static_cast<unsigned>(status));
            }
            // The fourth bytes are made opaque last, once the swap has rearranged every pixel.
            return SetAlphaOpaque(destination);
        }
        default:
            return Refused();
    }
}

Error ImageConverter::ConvertToMono8(const Image& source, Image& destination) {
    if (source.GetPixelFormat() == PixelFormat::Mono8) {
        return CopyPixels(source, destination);
    }
    const PixelFormat format = source.GetPixelFormat();
    // The last two arguments give the bytes per pixel (4 for Bgru, otherwise 3) and whether blue
    // comes first, which is true for Bgr and Bgru.
    if (format == PixelFormat::Rgb8 || format == PixelFormat::Bgr || format == PixelFormat::Bgru) {
        // Weighting the colour bytes where they lie gives the bytes the R, G, B temporary
        // would, without making it.
        const prim::Status status = prim::ColorToGray8u(
            source.GetData(), static_cast<int>(source.GetStride()), destination.GetData(),
            static_cast<int>(destination.GetStride()), static_cast<int>(destination.GetCols()),
            static_cast<int>(destination.GetRows()), format == PixelFormat::Bgru ? 4 : 3,
            format != PixelFormat::Rgb8);
        if (status != prim::kOk) {
            return KX2_ERROR(ErrorType::ImageLibraryFailure,
                             "Failed on IPP RGBToGray call. Status: 0x%x.",
                             static_cast<unsigned>(status));
        }
        return ErrorOk();
    }
    // Any other source goes through the full Convert to an R, G, B temporary. A format with no
    // Rgb8 path fails there, and that error is returned unchanged.
    Image temporary;
    Error error = Convert(&source, PixelFormat::Rgb8, &temporary);
    if (error != ErrorType::Ok) {
        return error;
    }
    // The temporary has the destination's rows and columns, so the two images line up row for row.
    const prim::Status status = prim::RgbToGray8uC3C1(
        temporary.GetData(), static_cast<int>(temporary.GetStride()), destination.GetData(),
        static_cast<int>(destination.GetStride()), static_cast<int>(destination.GetCols()),
        static_cast<int>(destination.GetRows()));
    if (status != prim::kOk) {
        return KX2_ERROR(ErrorType::ImageLibraryFailure,
                         "Failed on IPP RGBToGray call. Status: 0x%x.",
                         static_cast<unsigned>(status));
    }
    return ErrorOk();
}

}  // namespace Korvex2
