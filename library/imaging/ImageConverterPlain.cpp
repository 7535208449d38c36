// Plain pixel conversions of the converter: grey, YUV, RGB and BGR sources, the same-layout copy
// and the opaque fourth byte of four-byte outputs.
#include <memory>
#include <vector>

#include "library/imaging/ImageConverter.h"
#include "library/imaging/ImagePrimitives.h"

namespace Korvex2 {

static const char* const kErrorModule = "ImageConverter";

namespace {

// The source geometry in the int form every prim call takes; step is the byte distance between row
// starts, which exceeds width times the pixel size when rows are padded.
struct View {
    const uint8_t* data;
    int step;
    int width;
    int height;
};

// Narrows the image's unsigned stride, column and row counts to int and takes its data pointer as
// is. Every conversion below reads the source only through this view, while the destination's
// stride is read directly.
View SourceView(const Image& image) {
    return {image.GetData(), static_cast<int>(image.GetStride()), static_cast<int>(image.GetCols()),
            static_cast<int>(image.GetRows())};
}

// Turns a primitive status that is not kOk into an ImageLibraryFailure whose message names the
// operation and shows the status in hexadecimal. Mono16ToColour also uses it to report its own
// size check.
Error PrimitiveFailed(const char* what, prim::Status status) {
    return KX2_ERROR(ErrorType::ImageLibraryFailure, "Failed on IPP %s call. Status: 0x%x.", what,
                     static_cast<unsigned>(status));
}

// Deleter that lets a unique_ptr release memory from prim's allocators, which free with std::free
// to match their aligned_alloc.
struct PrimitiveImageFree {
    void operator()(uint8_t* p) const { prim::FreeImage(p); }
};
using PrimitiveImage = std::unique_ptr<uint8_t, PrimitiveImageFree>;

}  // namespace

// Writes 255 into byte 3 of every four-byte pixel over the destination's full column and row
// count, leaving bytes 0 to 2 alone. Conversions whose primitive writes grey into all four bytes
// run this last. A stride below four times the column count comes back as a failed set.
Error ImageConverter::SetAlphaOpaque(Image& destination) {
    const prim::Status status = prim::SetFourthByte8uC4(
        255, destination.GetData(), static_cast<int>(destination.GetStride()),
        static_cast<int>(destination.GetCols()), static_cast<int>(destination.GetRows()));
    if (status != prim::kOk) {
        return PrimitiveFailed("set", status);
    }
    return ErrorOk();
}

// Each grey byte goes to all three output bytes, so the result is the same for BGR and RGB output.
// The destination is filled over the source's width and height, so it must hold at least that many
// rows of three-byte pixels.
Error ImageConverter::Mono8ToBgr(const Image& source, Image& destination) {
    const View s = SourceView(source);
    const prim::Status status =
        prim::Dup8uC1C3(s.data, s.step, destination.GetData(),
                        static_cast<int>(destination.GetStride()), s.width, s.height);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("dup", status);
}

// 16-bit grey goes row by row through an 8-bit row, so no frame-sized temporary is made (and
// concurrent conversions do not contend for the allocator).
Error ImageConverter::Mono16ToBgr(const Image& source, Image& destination) {
    return Mono16ToColour(source, destination, false);
}

// Both branches round each sample as (v + 128) >> 8 and saturate at 255: 4660 becomes 18, and
// 65535 would become 256 and is held at 255. Three-byte output takes one primitive call. Four-byte
// output works a row at a time through one width-sized buffer and finishes with the opaque fourth
// byte.
Error ImageConverter::Mono16ToColour(const Image& source, Image& destination, bool fourBytes) {
    const View s = SourceView(source);
    // Rejected before the buffer below is sized from the width. It is reported as a size status
    // from the reduce step, in the same form as the primitive's own errors.
    if (s.width <= 0 || s.height <= 0) {
        return PrimitiveFailed("reduce", prim::kSizeError);
    }
    const int dstStep = static_cast<int>(destination.GetStride());
    if (!fourBytes) {
        // Reduced and tripled in one pass.
        const prim::Status status =
            prim::ReduceBits16u8uC1C3(reinterpret_cast<const uint16_t*>(s.data), s.step,
                                      destination.GetData(), dstStep, s.width, s.height);
        return status == prim::kOk ? ErrorOk() : PrimitiveFailed("reduce", status);
    }
    // One grey row, reused for every row of the image and freed on return, including the early
    // error returns.
    std::vector<uint8_t> grey(static_cast<size_t>(s.width));
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = s.data + static_cast<size_t>(y) * s.step;
        uint8_t* out = destination.GetData() + static_cast<size_t>(y) * dstStep;
        // Height 1 makes the primitive treat this as a single row. Its source step only has to be
        // at least twice the width, so the image's own stride is passed; width is the step of the
        // packed grey row.
        prim::Status status = prim::ReduceBits16u8uC1(reinterpret_cast<const uint16_t*>(row),
                                                      s.step, grey.data(), s.width, s.width, 1);
        if (status != prim::kOk) {
            return PrimitiveFailed("reduce", status);
        }
        // Copies each grey byte into all four bytes of its pixel; byte 3 stays grey until the pass
        // below.
        status = prim::Copy8uC1P4C4(grey.data(), s.width, out, dstStep, s.width, 1);
        if (status != prim::kOk) {
            return PrimitiveFailed("copy", status);
        }
    }
    // Runs only after every row is written, so byte 3 of the whole image is set in one pass; a
    // failure in any row returns before it.
    return SetAlphaOpaque(destination);
}

// Grey is first replicated into all four bytes, then byte 3 is overwritten with 255. If the copy
// fails, the alpha pass is skipped.
Error ImageConverter::Mono8ToBgru(const Image& source, Image& destination) {
    const View s = SourceView(source);
    const prim::Status status =
        prim::Copy8uC1P4C4(s.data, s.step, destination.GetData(),
                           static_cast<int>(destination.GetStride()), s.width, s.height);
    if (status != prim::kOk) {
        return PrimitiveFailed("copy", status);
    }
    return SetAlphaOpaque(destination);
}

// Shares Mono16ToColour with the three-byte case; true selects the row-by-row path that ends in
// the alpha pass.
Error ImageConverter::Mono16ToBgru(const Image& source, Image& destination) {
    return Mono16ToColour(source, destination, true);
}

// YUV 4:1:1 rows are read unpadded (1.5 bytes per pixel); the source stride is not used.
Error ImageConverter::Yuv411ToBgr(const Image& source, Image& destination) {
    const View s = SourceView(source);
    // The step is the packed 4:1:1 row length: a 640-pixel row is 640 / 4 * 6 = 960 bytes. Order 0
    // writes B, G, R, and with three channels the alpha argument is unused. The primitive refuses
    // widths that are not a multiple of four with a size error.
    const prim::Status status = prim::Yuv411ToColor8u(
        s.data, s.width / 4 * 6, destination.GetData(), static_cast<int>(destination.GetStride()),
        s.width, s.height, 0, 3, 0);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("conversion", status);
}

Error ImageConverter::Yuv411ToBgru(const Image& source, Image& destination) {
    // Same step rule and the same B, G, R order as Yuv411ToBgr. Channels 4 makes the primitive
    // write four-byte pixels.
    const View s = SourceView(source);
    // The fourth byte is written opaque in the same pass.
    const prim::Status status = prim::Yuv411ToColor8u(
        s.data, s.width / 4 * 6, destination.GetData(), static_cast<int>(destination.GetStride()),
        s.width, s.height, 0, 4, 255);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("conversion", status);
}

// Only Rgb8 selects R-first order, and only Bgru selects four bytes; any other output format gets
// three bytes in B, G, R order. The source is packed 4:2:2 read through its own stride, and the
// primitive rejects odd widths.
Error ImageConverter::Yuv422ToColor(const Image& source, Image& destination,
                                    PixelFormat outputFormat) {
    const View s = SourceView(source);
    const int order = outputFormat == PixelFormat::Rgb8 ? 1 : 0;
    const int channels = outputFormat == PixelFormat::Bgru ? 4 : 3;
    const prim::Status status = prim::Yuv422ToColor8u(s.data, s.step, destination.GetData(),
                                                      static_cast<int>(destination.GetStride()),
                                                      s.width, s.height, order, channels, 255);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("conversion", status);
}

// Rgb8 and Rgbu put R first; Bgru and Rgbu give four bytes with byte 3 at 255. Bgr, or any other
// format, gets three bytes B, G, R. The source holds three bytes per pixel, with no width
// restriction.
Error ImageConverter::Yuv444ToColor(const Image& source, Image& destination,
                                    PixelFormat outputFormat) {
    const View s = SourceView(source);
    const int order =
        (outputFormat == PixelFormat::Rgb8 || outputFormat == PixelFormat::Rgbu) ? 1 : 0;
    const int channels =
        (outputFormat == PixelFormat::Bgru || outputFormat == PixelFormat::Rgbu) ? 4 : 3;
    const prim::Status status = prim::Yuv444ToColor8u(s.data, s.step, destination.GetData(),
                                                      static_cast<int>(destination.GetStride()),
                                                      s.width, s.height, order, channels, 255);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("conversion", status);
}

// Exchanges bytes 0 and 2 of each three-byte pixel, so the same call also turns BGR into RGB.
Error ImageConverter::RgbToBgr(const Image& source, Image& destination) {
    const View s = SourceView(source);
    const prim::Status status =
        prim::SwapRB8uC3(s.data, s.step, destination.GetData(),
                         static_cast<int>(destination.GetStride()), s.width, s.height);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("swap channels", status);
}

// One pass that gives the bytes of the channel swap, the three-into-four copy and the opaque
// fourth byte.
Error ImageConverter::RgbToBgru(const Image& source, Image& destination) {
    const View s = SourceView(source);
    // swapOuter true puts source byte 2 first: RGB (10, 20, 30) is written as (30, 20, 10, 255).
    const prim::Status status =
        prim::Copy8uC3C4Opaque(s.data, s.step, destination.GetData(),
                               static_cast<int>(destination.GetStride()), s.width, s.height, true);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("copy", status);
}

Error ImageConverter::BgrToBgru(const Image& source, Image& destination) {
    const View s = SourceView(source);
    // swapOuter false keeps the byte order: BGR (10, 20, 30) becomes (10, 20, 30, 255).
    const prim::Status status =
        prim::Copy8uC3C4Opaque(s.data, s.step, destination.GetData(),
                               static_cast<int>(destination.GetStride()), s.width, s.height, false);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("copy", status);
}

// Drops byte 3 of each pixel and keeps the other three in their order, so an R-first source stays
// R-first.
Error ImageConverter::BgruToBgr(const Image& source, Image& destination) {
    const View s = SourceView(source);
    const prim::Status status =
        prim::Copy8uAC4C3(s.data, s.step, destination.GetData(),
                          static_cast<int>(destination.GetStride()), s.width, s.height);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("copy", status);
}

// A straight copy for when source and destination share a layout. The channel count comes only
// from the source format, one byte per channel, and the destination is taken to have the same
// geometry. A 640-wide Bgr image copies 1920 bytes per row: in one memcpy when both strides equal
// that, row by row otherwise.
Error ImageConverter::CopyPixels(const Image& source, Image& destination) {
    int channels = 0;
    switch (source.GetPixelFormat()) {
        case PixelFormat::Mono8:
        case PixelFormat::Raw8:
            channels = 1;
            break;
        case PixelFormat::Rgb8:
        case PixelFormat::Bgr:
            channels = 3;
            break;
        case PixelFormat::Rgbu:
        case PixelFormat::Bgru:
            channels = 4;
            break;
        // 16-bit and packed YUV formats, among others, land here and are refused before any byte
        // is touched.
        default:
            return KX2_ERROR(ErrorType::InvalidParameter,
                             "The input pixel format is not supported for conversion to the "
                             "desired output format.");
    }
    const View s = SourceView(source);
    const prim::Status status =
        prim::Copy8u(s.data, s.step, destination.GetData(),
                     static_cast<int>(destination.GetStride()), s.width, s.height, channels);
    return status == prim::kOk ? ErrorOk() : PrimitiveFailed("copy", status);
}

}  // namespace Korvex2
