// The image filer: format from the path, which pixel formats each file format takes, and files
// of every format written, read back and compared.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "library/imaging/ImageFiler.h"
#include "tests/platform/TempFolder.h"

namespace Korvex2 {
namespace {

// Each test gets its own temporary folder and filer, so files written by one test never reach
// another; the folder is named with the "kx2-filer-" prefix.
class ImageFilerTest : public ::testing::Test {
  protected:
    // Stops a test before it writes anything when the temporary folder has no path.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
    std::string Path(const std::string& name) { return dir_.Path(name); }
    // The stride is the bytes needed for `cols` pixels, rounded up to whole bytes, plus `padding`.
    // For example, Mono16 with 5 columns and padding 4 gives (16*5+7)/8 + 4 = 10 + 4 = 14.
    static Image Random(PixelFormat format, uint32_t rows, uint32_t cols, uint32_t padding = 0) {
        Image image;
        const uint32_t stride = (Image::DetermineBitsPerPixel(format) * cols + 7) / 8 + padding;
        EXPECT_EQ(
            ErrorType::Ok,
            image.SetDimensions(rows, cols, stride, format, BayerTilePattern::None).GetType());
        // The seed depends only on the size (5x7 gives 5*31+7 = 162), so the same dimensions
        // always give the same bytes and a failure can be repeated.
        std::mt19937 rng(rows * 31 + cols);
        // Every byte up to rows*stride is filled, padding included, so a writer that copied
        // padding into a file would show up as wrong data.
        for (uint32_t i = 0; i < rows * stride; ++i)
            image.GetData()[i] = static_cast<uint8_t>(rng());
        return image;
    }
    // Pixel (r, c) of a loaded bitmap as bytes (bitmap rows are stored bottom-up).
    static const BYTE* Pixel(FIBITMAP* bitmap, int r, int c) {
        const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
        // Bytes per pixel from the loaded bit depth: 1 for 8-bit, 3 for 24-bit and 4 for 32-bit
        // bitmaps.
        const int bytes = static_cast<int>(FreeImage_GetBPP(bitmap)) / 8;
        return FreeImage_GetScanLine(bitmap, height - 1 - r) + c * bytes;
    }

    // Used directly only to reach the SaveAs, SavePng and SaveTiff argument checks, which
    // Image::Save does not expose.
    ImageFiler filer_;
    kx2test::TempFolder dir_{"kx2-filer-"};
};

// Extensions match whatever their case, a directory part is ignored, and ".pgm" with nothing
// before the dot is still accepted.
TEST_F(ImageFilerTest, FormatFromPath) {
    const std::pair<const char*, ImageFileFormat> table[] = {
        {"a.PNG", ImageFileFormat::Png},      {"a.Png", ImageFileFormat::Png},
        {"dir/a.png", ImageFileFormat::Png},  {"a.jpeg", ImageFileFormat::Jpeg},
        {"a.JPG", ImageFileFormat::Jpeg},     {"a.tiff", ImageFileFormat::Tiff},
        {"a.tif", ImageFileFormat::Tiff},     {".pgm", ImageFileFormat::Pgm},
        {"a.ppm", ImageFileFormat::Ppm},      {"a.bmp", ImageFileFormat::Bmp},
        {"a.jp2", ImageFileFormat::Jpeg2000}, {"a.raw", ImageFileFormat::Raw},
    };
    for (const auto& row : table) {
        // Starts from FromExtension, so a call that reports Ok but never writes the format fails
        // the comparison.
        ImageFileFormat format = ImageFileFormat::FromExtension;
        ASSERT_EQ(ErrorType::Ok, ImageFiler::FormatFromPath(row.first, &format).GetType())
            << row.first;
        EXPECT_EQ(row.second, format) << row.first;
    }
    ImageFileFormat format;
    EXPECT_STREQ("The path given was too short to hold a file extension.",
                 ImageFiler::FormatFromPath("png", &format).GetDescription());
    EXPECT_STREQ("The given path has an unrecognizable file extension.",
                 ImageFiler::FormatFromPath("a.gif", &format).GetDescription());
    EXPECT_STREQ("One of the parameters given was NULL.",
                 ImageFiler::FormatFromPath(nullptr, &format).GetDescription());
    // Through Image::Save, an unknown extension becomes an InvalidParameter error. Its cause holds
    // the FormatFromPath text, and its filename names the reporting component.
    const Image image = Random(PixelFormat::Mono8, 2, 2);
    const Error error = image.Save(Path("x.gif").c_str());
    EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
    EXPECT_STREQ("Unable to determine the file format from the given path.",
                 error.GetDescription());
    EXPECT_STREQ("The given path has an unrecognizable file extension.",
                 error.GetCause().GetDescription());
    EXPECT_STREQ("ImageFiler", error.GetFilename());
}

TEST_F(ImageFilerTest, RefusedPairsAndArguments) {
    const char* const kNotSupported = "The specified output format is not supported.";
    struct Case {
        PixelFormat pixel;
        ImageFileFormat file;
    };
    // Each pair is refused with the same text. Mono16 goes to neither BMP nor JPEG, PGM takes no
    // colour and PPM takes no grey. JPEG 2000 is refused both for Mono8 and for Bgr.
    const Case cases[] = {
        {PixelFormat::Mono16, ImageFileFormat::Bmp},
        {PixelFormat::Mono16, ImageFileFormat::Jpeg},
        {PixelFormat::Rgb8, ImageFileFormat::Pgm},
        {PixelFormat::Mono8, ImageFileFormat::Ppm},
        {PixelFormat::Mono8, ImageFileFormat::Jpeg2000},
        {PixelFormat::Bgr, ImageFileFormat::Jpeg2000},
        {PixelFormat::Mono12, ImageFileFormat::Png},
        {PixelFormat::Yuv422, ImageFileFormat::Raw},
        {PixelFormat::Rgb16, ImageFileFormat::Tiff},
        {PixelFormat::Bgru, ImageFileFormat::Pgm},
    };
    for (const Case& c : cases) {
        const Image image = Random(c.pixel, 2, 4);
        // The explicit format overrides the path, so the ".bin" extension plays no part in the
        // result.
        const Error error = image.Save(Path("refused.bin").c_str(), c.file);
        EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
        EXPECT_STREQ(kNotSupported, error.GetDescription());
    }
    const Image image = Random(PixelFormat::Mono8, 2, 2);
    Jpeg2000Option j2k;
    // Passing JPEG 2000 options is refused even for Mono8, the same as choosing that format
    // explicitly.
    EXPECT_STREQ(kNotSupported, image.Save(Path("a.jp2").c_str(), &j2k).GetDescription());
    EXPECT_STREQ("The filename was NULL.",
                 image.Save(nullptr, ImageFileFormat::Png).GetDescription());
    EXPECT_STREQ(
        "The image pointer was NULL.",
        filer_.SaveAs(Path("a.png").c_str(), ImageFileFormat::Png, nullptr).GetDescription());
    PngOption png;
    // The other arguments are null, so getting the compression-level text shows that the option is
    // checked before the image and path.
    png.compressionLevel = 10;
    EXPECT_STREQ("Invalid compression level.",
                 filer_.SavePng(nullptr, &png, nullptr).GetDescription());
    TiffOption tiff;
    // 9 is outside the enumeration. As with PNG, the option check comes before the null arguments
    // are looked at.
    tiff.compression = static_cast<TiffCompression>(9);
    EXPECT_STREQ("Unable to determine the file option.",
                 filer_.SaveTiff(nullptr, &tiff, nullptr).GetDescription());
}

TEST_F(ImageFilerTest, LosslessFilesReadBackEqual) {
    struct Case {
        PixelFormat pixel;
        ImageFileFormat file;
        FREE_IMAGE_FORMAT library;
        unsigned bits;
    };
    // Each file's bit depth is checked after reading it back. Bgru written as PPM comes back as 24
    // bits, because its fourth byte is dropped.
    const Case cases[] = {
        {PixelFormat::Mono8, ImageFileFormat::Pgm, FIF_PGMRAW, 8},
        {PixelFormat::Mono8, ImageFileFormat::Bmp, FIF_BMP, 8},
        {PixelFormat::Mono8, ImageFileFormat::Tiff, FIF_TIFF, 8},
        {PixelFormat::Raw8, ImageFileFormat::Png, FIF_PNG, 8},
        {PixelFormat::Mono16, ImageFileFormat::Pgm, FIF_PGMRAW, 16},
        {PixelFormat::Mono16, ImageFileFormat::Tiff, FIF_TIFF, 16},
        {PixelFormat::Raw16, ImageFileFormat::Png, FIF_PNG, 16},
        {PixelFormat::Bgr, ImageFileFormat::Ppm, FIF_PPMRAW, 24},
        {PixelFormat::Bgr, ImageFileFormat::Bmp, FIF_BMP, 24},
        {PixelFormat::Rgb8, ImageFileFormat::Tiff, FIF_TIFF, 24},
        {PixelFormat::Rgb8, ImageFileFormat::Png, FIF_PNG, 24},
        {PixelFormat::Bgru, ImageFileFormat::Png, FIF_PNG, 32},
        {PixelFormat::Rgbu, ImageFileFormat::Tiff, FIF_TIFF, 32},
        {PixelFormat::Bgru, ImageFileFormat::Ppm, FIF_PPMRAW, 24},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The 3 padding bytes per row make the stride wider than the pixel data, so a writer that
        // assumed packed rows would shift every row after the first.
        const Image image = Random(c.pixel, 5, 7, 3);
        // The path has no extension, so the explicit format decides the writer and
        // FreeImage_GetFileType decides the reader from the file's contents.
        const std::string path = Path("lossless" + std::to_string(index++));
        ASSERT_EQ(ErrorType::Ok, image.Save(path.c_str(), c.file).GetType()) << path;
        FIBITMAP* bitmap = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
        ASSERT_NE(nullptr, bitmap) << path;
        EXPECT_EQ(c.bits, FreeImage_GetBPP(bitmap)) << path;
        ASSERT_EQ(7u, FreeImage_GetWidth(bitmap));
        ASSERT_EQ(5u, FreeImage_GetHeight(bitmap));
        // Rgb8 and Rgbu hold red in byte 0. Bgr and Bgru hold blue there, which decides which
        // source byte each FreeImage channel is compared with.
        const bool rgb = c.pixel == PixelFormat::Rgb8 || c.pixel == PixelFormat::Rgbu;
        const int sourceBytes = static_cast<int>(Image::DetermineBitsPerPixel(c.pixel)) / 8;
        for (int r = 0; r < 5; ++r) {
            for (int col = 0; col < 7; ++col) {
                // Rows are found through the stride, which skips the padding; columns step by the
                // source pixel size (4 for Bgru, 2 for Mono16).
                const uint8_t* want = image.GetData() + r * image.GetStride() + col * sourceBytes;
                const BYTE* got = Pixel(bitmap, r, col);
                // Grey data is compared as raw bytes: 1 byte for 8-bit, and 2 bytes for 16-bit, in
                // the same order as in memory.
                if (c.bits <= 16) {
                    ASSERT_EQ(0, std::memcmp(want, got, c.bits / 8))
                        << path << " " << r << "," << col;
                    continue;
                }
                // For colour, each source byte is matched to FreeImage's own channel positions.
                // Alpha is checked only for 32-bit files, so a 24-bit PPM from Bgru ignores the
                // fourth byte.
                ASSERT_EQ(want[rgb ? 2 : 0], got[FI_RGBA_BLUE]) << path;
                ASSERT_EQ(want[1], got[FI_RGBA_GREEN]) << path;
                ASSERT_EQ(want[rgb ? 0 : 2], got[FI_RGBA_RED]) << path;
                if (c.bits == 32) {
                    ASSERT_EQ(want[3], got[FI_RGBA_ALPHA]) << path;
                }
            }
        }
        FreeImage_Unload(bitmap);
    }
}

TEST_F(ImageFilerTest, RgbAndBgrPixelsGiveTheSameFileAndJpegIsWritten) {
    uint8_t rgb[3] = {10, 20, 30};
    uint8_t bgr[3] = {30, 20, 10};
    // The same colour in opposite byte orders, each over a one-pixel caller buffer with stride 3.
    const Image a(1, 1, 3, rgb, 3, PixelFormat::Rgb8);
    const Image b(1, 1, 3, bgr, 3, PixelFormat::Bgr);
    const std::string pa = Path("a.bmp"), pb = Path("b.bmp");
    ASSERT_EQ(ErrorType::Ok, a.Save(pa.c_str()).GetType());
    ASSERT_EQ(ErrorType::Ok, b.Save(pb.c_str()).GetType());
    std::ifstream fa(pa, std::ios::binary), fb(pb, std::ios::binary);
    // Equal file bytes show that Rgb8 is reordered to the same BMP layout that Bgr gives.
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(fa), {}),
              std::vector<char>(std::istreambuf_iterator<char>(fb), {}));

    const Image grey = Random(PixelFormat::Mono8, 16, 16);
    const Image colour = Random(PixelFormat::Bgru, 16, 16);
    JpegOption option;
    option.quality = 90;
    option.progressive = true;
    // JPEG is lossy, so only the bit depth and width are checked: grey stays 8-bit, while Bgru
    // becomes 24-bit.
    for (const Image* image : {&grey, &colour}) {
        const std::string path = Path(image == &grey ? "g.jpg" : "c.jpg");
        ASSERT_EQ(ErrorType::Ok, image->Save(path.c_str(), &option).GetType());
        FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
        ASSERT_NE(nullptr, bitmap);
        EXPECT_EQ(image == &grey ? 8u : 24u, FreeImage_GetBPP(bitmap));
        EXPECT_EQ(16u, FreeImage_GetWidth(bitmap));
        FreeImage_Unload(bitmap);
    }
}

TEST_F(ImageFilerTest, PgmTextAndRawForms) {
    const Image image = Random(PixelFormat::Mono8, 3, 4);
    PgmOption text;
    text.binaryFile = false;
    const std::string pt = Path("t.pgm"), pr = Path("r.pgm");
    ASSERT_EQ(ErrorType::Ok, image.Save(pt.c_str(), &text).GetType());
    // The cast selects the PGM overload of Save. A null option writes the binary form, "P5".
    ASSERT_EQ(ErrorType::Ok,
              image.Save(pr.c_str(), static_cast<const PgmOption*>(nullptr)).GetType());
    // Only the first token, the magic number, is read: P2 and P3 are the text forms, P5 the binary
    // one.
    std::ifstream ft(pt), fr(pr);
    std::string magicText, magicRaw;
    ft >> magicText;
    fr >> magicRaw;
    EXPECT_EQ("P2", magicText);
    EXPECT_EQ("P5", magicRaw);
    PpmOption ppmText;
    ppmText.binaryFile = false;
    const std::string pp = Path("t.ppm");
    ASSERT_EQ(ErrorType::Ok, Random(PixelFormat::Bgr, 2, 2).Save(pp.c_str(), &ppmText).GetType());
    std::ifstream fp(pp);
    std::string magicPpm;
    fp >> magicPpm;
    EXPECT_EQ("P3", magicPpm);
}

TEST_F(ImageFilerTest, RawFilesHoldTheRowsWithoutPadding) {
    // Mono16 with 5 columns needs 10 bytes per row; the stride is 14 because of the 4 bytes of
    // padding.
    const Image image = Random(PixelFormat::Mono16, 3, 5, 4);  // 10 bytes of data per row
    const std::string path = Path("image.raw");
    ASSERT_EQ(ErrorType::Ok, image.Save(path.c_str()).GetType());
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // 3 rows of 10 bytes: the raw file holds no padding and no header.
    ASSERT_EQ(3u * 10u, bytes.size());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(0, std::memcmp(image.GetData() + r * image.GetStride(), &bytes[r * 10], 10));
    }
    // The "missing" folder does not exist. A raw file fails when its file is opened
    // (LowLevelFailure), while PNG fails in the library's save (Failed), so the two report
    // different error types.
    const Error error = image.Save((dir_.Path() + "/missing/image.raw").c_str());
    EXPECT_EQ(ErrorType::LowLevelFailure, error.GetType());
    EXPECT_STREQ("Failure on file open.", error.GetDescription());
    const Error saveError =
        Random(PixelFormat::Mono8, 2, 2).Save((dir_.Path() + "/missing/a.png").c_str());
    EXPECT_EQ(ErrorType::Failed, saveError.GetType());
    EXPECT_STREQ("The specified file format could not be saved.", saveError.GetDescription());
}

}  // namespace
}  // namespace Korvex2
