// The image container: geometry and buffer rules, copies sharing one buffer, and release
// functions that run exactly once, also when copies let go on two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "library/foundation/Image.h"

namespace Korvex2 {
namespace {

// Each row pairs a pixel format with the bit count DetermineBitsPerPixel must give; the last row
// casts a number outside the listed formats and expects 0, so unknown formats report no bits
// rather than failing.
TEST(ImageTest, BitsPerPixelTable) {
    const std::pair<PixelFormat, uint32_t> table[] = {
        {PixelFormat::Mono8, 8},
        {PixelFormat::Yuv411, 12},
        {PixelFormat::Yuv422, 16},
        {PixelFormat::Yuv444, 24},
        {PixelFormat::Rgb8, 24},
        {PixelFormat::Mono16, 16},
        {PixelFormat::Rgb16, 48},
        {PixelFormat::SignedMono16, 16},
        {PixelFormat::SignedRgb16, 48},
        {PixelFormat::Raw8, 8},
        {PixelFormat::Raw16, 16},
        {PixelFormat::Mono12, 12},
        {PixelFormat::Raw12, 12},
        {PixelFormat::Bgr, 24},
        {PixelFormat::Bgru, 32},
        {PixelFormat::Rgbu, 32},
        {static_cast<PixelFormat>(0x1234), 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.second, Image::DetermineBitsPerPixel(row.first));
    }
    // The library default is BlockReplicate, yet a new image reports Default (checked below), so
    // an image keeps the Default marker instead of resolving it at construction.
    EXPECT_EQ(ColorProcessingMethod::BlockReplicate, Image::GetDefaultColorProcessing());
}

// An image built without arguments owns no buffer, so both addressing calls must answer nullptr
// even for index 0.
TEST(ImageTest, NewImageIsEmpty) {
    Image image;
    EXPECT_EQ(nullptr, image.GetData());
    EXPECT_EQ(0u, image.GetDataSize());
    EXPECT_EQ(ColorProcessingMethod::Default, image.GetColorProcessing());
    EXPECT_EQ(0, image.GetTimeStamp().seconds);
    EXPECT_EQ(0u, image.GetMetadata().words[40]);
    EXPECT_EQ(nullptr, image.GetByteAt(0));
    EXPECT_EQ(nullptr, image.GetPixelAt(0, 0));
}

TEST(ImageTest, SetDimensionsChecksStrideAndAllocates) {
    Image image;
    // Mono12 packs 12 bits per pixel, so 640 columns need 640 * 12 / 8 = 960 bytes per row; a
    // stride of 640 is refused, and 960 is the smallest stride accepted.
    Error error = image.SetDimensions(480, 640, 640, PixelFormat::Mono12, BayerTilePattern::None);
    EXPECT_EQ(ErrorType::InvalidParameter, error.GetType());
    EXPECT_STREQ(
        "The specified stride is less than the number of bytes required for a row of data.",
        error.GetDescription());
    EXPECT_STREQ("Image", error.GetFilename());
    ASSERT_EQ(
        ErrorType::Ok,
        image.SetDimensions(480, 640, 960, PixelFormat::Mono12, BayerTilePattern::None).GetType());
    // An owned buffer is sized rows times stride, here 480 * 960 = 460800 bytes, not rows times
    // the packed row width.
    EXPECT_EQ(480u * 960u, image.GetDataSize());
    ASSERT_NE(nullptr, image.GetData());
    uint32_t rows = 0, cols = 0, stride = 0;
    PixelFormat format;
    BayerTilePattern tile;
    image.GetDimensions(&rows, &cols, &stride, &format, &tile);
    EXPECT_EQ(480u, rows);
    EXPECT_EQ(640u, cols);
    EXPECT_EQ(960u, stride);
    EXPECT_EQ(PixelFormat::Mono12, format);
    EXPECT_EQ(12u, image.GetBitsPerPixel());
    // A smaller geometry keeps the buffer; it is never shrunk.
    uint8_t* data = image.GetData();
    ASSERT_EQ(
        ErrorType::Ok,
        image.SetDimensions(10, 10, 10, PixelFormat::Mono8, BayerTilePattern::RGGB).GetType());
    // The new geometry needs only 10 * 10 = 100 bytes, but both the pointer and the reported size
    // of the earlier allocation stay.
    EXPECT_EQ(data, image.GetData());
    EXPECT_EQ(480u * 960u, image.GetDataSize());
}

TEST(ImageTest, CallerBufferIsKeptAndNeverGrown) {
    std::vector<uint8_t> memory(1000);
    // The image wraps 1000 caller bytes; 10 rows of 128 bytes need 1280 and fail, while 7 rows
    // need 896 and fit, and the caller pointer is kept rather than replaced by an owned
    // allocation.
    Image image(1, 1, 1, memory.data(), 1000, PixelFormat::Mono8);
    Error error = image.SetDimensions(10, 128, 128, PixelFormat::Mono8, BayerTilePattern::None);
    EXPECT_EQ(ErrorType::BufferTooSmall, error.GetType());
    EXPECT_STREQ("The buffer associated with this image is too small for the requested dimensions.",
                 error.GetDescription());
    EXPECT_EQ(1u, image.GetRows());  // a failed call leaves the image as it was
    EXPECT_EQ(
        ErrorType::Ok,
        image.SetDimensions(7, 128, 128, PixelFormat::Mono8, BayerTilePattern::None).GetType());
    EXPECT_EQ(memory.data(), image.GetData());
}

TEST(ImageTest, SizesAreComputedIn64Bits) {
    // 65536 rows of 65536 bytes wrap to 0 in 32 bits; it must not pass as "fits".
    std::vector<uint8_t> memory(16);
    Image image(1, 1, 1, memory.data(), 16, PixelFormat::Mono8);
    EXPECT_EQ(ErrorType::BufferTooSmall,
              image.SetDimensions(65536, 65536, 65536, PixelFormat::Mono8, BayerTilePattern::None)
                  .GetType());
    Image owned;
    // For an owned buffer any error type passes here; what matters is that the 4 GiB request
    // leaves no buffer behind.
    EXPECT_NE(ErrorType::Ok,
              owned.SetDimensions(65536, 65536, 65536, PixelFormat::Mono8, BayerTilePattern::None)
                  .GetType());
    EXPECT_EQ(nullptr, owned.GetData());
}

TEST(ImageTest, PixelAndByteAddressing) {
    std::vector<uint8_t> memory(2 * 30);
    // Raw12 over 16 columns needs 24 bytes per row, so the stride of 30 leaves 6 padding bytes.
    // Column offsets are column * 12 / 8 rounded down: column 3 gives 4, and row 1, column 4 gives
    // 30 + 6 = 36.
    Image image(2, 16, 30, memory.data(), static_cast<uint32_t>(memory.size()), PixelFormat::Raw12);
    EXPECT_EQ(memory.data() + 4, image.GetPixelAt(0, 3));
    EXPECT_EQ(memory.data() + 30 + 6, image.GetPixelAt(1, 4));
    // Row 2 and column 16 each lie one past the geometry, so both addresses are refused.
    EXPECT_EQ(nullptr, image.GetPixelAt(2, 0));
    EXPECT_EQ(nullptr, image.GetPixelAt(0, 16));
    // Byte addressing is bounded by the buffer size of 60 bytes, not by rows and columns.
    EXPECT_EQ(memory.data() + 59, image.GetByteAt(59));
    EXPECT_EQ(nullptr, image.GetByteAt(60));
}

TEST(ImageTest, CopiesShareTheBufferAndDeepCopyDuplicates) {
    Image a;
    ASSERT_EQ(ErrorType::Ok,
              a.SetDimensions(4, 4, 8, PixelFormat::Mono8, BayerTilePattern::GRBG).GetType());
    a.GetData()[5] = 42;
    a.SetColorProcessing(ColorProcessingMethod::EdgeAwareGreen);
    ImageTimeStamp stamp;
    stamp.seconds = 77;
    a.SetTimeStamp(stamp);
    // The copy constructor shares the same buffer and carries the color processing setting along.
    Image shallow(a);
    EXPECT_EQ(a.GetData(), shallow.GetData());
    EXPECT_EQ(ColorProcessingMethod::EdgeAwareGreen, shallow.GetColorProcessing());
    Image deep;
    // DeepCopy allocates its own buffer and copies the bytes together with stride, Bayer tile,
    // color processing and time stamp.
    ASSERT_EQ(ErrorType::Ok, deep.DeepCopy(&a).GetType());
    EXPECT_NE(a.GetData(), deep.GetData());
    EXPECT_EQ(42, deep.GetData()[5]);
    EXPECT_EQ(8u, deep.GetStride());
    EXPECT_EQ(BayerTilePattern::GRBG, deep.GetBayerTilePattern());
    EXPECT_EQ(ColorProcessingMethod::EdgeAwareGreen, deep.GetColorProcessing());
    EXPECT_EQ(77, deep.GetTimeStamp().seconds);
}

TEST(ImageTest, DeepCopyRefusesSourcesItCannotReadWhole) {
    Image target;
    EXPECT_STREQ("The image object passed in was NULL or invalid.",
                 target.DeepCopy(nullptr).GetDescription());
    // After ReleaseBuffer the geometry stays but the data is gone.
    Image released;
    ASSERT_EQ(
        ErrorType::Ok,
        released.SetDimensions(8, 8, 8, PixelFormat::Mono8, BayerTilePattern::None).GetType());
    // ReleaseBuffer keeps rows, columns and stride but drops the data, so a deep copy of it has
    // nothing to read.
    released.ReleaseBuffer();
    EXPECT_EQ(ErrorType::InvalidParameter, target.DeepCopy(&released).GetType());
    // A caller buffer shorter than the geometry it claims.
    std::vector<uint8_t> memory(10);
    // The geometry claims 8 * 8 = 64 bytes over only 10 caller bytes; the copy is refused and the
    // target stays without data.
    Image shortImage(8, 8, 8, memory.data(), 10, PixelFormat::Mono8);
    EXPECT_EQ(ErrorType::InvalidParameter, target.DeepCopy(&shortImage).GetType());
    EXPECT_EQ(nullptr, target.GetData());
    // A destination over a small caller buffer.
    std::vector<uint8_t> small(16);
    Image into(1, 1, 1, small.data(), 16, PixelFormat::Mono8);
    Image source;
    ASSERT_EQ(ErrorType::Ok,
              source.SetDimensions(8, 8, 8, PixelFormat::Mono8, BayerTilePattern::None).GetType());
    // The destination wraps 16 caller bytes and the source needs 64; a caller buffer is not grown,
    // so the copy fails with BufferTooSmall.
    Error error = into.DeepCopy(&source);
    EXPECT_EQ(ErrorType::BufferTooSmall, error.GetType());
    EXPECT_STREQ("The current buffer was too small to hold the desired image data.",
                 error.GetDescription());
}

// A buffer of caller memory with one counting release function.
struct Delivered {
    // The vector is declared before the image, so its memory exists when the image member is
    // initialized with memory.data().
    std::vector<uint8_t> memory = std::vector<uint8_t>(64);
    std::atomic<int> released{0};
    Image image{8, 8, 8, memory.data(), 64, PixelFormat::Mono8};
    Delivered() {
        // The release function captures this, so the Delivered object must stay alive until the
        // last copy of its image lets go.
        image.AddReleaseFunction([this] {
            ++released;
            return ErrorOk();
        });
    }
};

TEST(ImageTest, ReleaseFunctionsRunOnceInTheLastHolder) {
    Delivered d;
    {
        auto first = std::make_unique<Image>(d.image);
        auto second = std::make_unique<Image>(d.image);
        // The original gives up its share first; the two copies still hold the buffer, so the
        // count stays 0 until the second copy is destroyed.
        d.image.ReleaseBuffer();
        EXPECT_EQ(0, d.released);
        first.reset();
        EXPECT_EQ(0, d.released);
        second.reset();
        EXPECT_EQ(1, d.released);
    }
    // The caller's memory was not freed: it is still ours to write (ASan would see a free).
    d.memory[0] = 1;
    // Releasing an image that no longer holds a buffer returns Ok and runs nothing again.
    EXPECT_EQ(ErrorType::Ok, d.image.ReleaseBuffer().GetType());
    EXPECT_EQ(1, d.released);
}

// Release functions run in the order they were added, and ReleaseBuffer returns the result of the
// last one even after earlier ones succeed.
TEST(ImageTest, ReleaseBufferReturnsTheLastFunctionsResultAndRunsInOrder) {
    std::vector<uint8_t> memory(4);
    Image image(2, 2, 2, memory.data(), 4, PixelFormat::Mono8);
    std::vector<int> order;
    image.AddReleaseFunction([&order] {
        order.push_back(1);
        return ErrorOk();
    });
    image.AddReleaseFunction([&order] {
        order.push_back(2);
        static const char* const kErrorModule = "Test";
        return KX2_ERROR(ErrorType::Failed, "requeue failed");
    });
    Error result = image.ReleaseBuffer();
    EXPECT_EQ(ErrorType::Failed, result.GetType());
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    EXPECT_EQ(0u, image.GetDataSize());
    EXPECT_EQ(nullptr, image.GetData());
    // Without a buffer: Ok, nothing runs again.
    EXPECT_EQ(ErrorType::Ok, image.ReleaseBuffer().GetType());
    EXPECT_EQ(2u, order.size());
    // With no buffer held there is nothing to attach a release function to, so adding one is
    // refused.
    EXPECT_EQ(ErrorType::InvalidParameter,
              image.AddReleaseFunction([] { return ErrorOk(); }).GetType());
}

TEST(ImageTest, AssignmentAndSetDataLetTheOldBufferGo) {
    Delivered d;
    Image other;
    ASSERT_EQ(ErrorType::Ok,
              other.SetDimensions(2, 2, 2, PixelFormat::Mono8, BayerTilePattern::None).GetType());
    Image holder(d.image);
    d.image.ReleaseBuffer();
    // Assignment drops holder's share of the delivered buffer; the original already released its
    // share, so the function runs here.
    holder = other;  // holder was the last holder of the delivered buffer
    EXPECT_EQ(1, d.released);
    EXPECT_EQ(other.GetData(), holder.GetData());

    Delivered e;
    uint8_t fresh[4] = {};
    // SetData gives the old buffer back, running its release function once, and the new memory
    // starts with no release functions.
    ASSERT_EQ(ErrorType::Ok, e.image.SetData(fresh, sizeof(fresh)).GetType());
    EXPECT_EQ(1, e.released);  // given back when replaced, never attached to the new memory
    e.image.ReleaseBuffer();
    EXPECT_EQ(1, e.released);
}

// Each of the 500 rounds leaves two copies as the only holders and releases them on two threads at
// once; any round that runs the function twice or never is counted.
TEST(ImageTest, CopiesLettingGoOnTwoThreadsRunTheFunctionsExactlyOnce) {
    constexpr int kRounds = 500;
    int twice = 0, never = 0;
    for (int round = 0; round < kRounds; ++round) {
        Delivered d;
        Image a(d.image);
        Image b(d.image);
        d.image.ReleaseBuffer();
        std::atomic<bool> go{false};
        std::thread ta([&] {
            // Both threads spin on the same flag so their ReleaseBuffer calls start as close
            // together as possible, which is what makes the race likely.
            while (!go) {
            }
            a.ReleaseBuffer();
        });
        std::thread tb([&] {
            while (!go) {
            }
            b.ReleaseBuffer();
        });
        go = true;
        ta.join();
        tb.join();
        // Each round's count must be exactly 1; the two tallies separate a doubled run from a lost
        // one.
        twice += d.released > 1;
        never += d.released == 0;
    }
    EXPECT_EQ(0, twice);
    EXPECT_EQ(0, never);
}

}  // namespace
}  // namespace Korvex2
