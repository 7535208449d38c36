// The image filer: checks path, image and the pairing of pixel format and file format, copies
// the pixels bottom-up into an image-file-library bitmap and saves it.
#include "library/imaging/ImageFiler.h"

#include <FreeImage.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Korvex2 {

static const char* const kErrorModule = "ImageFiler";

namespace {

// Passed as the save flag when a PGM or PPM option asks for text output; zero means binary.
constexpr int kPnmAscii = 1;  // PNM_SAVE_ASCII
// OR'd into the JPEG flags above the quality value, which sits in the low bits.
constexpr int kJpegProgressive = 0x2000;
// OR'd into the PNG flags above the compression level.
constexpr int kPngInterlaced = 0x200;

// Image-file-library format numbers, by ImageFileFormat.
FREE_IMAGE_FORMAT LibraryFormat(ImageFileFormat format) {
    // Raw and FromExtension map to FIF_UNKNOWN, but neither reaches the save call. FromExtension
    // is resolved to a real format first, and Raw is written by WriteRawFile.
    switch (format) {
        case ImageFileFormat::Pgm:
            return FIF_PGM;
        case ImageFileFormat::Ppm:
            return FIF_PPM;
        case ImageFileFormat::Bmp:
            return FIF_BMP;
        case ImageFileFormat::Jpeg:
            return FIF_JPEG;
        case ImageFileFormat::Tiff:
            return FIF_TIFF;
        case ImageFileFormat::Png:
            return FIF_PNG;
        case ImageFileFormat::Jpeg2000:
            return FIF_JP2;
        default:
            return FIF_UNKNOWN;
    }
}

// Maps the TIFF option to the library's compression flag. Any value outside the listed enumerators
// gets -1, which SaveTiff reports as an invalid parameter.
int TiffFlag(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::None:
            return TIFF_NONE;
        case TiffCompression::PackBits:
            return TIFF_PACKBITS;
        case TiffCompression::Deflate:
            return TIFF_DEFLATE;
        case TiffCompression::AdobeDeflate:
            return TIFF_ADOBE_DEFLATE;
        case TiffCompression::CcittFax3:
            return TIFF_CCITTFAX3;
        case TiffCompression::CcittFax4:
            return TIFF_CCITTFAX4;
        case TiffCompression::Lzw:
            return TIFF_LZW;
        case TiffCompression::Jpeg:
            return TIFF_JPEG;
    }
    return -1;
}

// The bitmap SaveWithFlags allocates: 16-bit grey, 8-bit palette grey, or 24-bit or 32-bit colour.
// None means the pixel format cannot go to that file format.
enum class BitmapKind { None, Grey16, Grey8, Colour24, Colour32 };

// Encodes which pixel format may be written to which file format. 16-bit grey, the signed variant
// included, is kept at 16 bits and allowed only for PGM, TIFF, PNG and raw. 8-bit grey and
// three-byte colour each list their formats explicitly.
BitmapKind KindFor(PixelFormat pixel, ImageFileFormat file) {
    using F = ImageFileFormat;
    switch (pixel) {
        case PixelFormat::Mono16:
        case PixelFormat::Raw16:
        case PixelFormat::SignedMono16:
            return (file == F::Pgm || file == F::Tiff || file == F::Png || file == F::Raw)
                       ? BitmapKind::Grey16
                       : BitmapKind::None;
        case PixelFormat::Mono8:
        case PixelFormat::Raw8:
            return (file == F::Pgm || file == F::Bmp || file == F::Jpeg || file == F::Tiff ||
                    file == F::Png || file == F::Raw)
                       ? BitmapKind::Grey8
                       : BitmapKind::None;
        case PixelFormat::Rgb8:
        case PixelFormat::Bgr:
            return (file == F::Ppm || file == F::Bmp || file == F::Jpeg || file == F::Tiff ||
                    file == F::Png || file == F::Raw)
                       ? BitmapKind::Colour24
                       : BitmapKind::None;
        case PixelFormat::Rgbu:
        case PixelFormat::Bgru:
            // Four-byte pixels go to PPM and JPEG as 24-bit bitmaps, dropping byte 3, since those
            // formats carry no fourth channel. BMP, TIFF, PNG and raw keep all four bytes.
            if (file == F::Ppm || file == F::Jpeg) return BitmapKind::Colour24;
            return (file == F::Bmp || file == F::Tiff || file == F::Png || file == F::Raw)
                       ? BitmapKind::Colour32
                       : BitmapKind::None;
        default:
            return BitmapKind::None;
    }
}

// Lets the bitmap be held by a unique_ptr, so every return after allocation unloads it.
struct BitmapUnload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

}  // namespace

// Library start-up and shut-down are paired with the object's lifetime; copying is deleted so that
// one object makes exactly one of each call.
ImageFiler::ImageFiler() { FreeImage_Initialise(FALSE); }

ImageFiler::~ImageFiler() { FreeImage_DeInitialise(); }

// Flags 0 leave each format at the library's default options.
Error ImageFiler::SaveAs(const char* path, ImageFileFormat format, const Image* image) {
    return SaveWithFlags(path, format, image, 0);
}

Error ImageFiler::SavePgm(const char* path, const PgmOption* option, const Image* image) {
    // A null option, or one with binaryFile set, gives binary output; only an explicit text
    // request sets the ASCII flag.
    const int flags = (option != nullptr && !option->binaryFile) ? kPnmAscii : 0;
    return SaveWithFlags(path, ImageFileFormat::Pgm, image, flags);
}

Error ImageFiler::SavePpm(const char* path, const PpmOption* option, const Image* image) {
    const int flags = (option != nullptr && !option->binaryFile) ? kPnmAscii : 0;
    return SaveWithFlags(path, ImageFileFormat::Ppm, image, flags);
}

Error ImageFiler::SaveJpeg(const char* path, const JpegOption* option, const Image* image) {
    int flags = 0;
    if (option != nullptr) {
        // The quality is cast and OR'd in without a range check, and progressive adds its own bit.
        // With no option the flags stay 0, the library default.
        flags = static_cast<int>(option->quality) | (option->progressive ? kJpegProgressive : 0);
    }
    return SaveWithFlags(path, ImageFileFormat::Jpeg, image, flags);
}

Error ImageFiler::SaveJpeg2000(const char* path, const Jpeg2000Option* option, const Image* image) {
    // The quality alone is the flag value; a null option gives 0.
    const int flags = option != nullptr ? static_cast<int>(option->quality) : 0;
    return SaveWithFlags(path, ImageFileFormat::Jpeg2000, image, flags);
}

Error ImageFiler::SavePng(const char* path, const PngOption* option, const Image* image) {
    int flags = 0;
    if (option != nullptr) {
        // Levels above 9 are refused before any file work. With a valid level, interlacing adds
        // its bit.
        if (option->compressionLevel > 9) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Invalid compression level.");
        }
        flags =
            static_cast<int>(option->compressionLevel) | (option->interlaced ? kPngInterlaced : 0);
    }
    return SaveWithFlags(path, ImageFileFormat::Png, image, flags);
}

Error ImageFiler::SaveTiff(const char* path, const TiffOption* option, const Image* image) {
    int flags = 0;
    if (option != nullptr) {
        // A negative result means the compression value was not one TiffFlag knows.
        flags = TiffFlag(option->compression);
        if (flags < 0) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Unable to determine the file option.");
        }
    }
    return SaveWithFlags(path, ImageFileFormat::Tiff, image, flags);
}

// Compares the path's last four characters, and its last five where there are five, against each
// rule case-insensitively, and takes the first rule that matches. "shot.JPEG" fails ".jpg" on its
// last four, "JPEG", but matches ".jpeg" on its last five; "a.TIF" matches ".tif". A path of
// exactly four characters, such as ".png", is accepted.
Error ImageFiler::FormatFromPath(const char* path, ImageFileFormat* format) {
    if (path == nullptr || format == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "One of the parameters given was NULL.");
    }
    const size_t length = std::strlen(path);
    if (length < 4) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The path given was too short to hold a file extension.");
    }
    const char* last4 = path + length - 4;
    // Null for a four-character path, which makes the loop skip the five-character forms rather
    // than read before the string.
    const char* last5 = length >= 5 ? path + length - 5 : nullptr;
    struct Rule {
        const char* four;
        const char* five;
        ImageFileFormat format;
    };
    static const Rule kRules[] = {
        {".pgm", nullptr, ImageFileFormat::Pgm},      {".ppm", nullptr, ImageFileFormat::Ppm},
        {".bmp", nullptr, ImageFileFormat::Bmp},      {".jpg", ".jpeg", ImageFileFormat::Jpeg},
        {".tif", ".tiff", ImageFileFormat::Tiff},     {".png", nullptr, ImageFileFormat::Png},
        {".jp2", nullptr, ImageFileFormat::Jpeg2000}, {".raw", nullptr, ImageFileFormat::Raw},
    };
    for (const Rule& rule : kRules) {
        if (strcasecmp(last4, rule.four) == 0 ||
            (rule.five != nullptr && last5 != nullptr && strcasecmp(last5, rule.five) == 0)) {
            *format = rule.format;
            return ErrorOk();
        }
    }
    return KX2_ERROR(ErrorType::InvalidParameter,
                     "The given path has an unrecognizable file extension.");
}

// The checks run in a fixed order before any file is opened: null path and image, format
// resolution, the pixel/file pairing, then whether the data covers the geometry. Only then is the
// image written, either raw or through a library bitmap filled row by row and then saved.
Error ImageFiler::SaveWithFlags(const char* path, ImageFileFormat format, const Image* image,
                                int flags) {
    if (path == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The filename was NULL.");
    }
    if (image == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "The image pointer was NULL.");
    }
    if (format == ImageFileFormat::FromExtension) {
        // FromExtension is replaced by the format the path names, and the rest of the call uses
        // that. An unrecognised extension is wrapped as the cause of a new InvalidParameter error.
        Error error = FormatFromPath(path, &format);
        if (error != ErrorType::Ok) {
            return KX2_ERROR_CAUSE(ErrorType::InvalidParameter, error,
                                   "Unable to determine the file format from the given path.");
        }
    }
    uint32_t rows = 0, cols = 0, stride = 0;
    PixelFormat pixelFormat;
    image->GetDimensions(&rows, &cols, &stride, &pixelFormat);
    const uint8_t* data = image->GetData();
    // Decided before the data checks, so an unsupported pairing is reported as such even for an
    // image with no data.
    const BitmapKind kind = KindFor(pixelFormat, format);
    if (kind == BitmapKind::None) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The specified output format is not supported.");
    }
    // Every row is read whole: an image whose data is missing or shorter than its geometry has
    // nothing sound to write.
    const uint64_t rowBytes = (static_cast<uint64_t>(cols) * image->GetBitsPerPixel() + 7) / 8;
    // The last row needs only rowBytes, not a full stride. For 480 rows of 640 pixels at 24 bits
    // with a 1920-byte stride, that is 479 * 1920 + 1920 = 921600 bytes. The 64-bit arithmetic
    // keeps the product from wrapping, and an image with no rows skips the check.
    if (rows > 0 && (data == nullptr || stride < rowBytes ||
                     static_cast<uint64_t>(rows - 1) * stride + rowBytes > image->GetDataSize())) {
        return KX2_ERROR(ErrorType::InvalidParameter,
                         "The image holds less data than its dimensions need.");
    }
    // Raw writes ignore the flags. The pairing check above still applies, since Raw is in
    // KindFor's lists.
    if (format == ImageFileFormat::Raw) {
        return WriteRawFile(path, image);
    }
    const int width = static_cast<int>(cols);
    const int height = static_cast<int>(rows);
    std::unique_ptr<FIBITMAP, BitmapUnload> bitmap;
    switch (kind) {
        case BitmapKind::Grey16:
            // 16-bit grey needs the library's 16-bit unsigned type; the others are standard
            // bitmaps. The default branch is Colour32, as None has already returned.
            bitmap.reset(FreeImage_AllocateT(FIT_UINT16, width, height, 16, 0, 0, 0));
            break;
        case BitmapKind::Grey8:
            bitmap.reset(FreeImage_Allocate(width, height, 8, 0, 0, 0));
            break;
        case BitmapKind::Colour24:
            bitmap.reset(FreeImage_Allocate(width, height, 24, 0, 0, 0));
            break;
        default:
            bitmap.reset(FreeImage_Allocate(width, height, 32, 0, 0, 0));
            break;
    }
    // An allocation failure is reported as a save failure, with nothing written.
    if (!bitmap) {
        return KX2_ERROR(ErrorType::Failed, "The specified file format could not be saved.");
    }
    // An 8-bit bitmap is palette-indexed, so entry j is set to grey j; the stored bytes then show
    // as their own grey level.
    if (kind == BitmapKind::Grey8) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
        for (int j = 0; palette != nullptr && j < 256; ++j) {
            palette[j].rgbBlue = palette[j].rgbGreen = palette[j].rgbRed = static_cast<BYTE>(j);
        }
    }
    // Only the colour kinds read these: three-byte sources are Rgb8 and Bgr, four-byte ones Rgbu
    // and Bgru.
    const bool rgbOrder = pixelFormat == PixelFormat::Rgb8 || pixelFormat == PixelFormat::Rgbu;
    const int sourceBytes =
        (pixelFormat == PixelFormat::Rgbu || pixelFormat == PixelFormat::Bgru) ? 4 : 3;
    for (int i = 0; i < height; ++i) {
        const uint8_t* row = data + static_cast<size_t>(i) * stride;
        // Library bitmaps store their bottom row first, so source row 0 goes to scanline height -
        // 1 and the file comes out the right way up.
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), height - 1 - i);
        switch (kind) {
            case BitmapKind::Grey16:
                // 16-bit samples are copied as raw bytes, in the host's byte order.
                std::memcpy(line, row, static_cast<size_t>(width) * 2);
                break;
            case BitmapKind::Grey8:
                std::memcpy(line, row, static_cast<size_t>(width));
                break;
            case BitmapKind::Colour24:
            case BitmapKind::Colour32: {
                const int outBytes = kind == BitmapKind::Colour24 ? 3 : 4;
                for (int c = 0; c < width; ++c) {
                    const uint8_t* p = row + static_cast<size_t>(c) * sourceBytes;
                    BYTE* q = line + static_cast<size_t>(c) * outBytes;
                    // The bitmap bytes are filled blue first. An R-first source has bytes 0 and 2
                    // exchanged, so RGB (10, 20, 30) is stored as 30, 20, 10; BGR bytes are copied
                    // as they are.
                    q[0] = rgbOrder ? p[2] : p[0];
                    q[1] = p[1];
                    q[2] = rgbOrder ? p[0] : p[2];
                    // Byte 3 is copied only into 32-bit bitmaps; a four-byte source saved at 24
                    // bits loses it.
                    if (outBytes == 4) q[3] = p[3];
                }
                break;
            }
            default:
                break;
        }
    }
    // The flags built by the Save methods pass through unchanged. On failure the bitmap is still
    // unloaded by its holder.
    if (FreeImage_Save(LibraryFormat(format), bitmap.get(), path, flags) != TRUE) {
        return KX2_ERROR(ErrorType::Failed, "The specified file format could not be saved.");
    }
    return ErrorOk();
}

// Writes the rows back to back with no header and without the stride's padding. Each row is (cols
// * bits per pixel + 7) / 8 bytes, so 641 columns at 12 bits give 962 bytes. The file is also
// closed on the write-error path.
Error ImageFiler::WriteRawFile(const char* path, const Image* image) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Failure on file open.");
    }
    const uint32_t rows = image->GetRows();
    const size_t rowBytes =
        (static_cast<uint64_t>(image->GetCols()) * image->GetBitsPerPixel() + 7) / 8;
    const uint8_t* data = image->GetData();
    for (uint32_t r = 0; r < rows; ++r) {
        if (std::fwrite(data + static_cast<size_t>(r) * image->GetStride(), 1, rowBytes, file) !=
            rowBytes) {
            std::fclose(file);
            return KX2_ERROR(ErrorType::LowLevelFailure, "Failure on file write.");
        }
    }
    // Buffered bytes reach the file at close, so a failed close counts as a failed write and is
    // reported.
    if (std::fclose(file) != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure, "Failure on file close.");
    }
    return ErrorOk();
}

}  // namespace Korvex2
