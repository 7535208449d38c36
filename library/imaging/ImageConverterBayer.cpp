// Colour processing of Bayer images for the converter: the method an image carries chooses the
// demosaicing kernel or the primitives' own demosaic; 12-bit data is unpacked to 8 bits first.
#include <cstring>

#include "library/imaging/DemosaicKernels.h"
#include "library/imaging/ImageConverter.h"
#include "library/imaging/ImagePrimitives.h"
#include "library/imaging/VariableGradients.h"

namespace Korvex2 {

static const char* const kErrorModule = "ImageConverter";

namespace {

Error ColourProcessingFailed() {
    return KX2_ERROR(ErrorType::Failed, "The color processing encountered an error.");
}

Error MethodNotRecognised() {
    return KX2_ERROR(ErrorType::InvalidParameter,
                     "The selected color processing method was not recognized.");
}

Error TileNotRecognised() {
    return KX2_ERROR(ErrorType::InvalidParameter, "The bayer tile pattern was not recognized.");
}

// The method an image asks for, with the process-wide default in place of 0.
ColorProcessingMethod EffectiveMethod(const Image& image) {
    const ColorProcessingMethod method = image.GetColorProcessing();
    // Default defers to the process-wide setting, which is read on every call, so changing it
    // affects later conversions.
    return method == ColorProcessingMethod::Default ? Image::GetDefaultColorProcessing() : method;
}

// Tile index 0..3 for a colour tile, -1 for None, -2 for an unknown value.
int TileIndex(BayerTilePattern tile) {
    // Values 1 to 4 map to indices 0 to 3 (3 gives 2); the kernels and the grid arithmetic take
    // this index.
    const auto value = static_cast<uint32_t>(tile);
    if (value == 0) return -1;
    if (value > 4) return -2;
    return static_cast<int>(value) - 1;
}

using Kernel = int (*)(const uint8_t*, int, int, uint8_t*, int);

// These adapters give the variable-gradients entries the common Kernel signature; the 16-bit entry
// takes the output byte count as an extra argument.
int Vng16ToBgr(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicVariableGradientsHighBytes(s, r, c, d, t, 3);
}
int Vng16ToBgru(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicVariableGradientsHighBytes(s, r, c, d, t, 4);
}
int Vng8ToBgr(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicVariableGradientsToBgr8(s, r, c, d, t);
}
int Vng8ToBgru(const uint8_t* s, int r, int c, uint8_t* d, int t) {
    return DemosaicVariableGradientsToBgru8(s, r, c, d, t);
}

// Kernel entry by method (2 to 5), sample width and output width.
Kernel KernelFor(ColorProcessingMethod method, bool sixteenBit, bool fourBytes) {
    // A method outside the four kernel methods yields nullptr, which the callers report as not
    // recognised.
    switch (method) {
        case ColorProcessingMethod::BlockReplicate:
            return sixteenBit ? (fourBytes ? DemosaicBlockToBgru16 : DemosaicBlockToBgr16)
                              : (fourBytes ? DemosaicBlockToBgru8 : DemosaicBlockToBgr8);
        case ColorProcessingMethod::EdgeAwareGreen:
            return sixteenBit ? (fourBytes ? DemosaicEdgeAwareToBgru16 : DemosaicEdgeAwareToBgr16)
                              : (fourBytes ? DemosaicEdgeAwareToBgru8 : DemosaicEdgeAwareToBgr8);
        case ColorProcessingMethod::GradientCorrectedLinear:
            return sixteenBit
                       ? (fourBytes ? DemosaicGradientLinearToBgru16
                                    : DemosaicGradientLinearToBgr16)
                       : (fourBytes ? DemosaicGradientLinearToBgru8 : DemosaicGradientLinearToBgr8);
        case ColorProcessingMethod::VariableGradients:
            return sixteenBit ? (fourBytes ? Vng16ToBgru : Vng16ToBgr)
                              : (fourBytes ? Vng8ToBgru : Vng8ToBgr);
        default:
            return nullptr;
    }
}

}  // namespace

Error ImageConverter::Raw8ToBgr(const Image& source, Image& destination) {
    return RawToBgr(source, destination, false);
}

Error ImageConverter::Raw16ToBgr(const Image& source, Image& destination) {
    return RawToBgr(source, destination, true);
}

Error ImageConverter::Raw8ToBgru(const Image& source, Image& destination) {
    return RawToBgru(source, destination, false);
}

Error ImageConverter::Raw16ToBgru(const Image& source, Image& destination) {
    return RawToBgru(source, destination, true);
}

Error ImageConverter::RawToBgr(const Image& source, Image& destination, bool sixteenBit) {
    const ColorProcessingMethod method = EffectiveMethod(source);
    const int tile = TileIndex(source.GetBayerTilePattern());
    // A Bayer format with no tile is treated as grey and replicated into three bytes.
    if (tile == -1) {
        return sixteenBit ? Mono16ToBgr(source, destination) : Mono8ToBgr(source, destination);
    }
    if (tile == -2) {
        return TileNotRecognised();
    }
    const int rows = static_cast<int>(source.GetRows());
    const int cols = static_cast<int>(source.GetCols());
    // NoDemosaic gives the same grey output as a missing tile.
    if (method == ColorProcessingMethod::NoDemosaic) {
        return sixteenBit ? Mono16ToBgr(source, destination) : Mono8ToBgr(source, destination);
    }
    if (method == ColorProcessingMethod::IppDemosaic) {
        // The primitive writes R, G, B for its grid; the grid with red and blue exchanged
        // gives B, G, R for the true tile.
        const int grid = 3 - tile;
        if (sixteenBit) {
            // 16-bit data needs the shared scratch image, so it takes the locked path.
            return PrimitiveDemosaic16(source, destination, grid);
        }
        const prim::Status status = prim::CfaToRgb8u(
            source.GetData(), static_cast<int>(source.GetStride()), destination.GetData(),
            static_cast<int>(destination.GetStride()), cols, rows, grid);
        return status == prim::kOk ? ErrorOk() : ColourProcessingFailed();
    }
    // Every other method is a kernel that takes the tile index; a nonzero return means failure.
    const Kernel kernel = KernelFor(method, sixteenBit, false);
    if (kernel == nullptr) {
        return MethodNotRecognised();
    }
    if (kernel(source.GetData(), rows, cols, destination.GetData(), tile) != 0) {
        return ColourProcessingFailed();
    }
    return ErrorOk();
}

Error ImageConverter::PrimitiveDemosaic16(const Image& source, Image& destination, int grid) {
    const int rows = static_cast<int>(source.GetRows());
    const int cols = static_cast<int>(source.GetCols());
    const uint64_t pixels64 = static_cast<uint64_t>(source.GetRows()) * source.GetCols();
    // An empty image, or one past 2^31 - 1 pixels, is refused before the lock, which keeps the
    // count within 32 bits.
    if (pixels64 == 0 || pixels64 > 0x7FFFFFFF) {
        return ColourProcessingFailed();
    }
    const auto pixels = static_cast<uint32_t>(pixels64);
    // The lock is held through the primitive call below, because the scratch image is in use until
    // that call returns.
    std::lock_guard<std::mutex> lock(scratchMutex_);
    // The scratch image only grows: it is replaced when it holds fewer pixels than this image. A
    // 1920 by 1080 image (2,073,600 pixels) allocated once also serves a later 640 by 480 image.
    if (tempBuffer_ == nullptr || tempCapacity_ < pixels) {
        if (tempBuffer_ != nullptr) {
            // The old image is freed and the fields reset first, so a failed allocation below
            // leaves them empty rather than stale.
            prim::FreeImage(tempBuffer_);
            tempBuffer_ = nullptr;
            tempCapacity_ = 0;
            tempStep_ = 0;
        }
        int step = 0;
        tempBuffer_ = prim::AllocImage16uC3(cols, rows, &step);
        if (tempBuffer_ == nullptr) {
            return ColourProcessingFailed();
        }
        tempStep_ = step;
        tempCapacity_ = pixels;
    }
    // A row at a time, scaled to 8 bits while still in the cache (the scratch image's first row
    // is the row's working space), rather than the whole 16-bit image written and read back.
    const prim::Status status = prim::CfaToRgb16uTo8u(
        reinterpret_cast<const uint16_t*>(source.GetData()), static_cast<int>(source.GetStride()),
        tempBuffer_, destination.GetData(), static_cast<int>(destination.GetStride()), cols, rows,
        grid);
    return status == prim::kOk ? ErrorOk() : ColourProcessingFailed();
}

Error ImageConverter::RawToBgru(const Image& source, Image& destination, bool sixteenBit) {
    const ColorProcessingMethod method = EffectiveMethod(source);
    const int tile = TileIndex(source.GetBayerTilePattern());
    if (tile == -1) {
        return sixteenBit ? Mono16ToBgru(source, destination) : Mono8ToBgru(source, destination);
    }
    if (tile == -2) {
        return TileNotRecognised();
    }
    if (method == ColorProcessingMethod::NoDemosaic) {
        return sixteenBit ? Mono16ToBgru(source, destination) : Mono8ToBgru(source, destination);
    }
    // The 8-bit primitive demosaic writes four-byte pixels directly, using the same exchanged grid
    // 3 - tile that RawToBgr uses.
    if (method == ColorProcessingMethod::IppDemosaic && !sixteenBit) {
        // The bytes of the B, G, R demosaic followed by the opaque four-byte copy, in one pass.
        const prim::Status status = prim::CfaToRgb8uChannels(
            source.GetData(), static_cast<int>(source.GetStride()), destination.GetData(),
            static_cast<int>(destination.GetStride()), static_cast<int>(source.GetCols()),
            static_cast<int>(source.GetRows()), 3 - tile, 4);
        if (status != prim::kOk) {
            return KX2_ERROR(ErrorType::ConversionFailed,
                             "Failed to internally convert to temporary image.");
        }
        return ErrorOk();
    }
    // This is reached only for 16-bit data. It is demosaiced to B, G, R through Convert, which
    // sizes the temporary, and then widened to four bytes.
    if (method == ColorProcessingMethod::IppDemosaic) {
        // The B, G, R temporary is kept per thread, so a stream of frames allocates it once.
        static thread_local Image temporary;
        // thread_local gives each thread its own temporary, which lives until the thread ends; the
        // only shared state on this path is the scratch image PrimitiveDemosaic16 locks.
        if (Convert(&source, PixelFormat::Bgr, &temporary) != ErrorType::Ok) {
            return KX2_ERROR(ErrorType::ConversionFailed,
                             "Failed to internally convert to temporary image.");
        }
        const Error second = sixteenBit ? BgrToBgru(temporary, destination)
                                        : Convert(&temporary, PixelFormat::Bgru, &destination);
        // Either failure is reported as a single ConversionFailed, without the inner error.
        if (second != ErrorType::Ok) {
            return KX2_ERROR(ErrorType::ConversionFailed,
                             "Failed to internally convert to temporary image.");
        }
        return ErrorOk();  // the B, G, R to B, G, R, 255 step made the fourth bytes opaque
    }
    // The kernels' four-byte forms that also write the opaque fourth byte: the same bytes as the
    // Bgru kernel followed by SetAlphaOpaque, in one pass over the destination.
    const uint8_t* src = source.GetData();
    // The opaque entries take the sample width as a byte count instead of having separate 8- and
    // 16-bit entries.
    const int bytesPerSample = sixteenBit ? 2 : 1;
    const int rows = static_cast<int>(source.GetRows());
    const int cols = static_cast<int>(source.GetCols());
    uint8_t* dst = destination.GetData();
    int result = 0;
    switch (method) {
        case ColorProcessingMethod::BlockReplicate:
            result = demosaic::DemosaicToBgruOpaque(demosaic::OpaqueMethod::Block, src,
                                                    bytesPerSample, rows, cols, dst, tile);
            break;
        case ColorProcessingMethod::EdgeAwareGreen:
            result = demosaic::DemosaicToBgruOpaque(demosaic::OpaqueMethod::EdgeAware, src,
                                                    bytesPerSample, rows, cols, dst, tile);
            break;
        case ColorProcessingMethod::GradientCorrectedLinear:
            result = demosaic::DemosaicToBgruOpaque(demosaic::OpaqueMethod::GradientLinear, src,
                                                    bytesPerSample, rows, cols, dst, tile);
            break;
        case ColorProcessingMethod::VariableGradients:
            result = DemosaicVariableGradientsToBgruOpaque(src, bytesPerSample, source.GetRows(),
                                                           source.GetCols(), dst, tile);
            break;
        default:
            return MethodNotRecognised();
    }
    // Every entry returns 0 on success.
    return result == 0 ? ErrorOk() : ColourProcessingFailed();
}

Error ImageConverter::Raw12ToColor(const Image& source, Image& destination,
                                   PixelFormat outputFormat) {
    // 12-bit Bayer is reduced to one byte per pixel and then demosaiced by the 8-bit paths. Only
    // Bgru selects four-byte output; any other format gets B, G, R.
    uint32_t rows = 0, cols = 0;
    BayerTilePattern tile;
    source.GetDimensions(&rows, &cols, nullptr, nullptr, &tile);
    // The temporary carries method 0, so 12-bit data always takes the process-wide default.
    Image temporary;
    // The stride equals cols, giving one byte per pixel with no padding, which matches the packed
    // writes of Unpack12Bit.
    Error error = temporary.SetDimensions(rows, cols, cols, PixelFormat::Raw8, tile);
    if (error != ErrorType::Ok) {
        return error;
    }
    Unpack12Bit(source, temporary, PixelFormat::Raw8);
    return outputFormat == PixelFormat::Bgru ? Raw8ToBgru(temporary, destination)
                                             : Raw8ToBgr(temporary, destination);
}

Error ImageConverter::Unpack12Bit(const Image& source, Image& destination,
                                  PixelFormat outputFormat) {
    const uint8_t* s = source.GetData();
    uint8_t* d = destination.GetData();
    // The pixels are walked as one run in memory order, so the source is taken as packed with no
    // row padding, every two pixels in three bytes.
    const uint64_t n = static_cast<uint64_t>(source.GetRows()) * source.GetCols();
    const uint64_t pairs = n / 2;
    const bool single = (n & 1) != 0;  // a last pixel alone: only its own first byte exists
    if (outputFormat == PixelFormat::Raw8) {
        for (uint64_t k = 0; k < pairs; ++k) {
            // Bytes 0 and 2 of each three-byte group give the two pixels' 8-bit values, and byte 1
            // is skipped.
            d[2 * k] = s[3 * k];
            d[2 * k + 1] = s[3 * k + 2];
        }
        // With an odd count such as 5 pixels, pairs is 2 and the last pixel is copied from s[6]
        // into d[4].
        if (single) d[2 * pairs] = s[3 * pairs];
    } else if (outputFormat == PixelFormat::Bgr || outputFormat == PixelFormat::Rgb8) {
        for (uint64_t k = 0; k < pairs; ++k) {
            const uint8_t a = s[3 * k];
            const uint8_t b = s[3 * k + 2];
            // Each grey value is repeated into all three colour bytes, so each pair takes six
            // output bytes.
            std::memset(d + 6 * k, a, 3);
            std::memset(d + 6 * k + 3, b, 3);
        }
        if (single) std::memset(d + 6 * pairs, s[3 * pairs], 3);
    } else {
        for (uint64_t k = 0; k < pairs; ++k) {
            const uint8_t a = s[3 * k];
            const uint8_t b = s[3 * k + 2];
            // Each pair takes eight output bytes; bytes 3 and 7 are skipped here and set by
            // SetAlphaOpaque afterwards.
            std::memset(d + 8 * k, a, 3);
            std::memset(d + 8 * k + 4, b, 3);
        }
        if (single) std::memset(d + 8 * pairs, s[3 * pairs], 3);
        SetAlphaOpaque(destination);
    }
    return ErrorOk();
}

}  // namespace Korvex2
