// Each image operation on a 1 MP and a 24 MP picture, on one thread and on every thread of the
// pool, beside memcpy of the same buffer in the same run, and beside OpenCV's nearest equivalent
// (on one thread) when it is installed. The kernels run in place, again and again on their own
// output: none of them branches on the data.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#ifdef KX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "commands/FilterFrame.h"
#include "document/ByteBuffer.h"
#include "document/History.h"
#include "filters/Neighbourhood.h"
#include "filters/Parallel.h"
#include "filters/PerPixel.h"
#include "filters/Random.h"

using namespace kx;

namespace {

struct Size {
    std::int32_t width, height;
};

// 1 MP lives in the last-level cache; 24 MP (6000 x 4000, 72 MB) is memory-bound.
Size sizeFor(std::int64_t megapixels) {
    // Any argument other than 1 gives the large size, so an argument added to the macros below
    // would need a branch of its own here.
    return megapixels == 1 ? Size{1000, 1000} : Size{6000, 4000};
}

// A photo-like picture: smooth gradients with some texture. Its bytes live where a Document's
// pixels live (a ByteBuffer), as do memcpy's source and target.
struct Picture {
    // The stride is the row's 3 bytes per pixel rounded up to a multiple of 4: a width of 1001
    // needs 3003 bytes and gets 3004. The two sizes used here, 1000 and 6000, give 3000 and 18000,
    // so their rows have no padding.
    explicit Picture(Size s)
        : width(s.width), height(s.height), stride((3 * s.width + 3) / 4 * 4),
          bytes(std::size_t(stride) * std::size_t(s.height)) {
        std::memset(bytes.data(), 0, bytes.size());
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                // The row offset is multiplied as std::size_t, and the stride rather than 3 *
                // width steps between rows, so the fill stays right for widths that need padding.
                std::uint8_t* px = bytes.data() + std::size_t(y) * std::size_t(stride) + 3 * x;
                px[0] = std::uint8_t((x / 4 + y / 8) & 0xFF);
                // The product is largest at 5999 * 3999 = 23,990,001, well inside 32 bits; a much
                // larger picture would overflow here.
                px[1] = std::uint8_t((y / 3 + ((x * y) >> 6)) & 0xFF);
                px[2] = std::uint8_t((x ^ y) & 0xFF);
            }
    }
    // The view points into this picture's own buffer, so it must not outlive the picture. Its size
    // is narrowed to 32 bits, which the 72,000,000 bytes of the large picture fit.
    PixelView view() { return {bytes.data(), std::int32_t(bytes.size()), width, height, stride}; }

    // The stride must stay declared before the buffer: members are initialised in this order, and
    // the buffer's size is computed from the stride.
    std::int32_t width, height, stride;
    ByteBuffer bytes;
};

// Counts the buffer once per iteration, so the rates of memcpy, the kernels and OpenCV can be
// compared directly.
void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_memcpy(benchmark::State& state) {
    Picture a(sizeFor(state.range(0)));
    ByteBuffer b(a.bytes.size());
    // Writing the target before the loop keeps the cost of first touching its pages out of the
    // measured copies.
    std::memset(b.data(), 0, b.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.bytes.data(), b.size());
        // This and the clobber below make the compiler treat the copied bytes as used, so it can't
        // drop the copy or merge repeated ones.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    finish(state, b.size());
}
BENCHMARK(BM_memcpy)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

// The second argument is the number of threads a kernel may spread over: 1 for one thread, 0 for
// every thread of the pool (the label tells how many that is).
void runKernel(benchmark::State& state, const std::function<void(const PixelView&)>& kernel) {
    Picture pic(sizeFor(state.range(0)));
    // The thread limit is set before the label is built, because the label reports what
    // kernelThreads() returns under that limit.
    setKernelThreads(int(state.range(1)));
    state.SetLabel(std::to_string(kernelThreads()) + " threads");
    for (auto _ : state) {
        kernel(pic.view());
        benchmark::DoNotOptimize(pic.bytes.data());
        benchmark::ClobberMemory();
    }
    // The limit outlasts this function, so it goes back to 0 for benchmarks such as BM_invert that
    // don't set one themselves.
    setKernelThreads(0);
    finish(state, pic.bytes.size());
}

// Invert is the surface's kernel: the step's picture inverted into the pixels, here in place.
void BM_invert(benchmark::State& state) {
    // This one doesn't go through runKernel, since invertInto takes a destination besides the
    // view. It reads only the size argument, which is why it is registered with KX_BENCH.
    Picture pic(sizeFor(state.range(0)));
    for (auto _ : state) {
        invertInto(pic.bytes.data(), pic.view());
        benchmark::ClobberMemory();
    }
    finish(state, pic.bytes.size());
}

void BM_invertPixels(benchmark::State& state) {
    runKernel(state, invertPixels);
}
void BM_contrast(benchmark::State& state) {
    runKernel(state, contrastBytes);
}
void BM_rgbRotation(benchmark::State& state) {
    runKernel(state, rotateRgb);
}
void BM_grayscale(benchmark::State& state) {
    runKernel(state, grayscalePixels);
}
void BM_sepia(benchmark::State& state) {
    runKernel(state, sepiaPixels);
}
void BM_binarize(benchmark::State& state) {
    // The threshold is worked out from the current pixels inside the measured call, so each
    // iteration pays for finding it as well as for applying it.
    runKernel(state, [](const PixelView& v) { binarizePixels(v, binarizeThreshold(v, 3)); });
}
void BM_sharpen(benchmark::State& state) {
    runKernel(state, sharpenBytes);
}
void BM_soften(benchmark::State& state) {
    runKernel(state, softenBytes);
}
void BM_emboss(benchmark::State& state) {
    runKernel(state, [](const PixelView& v) { embossBytes(v, 1); });
}
void BM_outline(benchmark::State& state) {
    runKernel(state, outlineBytes);
}
void BM_diffuse(benchmark::State& state) {
    // Each iteration seeds a new generator from the clock, so the resulting pixels differ from run
    // to run.
    runKernel(state, [](const PixelView& v) { diffusePixels(v, SplitMix64::fromClock()); });
}

// Passes one argument, the megapixels. A function that reads state.range(1), as runKernel does,
// needs KX_BENCH_THREADS instead.
#define KX_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)
// Runs four combinations: 1 and 24 MP, each with a thread argument of 1 and of 0. Wall-clock time
// is needed because the default CPU time covers the calling thread only and would leave out work
// done on the pool's threads.
#define KX_BENCH_THREADS(fn)                                                                       \
    BENCHMARK(fn)->ArgsProduct({{1, 24}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond)
KX_BENCH(BM_invert);
KX_BENCH_THREADS(BM_invertPixels);
KX_BENCH_THREADS(BM_contrast);
KX_BENCH_THREADS(BM_rgbRotation);
KX_BENCH_THREADS(BM_grayscale);
KX_BENCH_THREADS(BM_sepia);
KX_BENCH_THREADS(BM_binarize);
KX_BENCH_THREADS(BM_sharpen);
KX_BENCH_THREADS(BM_soften);
KX_BENCH_THREADS(BM_emboss);
KX_BENCH_THREADS(BM_outline);
KX_BENCH_THREADS(BM_diffuse);

#ifdef KX_HAVE_OPENCV
// OpenCV on the same buffer (a CV_8UC3 header over it), one thread.
void runCv(benchmark::State& state, const std::function<void(cv::Mat&)>& op) {
    cv::setNumThreads(1);
    Picture pic(sizeFor(state.range(0)));
    // The header borrows the picture's bytes and takes rows before columns. An operation that
    // leaves the matrix's size and type alone keeps writing into that buffer; one that changed
    // either would make OpenCV allocate another.
    cv::Mat mat(pic.height, pic.width, CV_8UC3, pic.bytes.data(), std::size_t(pic.stride));
    for (auto _ : state) {
        op(mat);
        benchmark::DoNotOptimize(pic.bytes.data());
        benchmark::ClobberMemory();
    }
    finish(state, pic.bytes.size());
}

void BM_cv_bitwise_not(benchmark::State& state) {
    runCv(state, [](cv::Mat& m) { cv::bitwise_not(m, m); });
}
void BM_cv_threshold(benchmark::State& state) {
    runCv(state, [](cv::Mat& m) { cv::threshold(m, m, 127, 255, cv::THRESH_BINARY); });
}
void BM_cv_mixChannels(benchmark::State& state) {
    runCv(state, [](cv::Mat& m) {
        // Read as pairs of source and destination channel: 1 to 0, 2 to 1, 0 to 2. The count
        // passed below is therefore 3 pairs, not 6 entries.
        const int from[] = {1, 0, 2, 1, 0, 2};
        cv::mixChannels(&m, 1, &m, 1, from, 3);
    });
}
void BM_cv_cvtColor_gray(benchmark::State& state) {
    // Kept outside the lambda so that its memory is allocated by the first iteration and reused by
    // the later ones.
    cv::Mat gray;
    runCv(state, [&gray](cv::Mat& m) {
        cv::cvtColor(m, gray, cv::COLOR_BGR2GRAY);
        cv::cvtColor(gray, m, cv::COLOR_GRAY2BGR);
    });
}
void BM_cv_LUT_sepia(benchmark::State& state) {
    cv::Mat lut(1, 256, CV_8UC3);
    // Channel 0 keeps its value while the other two are lifted: entry 0 is (0, 66, 132), and entry
    // 255 is (255, 255, 255), as 21717 / 85 truncates to 255. The results thus fit a byte without
    // clamping.
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec3b>(i) = cv::Vec3b(std::uint8_t(i), std::uint8_t((5652 + 63 * i) / 85),
                                         std::uint8_t((11262 + 41 * i) / 85));
    runCv(state, [&lut](cv::Mat& m) { cv::LUT(m, lut, m); });
}
void BM_cv_binarize(benchmark::State& state) {
    cv::Mat gray;
    runCv(state, [&gray](cv::Mat& m) {
        // Only channel 0's mean is used. With a mean of 120.5 the limit below is 119.5, so gray
        // 120 becomes 255 and gray 119 becomes 0.
        const double t = cv::mean(m)[0];
        cv::cvtColor(m, gray, cv::COLOR_BGR2GRAY);
        cv::threshold(gray, gray, t - 1, 255, cv::THRESH_BINARY);
        cv::cvtColor(gray, m, cv::COLOR_GRAY2BGR);
    });
}
void BM_cv_filter2D_sharpen(benchmark::State& state) {
    // Weighs the pixel by 1.5 and takes away half of its neighbour one row down and one column
    // left. The weights add up to 1, so flat areas keep their value; a pixel of 100 beside an 80
    // becomes 150 - 40 = 110.
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 1.5f, 0, -0.5f, 0, 0);
    runCv(state, [&k](cv::Mat& m) { cv::filter2D(m, m, -1, k); });
}
void BM_cv_blur(benchmark::State& state) {
    runCv(state, [](cv::Mat& m) { cv::blur(m, m, cv::Size(3, 3)); });
}
void BM_cv_filter2D_emboss(benchmark::State& state) {
    // The weights add up to 0, so with the 128 added below a flat area turns mid-gray, and a pixel
    // of 100 whose lower left neighbour is 80 gives 148.
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 1, 0, -1, 0, 0);
    cv::Mat gray;
    runCv(state, [&](cv::Mat& m) {
        cv::filter2D(m, m, -1, k, cv::Point(-1, -1), 128);
        cv::cvtColor(m, gray, cv::COLOR_BGR2GRAY);
        cv::cvtColor(gray, m, cv::COLOR_GRAY2BGR);
    });
}
void BM_cv_outline(benchmark::State& state) {
    // Takes half of each lower diagonal neighbour from the pixel: flat areas become 0, and 100
    // above 80 and 60 gives 100 - 40 - 30 = 30. Negative results saturate to 0.
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 1, 0, -0.5f, 0, -0.5f);
    cv::Mat gray;
    runCv(state, [&](cv::Mat& m) {
        cv::cvtColor(m, gray, cv::COLOR_BGR2GRAY);
        cv::filter2D(gray, gray, -1, k);
        cv::cvtColor(gray, m, cv::COLOR_GRAY2BGR);
    });
}
void BM_cv_remap(benchmark::State& state) {
    const Size s = sizeFor(state.range(0));
    cv::Mat mapX(s.height, s.width, CV_32FC1), mapY(s.height, s.width, CV_32FC1);
    // The fixed seed gives the same map in each run. Each pixel uses two consecutive positions of
    // the sequence, one for x and one for y, and all of this happens before the timing starts.
    const SplitMix64 random(1);
    std::uint64_t n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            mapX.at<float>(y, x) = float(x + diffuseOffset(random.at(n++)));
            mapY.at<float>(y, x) = float(y + diffuseOffset(random.at(n++)));
        }
    cv::Mat out;
    runCv(state, [&](cv::Mat& m) {
        // remap can't work in place, so it writes to a second matrix, and the copy back is part of
        // the measured time. Coordinates outside the picture take the nearest edge pixel.
        cv::remap(m, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        out.copyTo(m);
    });
}

KX_BENCH(BM_cv_bitwise_not);
KX_BENCH(BM_cv_threshold);
KX_BENCH(BM_cv_mixChannels);
KX_BENCH(BM_cv_cvtColor_gray);
KX_BENCH(BM_cv_LUT_sepia);
KX_BENCH(BM_cv_binarize);
KX_BENCH(BM_cv_filter2D_sharpen);
KX_BENCH(BM_cv_blur);
KX_BENCH(BM_cv_filter2D_emboss);
KX_BENCH(BM_cv_outline);
KX_BENCH(BM_cv_remap);
#endif

} // namespace

BENCHMARK_MAIN();
