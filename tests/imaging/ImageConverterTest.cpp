// The image converter through Image::Convert: the conversion matrix, the worked cases of the
// plain and Bayer conversions, exact error texts, and concurrent use of the one converter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/foundation/Image.h"
#include "library/imaging/DemosaicKernels.h"
#include "library/imaging/ImageConverter.h"
#include "library/imaging/VariableGradients.h"

namespace Korvex2 {
namespace {

// Exact text that Convert reports for a source and output pair it will not convert; EXPECT_STREQ
// compares it character by character, so any change to the converter's wording must be made here
// too.
const char* const kRefused =
    "The input pixel format is not supported for conversion to the desired output format.";
// Exact text reported when the requested format is one the converter never produces, such as
// Mono16, even though the source itself may be convertible.
const char* const kNotOutput = "The specified pixel format is not a valid output type.";

// Tight row length in whole bytes, rounded up from the bit count. For a 12-bit format at 5 columns
// this is (60 + 7) / 8 = 8 bytes, the extra 7 carrying the half byte into a full one.
uint32_t RowBytes(PixelFormat format, uint32_t cols) {
    return (Image::DetermineBitsPerPixel(format) * cols + 7) / 8;
}

// An owned image of random bytes.
Image RandomImage(PixelFormat format, uint32_t rows, uint32_t cols,
                  BayerTilePattern tile = BayerTilePattern::None, uint32_t seed = 1,
                  uint32_t padding = 0) {
    // EXPECT rather than ASSERT is used inside, because gtest's ASSERT macros can only appear in
    // functions returning void.
    Image image;
    // Padding is added after the tight row, so a nonzero padding gives a stride wider than the
    // pixels and lets the cases check that strides are honoured.
    const uint32_t stride = RowBytes(format, cols) + padding;
    EXPECT_EQ(ErrorType::Ok, image.SetDimensions(rows, cols, stride, format, tile).GetType());
    std::mt19937 rng(seed);
    // The padding bytes are filled too, so a copy that skipped them would show up in Bytes
    // comparisons. The fixed seed makes every run see the same bytes.
    for (uint32_t i = 0; i < rows * stride; ++i) image.GetData()[i] = static_cast<uint8_t>(rng());
    return image;
}

// Copies rows * stride bytes, padding included, so two images compare equal only if their strides
// and every byte match.
std::vector<uint8_t> Bytes(const Image& image) {
    return std::vector<uint8_t>(image.GetData(),
                                image.GetData() + image.GetRows() * image.GetStride());
}

// Copied means the destination is byte-identical to the source, stride included. Converted means a
// fresh tight stride. Refused means the kRefused error.
enum class Outcome { Converted, Copied, Refused };

// Runs every source format against every output format on a 6 x 8 random image and checks the
// outcome listed in the matrix.
TEST(ImageConverterTest, ConversionMatrix) {
    // The order here is the column order of every outcome array below.
    const PixelFormat outputs[] = {PixelFormat::Bgr, PixelFormat::Rgb8, PixelFormat::Bgru,
                                   PixelFormat::Rgbu, PixelFormat::Mono8};
    struct Row {
        PixelFormat source;
        Outcome outcome[5];
    };
    constexpr Outcome C = Outcome::Converted, P = Outcome::Copied, R = Outcome::Refused;
    // The cell where the source equals the output is always P. Rgbu converts only to itself, and
    // Rgb16 and both signed formats are refused for every output.
    const Row matrix[] = {
        {PixelFormat::Mono8, {C, C, C, C, P}},        {PixelFormat::Mono12, {C, C, C, C, C}},
        {PixelFormat::Mono16, {C, C, C, C, C}},       {PixelFormat::Raw8, {C, C, C, C, C}},
        {PixelFormat::Raw12, {C, C, C, C, C}},        {PixelFormat::Raw16, {C, C, C, C, C}},
        {PixelFormat::Yuv411, {C, C, C, C, C}},       {PixelFormat::Yuv422, {C, C, C, C, C}},
        {PixelFormat::Yuv444, {C, C, C, C, C}},       {PixelFormat::Rgb8, {C, P, C, C, C}},
        {PixelFormat::Bgr, {P, C, C, C, C}},          {PixelFormat::Bgru, {C, C, P, C, C}},
        {PixelFormat::Rgbu, {R, R, R, P, R}},         {PixelFormat::Rgb16, {R, R, R, R, R}},
        {PixelFormat::SignedMono16, {R, R, R, R, R}}, {PixelFormat::SignedRgb16, {R, R, R, R, R}},
    };
    for (const Row& row : matrix) {
        for (int i = 0; i < 5; ++i) {
            const Image source = RandomImage(row.source, 6, 8, BayerTilePattern::GBRG);
            Image destination;
            const Error error = source.Convert(outputs[i], &destination);
            // The label gives the enum values as numbers, so a failing cell can be found in the
            // matrix.
            const std::string where = std::to_string(static_cast<uint32_t>(row.source)) + " -> " +
                                      std::to_string(static_cast<uint32_t>(outputs[i]));
            if (row.outcome[i] == Outcome::Refused) {
                EXPECT_EQ(ErrorType::InvalidParameter, error.GetType()) << where;
                EXPECT_STREQ(kRefused, error.GetDescription()) << where;
                continue;
            }
            // ASSERT ends the whole test here, because the destination checks below would be
            // meaningless on a failed conversion.
            ASSERT_EQ(ErrorType::Ok, error.GetType()) << where << ": " << error.GetDescription();
            EXPECT_EQ(outputs[i], destination.GetPixelFormat()) << where;
            EXPECT_EQ(6u, destination.GetRows());
            EXPECT_EQ(BayerTilePattern::GBRG, destination.GetBayerTilePattern());
            if (row.outcome[i] == Outcome::Copied) {
                EXPECT_EQ(Bytes(source), Bytes(destination)) << where;
            } else {
                // Only converted outputs are checked for a tight stride; a copy keeps the source
                // stride and is already covered by the byte comparison.
                EXPECT_EQ(RowBytes(outputs[i], 8), destination.GetStride()) << where;
            }
            // Every converted four-byte output is opaque.
            if (row.outcome[i] == Outcome::Converted &&
                (outputs[i] == PixelFormat::Bgru || outputs[i] == PixelFormat::Rgbu)) {
                // 48 is 6 x 8 pixels. The index 4 * p + 3 assumes the tight stride checked above,
                // so rows hold no padding between pixels.
                for (uint32_t p = 0; p < 48; ++p) {
                    ASSERT_EQ(255, destination.GetData()[4 * p + 3]) << where;
                }
            }
        }
    }
}

// Mono16 is a valid source but not an output. The refusal still leaves the destination sized as 4
// x 6 Mono16 with a 12-byte stride, so it is shaped before the format is rejected.
TEST(ImageConverterTest, OutputsThatAreNotOutputFormats) {
    const Image source = RandomImage(PixelFormat::Raw16, 4, 6, BayerTilePattern::RGGB);
    Image destination;
    Error error = source.Convert(PixelFormat::Mono16, &destination);
    EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
    EXPECT_STREQ(kNotOutput, error.GetDescription());
    EXPECT_STREQ("ImageConverter", error.GetFilename());
    EXPECT_EQ(4u, destination.GetRows());
    EXPECT_EQ(6u, destination.GetCols());
    EXPECT_EQ(PixelFormat::Mono16, destination.GetPixelFormat());
    EXPECT_EQ(12u, destination.GetStride());
    // The same format is a copy whatever it is.
    ASSERT_EQ(ErrorType::Ok, source.Convert(PixelFormat::Raw16, &destination).GetType());
    EXPECT_EQ(Bytes(source), Bytes(destination));
}

TEST(ImageConverterTest, ArgumentAndDestinationFailures) {
    Image destination;
    Image empty;
    const Image source = RandomImage(PixelFormat::Mono8, 4, 4);
    // The process-wide converter is used directly, because only its Convert can be handed a null
    // source pointer.
    auto& converter = ProcessConverter();
    EXPECT_STREQ("The source image pointer was NULL or contained a NULL buffer.",
                 converter.Convert(nullptr, PixelFormat::Bgr, &destination).GetDescription());
    // An image with no buffer is reported with the same text as a null pointer.
    EXPECT_STREQ("The source image pointer was NULL or contained a NULL buffer.",
                 empty.Convert(PixelFormat::Bgr, &destination).GetDescription());
    Error error = source.Convert(PixelFormat::Bgr, nullptr);
    EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
    EXPECT_STREQ("The destination image pointer was NULL.", error.GetDescription());
    // After the null-pointer failures the destination still has no buffer, so nothing was
    // allocated for it.
    EXPECT_EQ(nullptr, destination.GetData());

    std::vector<uint8_t> small(20);
    // The destination wraps a 20-byte external buffer, while 4 x 4 Bgr at three bytes per pixel
    // needs 48. Resizing fails with BufferTooSmall, and that failure comes back as the cause of a
    // Failed error.
    Image tooSmall(1, 1, 1, small.data(), 20, PixelFormat::Mono8);
    error = source.Convert(PixelFormat::Bgr, &tooSmall);
    EXPECT_EQ(ErrorType::Failed, error.GetType());
    EXPECT_STREQ(
        "Conversion failed because the destination image would not accept the required "
        "dimensions.",
        error.GetDescription());
    EXPECT_EQ(ErrorType::BufferTooSmall, error.GetCause().GetType());

    // A source that claims more rows than its buffer holds is not read.
    std::vector<uint8_t> shortMemory(10);
    // Eight rows at stride 8 claim 64 bytes against a 10-byte buffer, and the conversion is
    // refused.
    Image shortSource(8, 8, 8, shortMemory.data(), 10, PixelFormat::Mono8);
    EXPECT_EQ(ErrorType::InvalidParameter,
              shortSource.Convert(PixelFormat::Bgr, &destination).GetType());
}

TEST(ImageConverterTest, GreyAndChannelOrderCases) {
    uint8_t grey = 0x7F;
    const Image mono(1, 1, 1, &grey, 1, PixelFormat::Mono8);
    Image out;
    ASSERT_EQ(ErrorType::Ok, mono.Convert(&out).GetType());  // no format: Bgr
    EXPECT_EQ(PixelFormat::Bgr, out.GetPixelFormat());
    // One grey byte is copied into all three channels.
    EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F, 0x7F}), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, mono.Convert(PixelFormat::Bgru, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x7F, 0x7F, 0xFF}), Bytes(out));

    // 16-bit grey: the nearest of 256 levels.
    uint16_t wide[3] = {0x1234, 0xFFFF, 0x0080};
    // The expected values show the rounding. 0x1234 gives 0x12, 0x0080 (half of one 8-bit step)
    // rounds up to 1, and 0xFFFF stays at 0xFF rather than wrapping.
    const Image mono16(1, 3, 6, reinterpret_cast<uint8_t*>(wide), 6, PixelFormat::Mono16);
    ASSERT_EQ(ErrorType::Ok, mono16.Convert(PixelFormat::Bgr, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF, 1, 1, 1}), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, mono16.Convert(PixelFormat::Rgbu, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 0xFF}),
              Bytes(out));

    uint8_t bgru[8] = {1, 2, 3, 0x10, 4, 5, 6, 0};
    const Image fourBytes(1, 2, 8, bgru, 8, PixelFormat::Bgru);
    ASSERT_EQ(ErrorType::Ok, fourBytes.Convert(PixelFormat::Bgr, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, fourBytes.Convert(PixelFormat::Rgbu, &out).GetType());
    // Rgbu reverses the first three bytes of each pixel and writes 255 whatever the source's
    // fourth byte held.
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, fourBytes.Convert(PixelFormat::Bgru, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>(bgru, bgru + 8)), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, fourBytes.Convert(PixelFormat::Rgb8, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 6, 5, 4}), Bytes(out));

    uint8_t bgr[6] = {10, 20, 30, 40, 50, 60};
    const Image three(1, 2, 6, bgr, 6, PixelFormat::Bgr);
    ASSERT_EQ(ErrorType::Ok, three.Convert(PixelFormat::Bgru, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}), Bytes(out));
    uint8_t rgb[3] = {10, 20, 30};
    const Image rgbImage(1, 1, 3, rgb, 3, PixelFormat::Rgb8);
    ASSERT_EQ(ErrorType::Ok, rgbImage.Convert(PixelFormat::Rgbu, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), Bytes(out));
    ASSERT_EQ(ErrorType::Ok, rgbImage.Convert(PixelFormat::Bgru, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{30, 20, 10, 255}), Bytes(out));
    // Rgb8 stores red first, so the weights apply to 10, 20 and 30 as red, green and blue. Their
    // sum of 18.15 truncates or rounds to 18.
    ASSERT_EQ(ErrorType::Ok, rgbImage.Convert(PixelFormat::Mono8, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{18}), Bytes(out));  // 0.299*10 + 0.587*20 + 0.114*30
}

TEST(ImageConverterTest, CopyKeepsStrideAndAttributes) {
    // 5 Bgr columns are 15 bytes; with 9 bytes of padding the stride is 24, which the copy must
    // keep.
    Image source = RandomImage(PixelFormat::Bgr, 3, 5, BayerTilePattern::None, 4, 9);
    source.SetColorProcessing(ColorProcessingMethod::VariableGradients);
    ImageTimeStamp stamp;
    stamp.microSeconds = 12;
    source.SetTimeStamp(stamp);
    ImageEmbeddedInfo info;
    info.words[3] = 99;
    source.SetMetadata(info);
    Image out;
    ASSERT_EQ(ErrorType::Ok, source.Convert(PixelFormat::Bgr, &out).GetType());
    // A same-format conversion keeps the source stride, padding bytes, colour method, time stamp
    // and metadata.
    EXPECT_EQ(24u, out.GetStride());
    EXPECT_EQ(ColorProcessingMethod::VariableGradients, out.GetColorProcessing());
    EXPECT_EQ(12u, out.GetTimeStamp().microSeconds);
    EXPECT_EQ(99u, out.GetMetadata().words[3]);
    EXPECT_EQ(Bytes(source), Bytes(out));
    // A converted destination keeps its own attributes.
    Image converted;
    ASSERT_EQ(ErrorType::Ok, source.Convert(PixelFormat::Bgru, &converted).GetType());
    // A real conversion leaves these attributes at the destination's defaults.
    EXPECT_EQ(ColorProcessingMethod::Default, converted.GetColorProcessing());
    EXPECT_EQ(0u, converted.GetTimeStamp().microSeconds);
}

// An image converted into itself, or into an image sharing its pixels, ends as the conversion
// into a separate image would: the destination grows, shrinks or keeps its buffer, and none of
// these may feed the conversion its own half-written output.
TEST(ImageConverterTest, ConvertingIntoItsOwnPixels) {
    // The cases cover a destination that grows (Mono8 to Bgr), shrinks (Bgru to Bgr or Mono16 to
    // Mono8), keeps its size with reordering (Bgr to Rgb8), and a padded same-format copy onto
    // itself.
    const struct {
        PixelFormat source, output;
        uint32_t padding;
    } cases[] = {
        {PixelFormat::Mono8, PixelFormat::Bgr, 0},    {PixelFormat::Bgru, PixelFormat::Bgr, 0},
        {PixelFormat::Bgr, PixelFormat::Rgb8, 0},     {PixelFormat::Raw8, PixelFormat::Rgbu, 0},
        {PixelFormat::Mono16, PixelFormat::Mono8, 0}, {PixelFormat::Yuv422, PixelFormat::Bgr, 0},
        {PixelFormat::Bgr, PixelFormat::Bgr, 7},
    };
    for (const auto& c : cases) {
        for (bool shared : {false, true}) {
            const std::string where = std::to_string(static_cast<uint32_t>(c.source)) + " -> " +
                                      std::to_string(static_cast<uint32_t>(c.output)) +
                                      (shared ? " shared" : " itself");
            Image image = RandomImage(c.source, 6, 8, BayerTilePattern::RGGB, 3, c.padding);
            Image expected;
            // The reference result is taken first, into a separate image, before the source is
            // used as its own destination.
            ASSERT_EQ(ErrorType::Ok, image.Convert(c.output, &expected).GetType()) << where;
            Image alias(image);
            // The destination is either the source object itself or the copy alias, depending on
            // shared.
            Image& destination = shared ? alias : image;
            ASSERT_EQ(ErrorType::Ok, image.Convert(c.output, &destination).GetType()) << where;
            EXPECT_EQ(c.output, destination.GetPixelFormat()) << where;
            EXPECT_EQ(expected.GetStride(), destination.GetStride()) << where;
            EXPECT_EQ(Bytes(expected), Bytes(destination)) << where;
        }
    }
}

// Colour of one YUV pixel from a 4:4:4 image: the reference for the packed formats.
std::vector<uint8_t> Via444(const std::vector<uint8_t>& uyv, uint32_t cols, PixelFormat out) {
    // One row of cols pixels at three bytes each, in U, Y, V order. The const_cast only satisfies
    // the constructor's pointer type.
    Image image(1, cols, cols * 3, const_cast<uint8_t*>(uyv.data()),
                static_cast<uint32_t>(uyv.size()), PixelFormat::Yuv444);
    Image result;
    EXPECT_EQ(ErrorType::Ok, image.Convert(out, &result).GetType());
    return Bytes(result);
}

TEST(ImageConverterTest, PackedYuvSharesChromaLikeTheFullFormat) {
    // 4:1:1, width 8: U0 Y0 Y1 V0 Y2 Y3 U4 Y4 Y5 V4 Y6 Y7.
    std::vector<uint8_t> packed = {90, 16, 60, 200, 120, 235, 30, 80, 100, 140, 180, 250};
    // Luma of the eight pixels in the order they appear in the packed row.
    const uint8_t y[8] = {16, 60, 120, 235, 80, 100, 180, 250};
    std::vector<uint8_t> full;
    // Builds the 4:4:4 equivalent. Pixels 0 to 3 share U0 = 90 and V0 = 200, and pixels 4 to 7
    // share U4 = 30 and V4 = 140.
    for (int i = 0; i < 8; ++i) {
        const bool first = i < 4;
        full.push_back(first ? 90 : 30);
        full.push_back(y[i]);
        full.push_back(first ? 200 : 140);
    }
    const Image yuv411(1, 8, 12, packed.data(), 12, PixelFormat::Yuv411);
    Image out;
    for (PixelFormat format : {PixelFormat::Bgr, PixelFormat::Rgb8, PixelFormat::Bgru,
                               PixelFormat::Rgbu, PixelFormat::Mono8}) {
        ASSERT_EQ(ErrorType::Ok, yuv411.Convert(format, &out).GetType());
        EXPECT_EQ(Via444(full, 8, format), Bytes(out));
    }
    // 4:2:2: U Y0 V Y1.
    std::vector<uint8_t> pairs = {90, 16, 200, 60, 30, 120, 140, 235};
    // Pixels 0 and 1 share U = 90 and V = 200, and pixels 2 and 3 share U = 30 and V = 140.
    std::vector<uint8_t> full2 = {90, 16, 200, 90, 60, 200, 30, 120, 140, 30, 235, 140};
    const Image yuv422(1, 4, 8, pairs.data(), 8, PixelFormat::Yuv422);
    for (PixelFormat format : {PixelFormat::Bgr, PixelFormat::Rgb8, PixelFormat::Bgru,
                               PixelFormat::Rgbu, PixelFormat::Mono8}) {
        ASSERT_EQ(ErrorType::Ok, yuv422.Convert(format, &out).GetType());
        EXPECT_EQ(Via444(full2, 4, format), Bytes(out));
    }
    // Black, white and grey land where the studio range puts them.
    std::vector<uint8_t> levels = {128, 16, 128, 128, 235, 128, 128, 126, 128};
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 128, 128, 128}),
              Via444(levels, 3, PixelFormat::Bgr));
    // A 4:1:1 width that is not a multiple of 4 is refused by the primitive with its status.
    std::vector<uint8_t> odd(9);
    // Six columns take 9 bytes at 12 bits per pixel. The converter passes the primitive's status
    // through in the message rather than replacing it.
    const Image bad(1, 6, 9, odd.data(), 9, PixelFormat::Yuv411);
    const Error error = bad.Convert(PixelFormat::Bgr, &out);
    EXPECT_EQ(ErrorType::ImageLibraryFailure, error.GetType());
    EXPECT_STREQ("Failed on IPP conversion call. Status: 0xfffffffa.", error.GetDescription());
}

TEST(ImageConverterTest, BayerSourcesFollowTheirMethodAndTile) {
    Image raw = RandomImage(PixelFormat::Raw8, 8, 10, BayerTilePattern::RGGB, 21);
    std::vector<uint8_t> expected(8 * 10 * 3);
    // The kernel takes the tile as a number; the RGGB image is run with 0. The default method (0)
    // must match the block kernel.
    ASSERT_EQ(0, DemosaicBlockToBgr8(raw.GetData(), 8, 10, expected.data(), 0));
    Image bgr, rgb, method2;
    ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Bgr, &bgr).GetType());  // method 0
    EXPECT_EQ(expected, Bytes(bgr));
    raw.SetColorProcessing(ColorProcessingMethod::BlockReplicate);
    ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Bgr, &method2).GetType());
    EXPECT_EQ(Bytes(bgr), Bytes(method2));
    // R, G, B order: the kernel run with the exchanged tile (BGGR).
    ASSERT_EQ(0, DemosaicBlockToBgr8(raw.GetData(), 8, 10, expected.data(), 3));
    ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Rgb8, &rgb).GetType());
    EXPECT_EQ(expected, Bytes(rgb));
    // Mono8 from Bayer: the grey weights of the R, G, B demosaic.
    Image grey;
    ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Mono8, &grey).GetType());
    // With expected now in R, G, B order, each pixel is weighted 19595, 38470 and 7471. These sum
    // to 65536, so adding 32768 before the shift by 16 rounds to the nearest level.
    for (int p = 0; p < 80; ++p) {
        const uint8_t* c = &expected[3 * p];
        const int want = (19595 * c[0] + 38470 * c[1] + 7471 * c[2] + 32768) >> 16;
        ASSERT_EQ(want, grey.GetData()[p]);
    }

    struct Case {
        ColorProcessingMethod method;
        int (*kernel)(const uint8_t*, int, int, uint8_t*, int);
    };
    // A lambda with no captures converts to the plain function pointer that Case holds.
    auto vng = [](const uint8_t* s, int r, int c, uint8_t* d, int t) {
        return DemosaicVariableGradientsToBgr8(s, r, c, d, t);
    };
    const Case cases[] = {
        {ColorProcessingMethod::EdgeAwareGreen, DemosaicEdgeAwareToBgr8},
        {ColorProcessingMethod::GradientCorrectedLinear, DemosaicGradientLinearToBgr8},
        {ColorProcessingMethod::VariableGradients, vng},
    };
    // The GRBG frame is run through each kernel with tile number 1.
    Image big = RandomImage(PixelFormat::Raw8, 16, 20, BayerTilePattern::GRBG, 5);
    for (const Case& c : cases) {
        big.SetColorProcessing(c.method);
        std::vector<uint8_t> want(16 * 20 * 3);
        ASSERT_EQ(0, c.kernel(big.GetData(), 16, 20, want.data(), 1));
        Image out;
        ASSERT_EQ(ErrorType::Ok, big.Convert(PixelFormat::Bgr, &out).GetType());
        EXPECT_EQ(want, Bytes(out));
        ASSERT_EQ(ErrorType::Ok, big.Convert(PixelFormat::Bgru, &out).GetType());
        // Bgru must carry the same three bytes per pixel as the Bgr kernel output, with 255 in the
        // fourth.
        for (int p = 0; p < 16 * 20; ++p) {
            ASSERT_EQ(0, std::memcmp(&want[3 * p], out.GetData() + 4 * p, 3));
            ASSERT_EQ(255, out.GetData()[4 * p + 3]);
        }
    }
}

TEST(ImageConverterTest, BayerMethodAndTileFailures) {
    // With no tile, the Raw8 samples are treated as grey, so even the unknown method 99 converts.
    Image raw = RandomImage(PixelFormat::Raw8, 4, 4, BayerTilePattern::None, 2);
    raw.SetColorProcessing(static_cast<ColorProcessingMethod>(99));
    Image out;
    ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Bgr, &out).GetType());  // grey, any method
    // Sample 5 is pixel (1, 1) of the 4-wide frame, and its Bgr copy starts at byte 5 * 3 = 15.
    EXPECT_EQ(raw.GetData()[5], out.GetData()[15]);
    // Tile 7 is not a known pattern and is refused even with NoDemosaic, so the tile is checked
    // whatever the method.
    raw.SetDimensions(4, 4, 4, PixelFormat::Raw8, static_cast<BayerTilePattern>(7));
    raw.SetColorProcessing(ColorProcessingMethod::NoDemosaic);
    Error error = raw.Convert(PixelFormat::Bgr, &out);
    EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
    EXPECT_STREQ("The bayer tile pattern was not recognized.", error.GetDescription());
    raw.SetDimensions(4, 4, 4, PixelFormat::Raw8, BayerTilePattern::RGGB);
    // An unknown method with a valid tile is refused on both the three-byte and the four-byte
    // output paths.
    raw.SetColorProcessing(static_cast<ColorProcessingMethod>(7));
    for (PixelFormat format : {PixelFormat::Bgr, PixelFormat::Bgru}) {
        error = raw.Convert(format, &out);
        EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
        EXPECT_STREQ("The selected color processing method was not recognized.",
                     error.GetDescription());
    }
    // With five rows, an odd height, the gradient-corrected kernel refuses, and the converter
    // reports this as a generic Failed error.
    Image odd = RandomImage(PixelFormat::Raw8, 5, 6, BayerTilePattern::RGGB, 3);
    odd.SetColorProcessing(ColorProcessingMethod::GradientCorrectedLinear);
    error = odd.Convert(PixelFormat::Bgr, &out);
    EXPECT_EQ(ErrorType::Failed, error.GetType());
    EXPECT_STREQ("The color processing encountered an error.", error.GetDescription());
    // No demosaic: the samples as grey.
    Image grey = RandomImage(PixelFormat::Raw8, 2, 2, BayerTilePattern::BGGR, 8);
    grey.SetColorProcessing(ColorProcessingMethod::NoDemosaic);
    ASSERT_EQ(ErrorType::Ok, grey.Convert(PixelFormat::Bgru, &out).GetType());
    // Sample 3 is pixel (1, 1) of the 2 x 2 frame. Its Bgru pixel starts at byte 12, and both blue
    // (12) and red (14) hold the raw sample.
    EXPECT_EQ(grey.GetData()[3], out.GetData()[12]);
    EXPECT_EQ(grey.GetData()[3], out.GetData()[14]);
}

TEST(ImageConverterTest, SixteenAndTwelveBitBayer) {
    // 16-bit samples enter the kernels by their high byte.
    Image raw16 = RandomImage(PixelFormat::Raw16, 12, 12, BayerTilePattern::GBRG, 9);
    std::vector<uint8_t> high(144);
    // Byte 2i + 1 is the high byte of sample i in the little-endian layout this code assumes.
    for (int i = 0; i < 144; ++i) high[i] = raw16.GetData()[2 * i + 1];
    const Image raw8(12, 12, 12, high.data(), 144, PixelFormat::Raw8, BayerTilePattern::GBRG);
    for (ColorProcessingMethod method :
         {ColorProcessingMethod::BlockReplicate, ColorProcessingMethod::EdgeAwareGreen,
          ColorProcessingMethod::GradientCorrectedLinear,
          ColorProcessingMethod::VariableGradients}) {
        raw16.SetColorProcessing(method);
        Image eight(raw8);
        eight.SetColorProcessing(method);
        Image a, b;
        ASSERT_EQ(ErrorType::Ok, raw16.Convert(PixelFormat::Bgr, &a).GetType());
        ASSERT_EQ(ErrorType::Ok, eight.Convert(PixelFormat::Bgr, &b).GetType());
        EXPECT_EQ(Bytes(a), Bytes(b));
    }
    // 12-bit: the first and third byte of each triple; always the default method.
    uint8_t packed[6] = {0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33};
    const Image mono12(1, 4, 6, packed, 6, PixelFormat::Mono12);
    Image out;
    ASSERT_EQ(ErrorType::Ok, mono12.Convert(PixelFormat::Bgr, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xEF, 0xEF, 0xEF, 0x11, 0x11, 0x11, 0x33,
                                    0x33, 0x33}),
              Bytes(out));
    ASSERT_EQ(ErrorType::Ok, mono12.Convert(PixelFormat::Mono8, &out).GetType());
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xEF, 0x11, 0x33}), Bytes(out));
    Image raw12 = RandomImage(PixelFormat::Raw12, 4, 6, BayerTilePattern::RGGB, 10);
    // IppDemosaic is set here, yet the expected result below is the block kernel's, because 12-bit
    // sources always use the default method.
    raw12.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
    std::vector<uint8_t> unpacked(24);
    // The 24 pixels come from 12 triples, two pixels each, taking bytes 3k and 3k + 2.
    for (int k = 0; k < 12; ++k) {
        unpacked[2 * k] = raw12.GetData()[3 * k];
        unpacked[2 * k + 1] = raw12.GetData()[3 * k + 2];
    }
    std::vector<uint8_t> want(24 * 3);
    ASSERT_EQ(0, DemosaicBlockToBgr8(unpacked.data(), 4, 6, want.data(), 3));  // exchanged tile
    ASSERT_EQ(ErrorType::Ok, raw12.Convert(PixelFormat::Rgbu, &out).GetType());
    for (int p = 0; p < 24; ++p) {
        ASSERT_EQ(0, std::memcmp(&want[3 * p], out.GetData() + 4 * p, 3));
        ASSERT_EQ(255, out.GetData()[4 * p + 3]);
    }
    // An odd pixel count: the last pixel takes its own first byte and nothing past the data.
    uint8_t three[5] = {1, 2, 3, 4, 5};
    const Image oddMono(1, 3, 5, three, 5, PixelFormat::Mono12);
    ASSERT_EQ(ErrorType::Ok, oddMono.Convert(PixelFormat::Mono8, &out).GetType());
    // Pixels 0 and 1 take bytes 0 and 2 (values 1 and 3). Pixel 2's triple would reach byte 5,
    // past the data, so it takes byte 3 (value 4).
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 4}), Bytes(out));
}

TEST(ImageConverterTest, PrimitiveDemosaic) {
    // 8-bit: the source stride is honoured.
    Image padded = RandomImage(PixelFormat::Raw8, 6, 8, BayerTilePattern::GRBG, 12, 8);
    std::vector<uint8_t> tight(48);
    // Copies only the 8 pixel bytes of each padded row, so the two images differ solely in stride.
    for (int r = 0; r < 6; ++r) std::memcpy(&tight[r * 8], padded.GetData() + r * 16, 8);
    Image unpadded(6, 8, 8, tight.data(), 48, PixelFormat::Raw8, BayerTilePattern::GRBG);
    padded.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
    unpadded.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
    Image a, b;
    ASSERT_EQ(ErrorType::Ok, padded.Convert(PixelFormat::Bgr, &a).GetType());
    ASSERT_EQ(ErrorType::Ok, unpadded.Convert(PixelFormat::Bgr, &b).GetType());
    EXPECT_EQ(Bytes(a), Bytes(b));
    // A red site keeps its own sample in byte 2 (GRBG: red at (0, 1)).
    EXPECT_EQ(tight[1], a.GetData()[3 + 2]);
    ASSERT_EQ(ErrorType::Ok, padded.Convert(PixelFormat::Bgru, &b).GetType());
    for (int p = 0; p < 48; ++p) {
        // Bgru from the primitive must equal the Bgr result with 255 appended to each pixel.
        ASSERT_EQ(0, std::memcmp(a.GetData() + 3 * p, b.GetData() + 4 * p, 3));
        ASSERT_EQ(255, b.GetData()[4 * p + 3]);
    }
    // 16-bit: one scratch image for frames of one size, a larger one for a larger frame.
    Image raw16 = RandomImage(PixelFormat::Raw16, 6, 8, BayerTilePattern::BGGR, 13);
    raw16.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
    ASSERT_EQ(ErrorType::Ok, raw16.Convert(PixelFormat::Bgr, &a).GetType());
    // The shared scratch image is at least one pixel per source pixel (48) after a 6 x 8 frame. A
    // second frame of the same size must not change its capacity.
    const uint32_t capacity = ProcessConverter().ScratchCapacity();
    EXPECT_GE(capacity, 48u);
    ASSERT_EQ(ErrorType::Ok, raw16.Convert(PixelFormat::Bgru, &b).GetType());
    EXPECT_EQ(capacity, ProcessConverter().ScratchCapacity());
    for (int p = 0; p < 48; ++p) {
        ASSERT_EQ(0, std::memcmp(a.GetData() + 3 * p, b.GetData() + 4 * p, 3));
    }
    // BGGR: blue at (0, 0) keeps its own sample scaled onto 8 bits.
    const uint16_t blue = static_cast<uint16_t>(raw16.GetData()[0] | raw16.GetData()[1] << 8);
    EXPECT_EQ((blue * 255 + 32767) / 65535, a.GetData()[0]);
    // A 64 x 64 frame needs a larger scratch image than the 6 x 8 frames, so the capacity must
    // grow to at least 4096.
    Image larger = RandomImage(PixelFormat::Raw16, 64, 64, BayerTilePattern::BGGR, 14);
    larger.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
    ASSERT_EQ(ErrorType::Ok, larger.Convert(PixelFormat::Bgr, &a).GetType());
    EXPECT_GE(ProcessConverter().ScratchCapacity(), 64u * 64u);
}

// Bilinear demosaic with mirrored borders, written per pixel: B, G, R of pixel (r, c) for the
// true tile (red at (rr, rc), blue at (br, bc) in the cell), before any scaling.
std::vector<uint32_t> BilinearReference(const std::vector<uint32_t>& x, int rows, int cols, int rr,
                                        int rc, int br, int bc) {
    // Mirrors without repeating the edge: row -1 reads row 1 and row `rows` reads rows - 2. With 7
    // rows, row 7 reads row 5.
    auto at = [&](int r, int c) {
        r = r < 0 ? 1 : (r >= rows ? rows - 2 : r);
        c = c < 0 ? 1 : (c >= cols ? cols - 2 : c);
        return x[r * cols + c];
    };
    std::vector<uint32_t> out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Sums of the four side neighbours and the four diagonals. Adding 2 before dividing by
            // 4, or 1 before dividing by 2, rounds half up.
            const uint32_t axis = at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1);
            const uint32_t diag =
                at(r - 1, c - 1) + at(r - 1, c + 1) + at(r + 1, c - 1) + at(r + 1, c + 1);
            const uint32_t beside = (at(r, c - 1) + at(r, c + 1) + 1) / 2;
            const uint32_t vertical = (at(r - 1, c) + at(r + 1, c) + 1) / 2;
            uint32_t red, green, blue;
            // At a red site, green comes from the side neighbours and blue from the diagonals, all
            // of which hold those colours.
            if (r % 2 == rr && c % 2 == rc) {
                red = at(r, c), green = (axis + 2) / 4, blue = (diag + 2) / 4;
            } else if (r % 2 == br && c % 2 == bc) {
                blue = at(r, c), green = (axis + 2) / 4, red = (diag + 2) / 4;
            } else {
                // On a row that holds red, the left and right neighbours are red and those above
                // and below are blue; on the other rows the roles swap.
                green = at(r, c);
                red = r % 2 == rr ? beside : vertical;
                blue = r % 2 == rr ? vertical : beside;
            }
            // Pushed as B, G, R to match the Bgr byte order it is compared against.
            out.insert(out.end(), {blue, green, red});
        }
    }
    return out;
}

TEST(ImageConverterTest, PrimitiveDemosaicValues) {
    // GBRG: red at (1, 0), blue at (0, 1). The wide image takes the vector loops.
    const std::pair<int, int> sizes[] = {{7, 9}, {6, 150}};
    for (const auto& size : sizes) {
        const int rows = size.first, cols = size.second, n = rows * cols;
        for (const bool sixteen : {false, true}) {
            Image raw = RandomImage(sixteen ? PixelFormat::Raw16 : PixelFormat::Raw8, rows, cols,
                                    BayerTilePattern::GBRG, 31);
            raw.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
            std::vector<uint32_t> samples(n);
            for (int i = 0; i < n; ++i) {
                samples[i] = sixteen ? static_cast<uint32_t>(raw.GetData()[2 * i] |
                                                             raw.GetData()[2 * i + 1] << 8)
                                     : raw.GetData()[i];
            }
            // GBRG puts red at row 1, column 0 and blue at row 0, column 1 of each cell.
            const auto want = BilinearReference(samples, rows, cols, 1, 0, 0, 1);
            Image out;
            ASSERT_EQ(ErrorType::Ok, raw.Convert(PixelFormat::Bgr, &out).GetType());
            for (size_t i = 0; i < want.size(); ++i) {
                const uint32_t expected = sixteen ? (want[i] * 255 + 32767) / 65535 : want[i];
                ASSERT_EQ(expected, out.GetData()[i]) << sixteen << " byte " << i;
            }
        }
    }
}

TEST(ImageConverterTest, ConcurrentConversionsOnTheOneConverter) {
    // Two cameras' callbacks converting at once, the 16-bit primitive demosaic included, which
    // shares the scratch image.
    std::vector<Image> sources;
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t i = 0; i < 4; ++i) {
        // The heights 16, 24, 32 and 40 differ, so concurrent 16-bit demosaics ask the shared
        // scratch image for different sizes.
        Image source = RandomImage(PixelFormat::Raw16, 16 + 8 * i, 24, BayerTilePattern::RGGB, i);
        source.SetColorProcessing(ColorProcessingMethod::IppDemosaic);
        Image out;
        // Expected bytes come from a serial run before any thread starts.
        EXPECT_EQ(ErrorType::Ok, source.Convert(PixelFormat::Bgr, &out).GetType());
        expected.push_back(Bytes(out));
        sources.push_back(source);
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread starts at a different source and cycles through all four, so each source is
        // converted five times per thread across 20 rounds.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const int i = (t + round) % 4;
                Image out;
                if (sources[i].Convert(PixelFormat::Bgr, &out) != ErrorType::Ok ||
                    Bytes(out) != expected[i]) {
                    // Each thread writes only its own counter, and the counters are read only
                    // after every join.
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);
}

}  // namespace
}  // namespace Korvex2
