// Image processing speed: every demosaicing method into Bgr and Bgru, 16-bit Bayer, YUV and grey
// to Bgr, Bgr to grey and the statistics, in megapixels per second on a 2448 x 2048 and a
// 640 x 480 frame, on one thread and on every core, beside a plain memory copy of the same frame
// (the bandwidth the simple conversions are measured against) and, when built with OpenCV, its
// comparable Bayer conversions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "library/foundation/Image.h"
#include "library/foundation/ImageStatistics.h"

#ifdef KX2_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace Korvex2 {
namespace {

// Each benchmark thread works on frames of its own, as the image callbacks of several cameras do.
struct Frame {
    // Measures how fast the library's Image class converts and gathers statistics on synthetic
    // frames, beside a plain memcpy and, optionally, OpenCV's cvtColor. MakeFrame fills a frame of
    // the chosen format with a noisy gradient. Convert and OpenCv make one untimed call before
    // timing repeated calls. Every benchmark reports pixels, bytes and megapixels per second
    // through SetRates. Sizes gives every benchmark two frame sizes, as rows and columns, with
    // one-thread and all-core runs timed in wall-clock milliseconds. The conversions are
    // registered by macro, one function per format pair and method.
    std::vector<uint8_t> bytes;
    // Built by MakeFrame over the storage of bytes.
    Image image;
};

Frame MakeFrame(PixelFormat format, uint32_t rows, uint32_t cols, ColorProcessingMethod method,
                uint32_t seed) {
    Frame frame;
    // Rounds the bits of one row up to whole bytes: 12 bits per pixel over 641 columns gives (7692
    // + 7) / 8 = 962 bytes.
    const uint32_t stride = (Image::DetermineBitsPerPixel(format) * cols + 7) / 8;
    frame.bytes.resize(static_cast<size_t>(stride) * rows);
    // Smooth data with noise: the gradient methods take their weighted branches as on a picture.
    std::mt19937 rng(seed);
    for (size_t i = 0; i < frame.bytes.size(); ++i) {
        // Rises by one every 16 bytes along a row and every 16 rows down, plus 0 to 15 of noise,
        // wrapping at 256.
        frame.bytes[i] = static_cast<uint8_t>((i % stride) / 16 + (i / stride) / 16 + (rng() & 15));
    }
    frame.image = Image(rows, cols, stride, frame.bytes.data(),
                        static_cast<uint32_t>(frame.bytes.size()), format, BayerTilePattern::RGGB);
    frame.image.SetColorProcessing(method);
    return frame;
}

void SetRates(benchmark::State& state, uint64_t pixels, uint64_t bytesMoved) {
    // Items are pixels, bytes are read plus written, and MPix/s is the pixel count as a rate:
    // 5013504 pixels per iteration at 100 iterations a second reads about 501 MPix/s.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesMoved));
    state.counters["MPix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

void Convert(benchmark::State& state, PixelFormat from, PixelFormat to,
             ColorProcessingMethod method) {
    const auto rows = static_cast<uint32_t>(state.range(0));
    const auto cols = static_cast<uint32_t>(state.range(1));
    // Seeded with the thread index, so each thread converts different data.
    Frame frame = MakeFrame(from, rows, cols, method, static_cast<uint32_t>(state.thread_index()));
    Image out;
    // An untimed first call checks that the format pair converts and fills out once; the results
    // of the timed calls are not checked.
    if (frame.image.Convert(to, &out) != ErrorType::Ok) {
        state.SkipWithError("conversion failed");
        return;
    }
    for (auto _ : state) {
        frame.image.Convert(to, &out);
        // Keeps the compiler from dropping a conversion whose output is never read.
        benchmark::DoNotOptimize(out.GetData());
        benchmark::ClobberMemory();
    }
    SetRates(state, static_cast<uint64_t>(rows) * cols,
             frame.bytes.size() + static_cast<uint64_t>(out.GetStride()) * rows);
}

void MemoryCopy(benchmark::State& state) {
    // A Bgr-sized frame at three bytes per pixel: 2048 * 2448 * 3 = 15040512 bytes.
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 3;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    // Bytes moved: read plus written, as for the conversions.
    SetRates(state, static_cast<uint64_t>(state.range(0)) * state.range(1), 2 * bytes);
}

void Statistics(benchmark::State& state, PixelFormat format, StatisticsChannel channel) {
    const auto rows = static_cast<uint32_t>(state.range(0));
    const auto cols = static_cast<uint32_t>(state.range(1));
    Frame frame = MakeFrame(format, rows, cols, ColorProcessingMethod::Default, 3);
    ImageStatistics stats;
    // Only the measured channel is enabled, so each run times that channel's work alone.
    stats.Channel(channel)->enabled = true;
    for (auto _ : state) {
        frame.image.CalculateStatistics(&stats);
        benchmark::DoNotOptimize(stats.Channel(channel)->mean);
    }
    // Only input bytes count, since statistics produce no image.
    SetRates(state, static_cast<uint64_t>(rows) * cols, frame.bytes.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // Both sizes run on one thread, then again on every core when there is more than one;
    // hardware_concurrency returns 0 when unknown, which also leaves only the one-thread runs.
    b->Args({2048, 2448})->Args({480, 640})->Threads(1);
    if (cores > 1) b->Threads(cores);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Defines a benchmark function that forwards to Convert and registers it with Sizes under the
// given name.
#define KX2_CONVERSION(name, from, to, method)                                             \
    void name(benchmark::State& state) {                                                   \
        Convert(state, PixelFormat::from, PixelFormat::to, ColorProcessingMethod::method); \
    }                                                                                      \
    BENCHMARK(name)->Apply(Sizes)

BENCHMARK(MemoryCopy)->Apply(Sizes);

KX2_CONVERSION(Raw8BlockToBgr, Raw8, Bgr, BlockReplicate);
KX2_CONVERSION(Raw8BlockToBgru, Raw8, Bgru, BlockReplicate);
KX2_CONVERSION(Raw8EdgeAwareToBgr, Raw8, Bgr, EdgeAwareGreen);
KX2_CONVERSION(Raw8EdgeAwareToBgru, Raw8, Bgru, EdgeAwareGreen);
KX2_CONVERSION(Raw8GradientLinearToBgr, Raw8, Bgr, GradientCorrectedLinear);
KX2_CONVERSION(Raw8GradientLinearToBgru, Raw8, Bgru, GradientCorrectedLinear);
KX2_CONVERSION(Raw8VariableGradientsToBgr, Raw8, Bgr, VariableGradients);
KX2_CONVERSION(Raw8VariableGradientsToBgru, Raw8, Bgru, VariableGradients);
KX2_CONVERSION(Raw8PrimitiveBilinearToBgr, Raw8, Bgr, IppDemosaic);
KX2_CONVERSION(Raw8PrimitiveBilinearToBgru, Raw8, Bgru, IppDemosaic);
KX2_CONVERSION(Raw8NoDemosaicToBgr, Raw8, Bgr, NoDemosaic);
KX2_CONVERSION(Raw16BlockToBgr, Raw16, Bgr, BlockReplicate);
KX2_CONVERSION(Raw16EdgeAwareToBgr, Raw16, Bgr, EdgeAwareGreen);
KX2_CONVERSION(Raw16GradientLinearToBgr, Raw16, Bgr, GradientCorrectedLinear);
KX2_CONVERSION(Raw16VariableGradientsToBgr, Raw16, Bgr, VariableGradients);
KX2_CONVERSION(Raw16PrimitiveBilinearToBgr, Raw16, Bgr, IppDemosaic);
KX2_CONVERSION(Raw16BlockToBgru, Raw16, Bgru, BlockReplicate);
KX2_CONVERSION(Yuv422ToBgr, Yuv422, Bgr, Default);
KX2_CONVERSION(Yuv411ToBgr, Yuv411, Bgr, Default);
KX2_CONVERSION(Mono8ToBgr, Mono8, Bgr, Default);
KX2_CONVERSION(Mono16ToBgr, Mono16, Bgr, Default);
KX2_CONVERSION(BgrToMono8, Bgr, Mono8, Default);

void StatisticsMono8(benchmark::State& s) {
    Statistics(s, PixelFormat::Mono8, StatisticsChannel::Grey);
}
void StatisticsBgrChannels(benchmark::State& s) {
    // Red stands for the per-channel statistics of a Bgr frame.
    Statistics(s, PixelFormat::Bgr, StatisticsChannel::Red);
}
void StatisticsBgrHue(benchmark::State& s) {
    Statistics(s, PixelFormat::Bgr, StatisticsChannel::Hue);
}
BENCHMARK(StatisticsMono8)->Apply(Sizes);
BENCHMARK(StatisticsBgrChannels)->Apply(Sizes);
BENCHMARK(StatisticsBgrHue)->Apply(Sizes);

#ifdef KX2_BENCH_OPENCV
// OpenCV side by side: its own parallelism is switched off (one thread per benchmark thread), so
// both sides are measured the same way.
void OpenCv(benchmark::State& state, int code, int type, int channels) {
    const int rows = static_cast<int>(state.range(0));
    const int cols = static_cast<int>(state.range(1));
    cv::Mat src(rows, cols, CV_MAKETYPE(type, channels));
    // The upper bound of the uniform fill follows the element depth.
    cv::randu(src, 0, type == CV_16U ? 65535 : 255);
    cv::Mat dst;
    // The untimed call lets cvtColor allocate dst before timing starts.
    cv::cvtColor(src, dst, code);
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    SetRates(state, static_cast<uint64_t>(rows) * cols,
             src.total() * src.elemSize() + dst.total() * dst.elemSize());
}

#define KX2_OPENCV(name, code, type, channels)                                  \
    void name(benchmark::State& state) { OpenCv(state, code, type, channels); } \
    BENCHMARK(name)->Apply(Sizes)

KX2_OPENCV(OpenCvBayerBilinearToBgr, cv::COLOR_BayerBG2BGR, CV_8U, 1);
KX2_OPENCV(OpenCvBayerBilinearToBgra, cv::COLOR_BayerBG2BGRA, CV_8U, 1);
KX2_OPENCV(OpenCvBayerEdgeAwareToBgr, cv::COLOR_BayerBG2BGR_EA, CV_8U, 1);
KX2_OPENCV(OpenCvBayerVngToBgr, cv::COLOR_BayerBG2BGR_VNG, CV_8U, 1);
KX2_OPENCV(OpenCvBayer16BilinearToBgr, cv::COLOR_BayerBG2BGR, CV_16U, 1);
KX2_OPENCV(OpenCvUyvyToBgr, cv::COLOR_YUV2BGR_UYVY, CV_8U, 2);
KX2_OPENCV(OpenCvGrayToBgr, cv::COLOR_GRAY2BGR, CV_8U, 1);
KX2_OPENCV(OpenCvBgrToGray, cv::COLOR_BGR2GRAY, CV_8U, 3);

// A global object, constructed before BENCHMARK_MAIN's main runs, so OpenCV is single-threaded
// before any benchmark starts.
struct OpenCvSingleThreaded {
    OpenCvSingleThreaded() { cv::setNumThreads(1); }
} gOpenCvSingleThreaded;
#endif

}  // namespace
}  // namespace Korvex2

BENCHMARK_MAIN();
