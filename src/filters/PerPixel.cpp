/*
 * Recolours a picture in place, one contiguous run of pixels at a time. Each pass chooses between
 * the AVX2 and the portable kernel once, before the walk, and its lambda then runs on disjoint
 * runs, possibly on several threads at once. Binarisation takes two calls: binarizeThreshold reads
 * the whole picture first, and its result goes to binarizePixels, which overwrites the bytes that
 * were measured.
 */
#include "filters/PerPixel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "filters/KernelPath.h"
#include "filters/PixelMath.h"
#include "filters/PixelWalk.h"
#include "filters/PixelsAvx2.h"
#include "filters/Rounding.h"

namespace kx {
namespace {

// Decided from the size of the whole buffer, not of a run, so all runs of a picture are stored the
// same way.
bool streams(const PixelView& v) {
    return avx2::streamsPastCache(v.pixelBytes);
}

// At most 65536 * 255 = 16711680 per stretch, well within 32 bits.
constexpr std::size_t kSumStretch = std::size_t(1) << 16;

// The portable kernels: plain loops the compiler vectorises for any x86-64 at -O3.

void invertPortable(std::uint8_t* __restrict p, std::int64_t pixels) {
    for (std::int64_t i = 0; i < 3 * pixels; ++i)
        p[i] = std::uint8_t(~p[i]);
}

void rotatePortable(std::uint8_t* __restrict p, std::int64_t pixels) {
    for (std::int64_t x = 0; x < pixels; ++x) {
        std::uint8_t* px = p + 3 * x;
        // All three bytes are read before the first store, which overwrites the blue that px[2]
        // still needs.
        const std::uint8_t b = px[0], g = px[1], r = px[2];
        px[0] = g;
        px[1] = r;
        px[2] = b;
    }
}

void grayPortable(std::uint8_t* __restrict p, std::int64_t pixels) {
    for (std::int64_t x = 0; x < pixels; ++x) {
        std::uint8_t* px = p + 3 * x;
        const std::uint8_t g = math::gray(px[0], px[1], px[2]);
        px[0] = g;
        px[1] = g;
        px[2] = g;
    }
}

void sepiaPortable(std::uint8_t* __restrict p, std::int64_t pixels) {
    for (std::int64_t x = 0; x < pixels; ++x) {
        std::uint8_t* px = p + 3 * x;
        // No clamp is needed: a byte of 255 gives 21717 / 85 = 255 in both formulas.
        px[1] = math::sepiaGreen(px[1]);
        px[2] = math::sepiaRed(px[2]);
    }
}

void binarizePortable(std::uint8_t* __restrict p, std::int64_t pixels, std::int32_t least) {
    for (std::int64_t x = 0; x < pixels; ++x) {
        std::uint8_t* px = p + 3 * x;
        // The bytes are promoted to int, so the sum reaches 765 without wrapping.
        const std::int32_t s = px[0] + px[1] + px[2];
        const std::uint8_t out = s >= least ? 255 : 0;
        px[0] = out;
        px[1] = out;
        px[2] = out;
    }
}

std::uint64_t sumPortable(const std::uint8_t* __restrict p, std::int64_t bytes) {
    // 32-bit partial sums over stretches short enough that they cannot overflow.
    std::uint64_t sum = 0;
    for (std::int64_t start = 0; start < bytes; start += std::int64_t(kSumStretch)) {
        const std::int64_t end = std::min(start + std::int64_t(kSumStretch), bytes);
        std::uint32_t part = 0;
        for (std::int64_t i = start; i < end; ++i)
            part += p[i];
        sum += part;
    }
    return sum;
}

} // namespace

void invertPixels(const PixelView& v) {
    const bool wide = useAvx2(), stream = streams(v);
    forEachRun(v, [&](std::uint8_t* p, std::int64_t n) {
        wide ? avx2::invertRun(p, n, stream) : invertPortable(p, n);
    });
}

void contrastBytes(const PixelView& v) {
    const bool wide = useAvx2(), stream = streams(v);
    // This pass counts bytes, not pixels, hence the tripled grain. A band edge may fall inside a
    // pixel, which does no harm because each byte depends on itself alone.
    forBands(v.pixelBytes, 3 * bandPixels(), [&](std::int64_t first, std::int64_t end) {
        std::uint8_t* __restrict p = v.p + first;
        const std::int64_t n = end - first;
        if (wide)
            return avx2::contrastRun(p, n, stream);
        for (std::int64_t i = 0; i < n; ++i)
            p[i] = p[i] >= 128 ? 255 : 0;
    });
}

void rotateRgb(const PixelView& v) {
    const bool wide = useAvx2(), stream = streams(v);
    forEachRun(v, [&](std::uint8_t* p, std::int64_t n) {
        wide ? avx2::rotateRun(p, n, stream) : rotatePortable(p, n);
    });
}

namespace {

// A grain of 0 makes forEachRun use bandPixels(); kOneBand keeps the pass on the calling thread.
void grayPass(const PixelView& v, std::int64_t grain) {
    const bool wide = useAvx2(), stream = streams(v);
    forEachRun(
        v,
        [&](std::uint8_t* p, std::int64_t n) {
            wide ? avx2::grayRun(p, n, stream) : grayPortable(p, n);
        },
        grain);
}

} // namespace

void grayscalePixels(const PixelView& v) {
    grayPass(v, 0);
}

void grayscaleInBand(const PixelView& v) {
    grayPass(v, kOneBand);
}

void sepiaPixels(const PixelView& v) {
    const bool wide = useAvx2(), stream = streams(v);
    forEachRun(v, [&](std::uint8_t* p, std::int64_t n) {
        wide ? avx2::sepiaRun(p, n, stream) : sepiaPortable(p, n);
    });
}

std::int32_t binarizeThreshold(const PixelView& v, int n) {
    const bool wide = useAvx2();
    std::atomic<std::uint64_t> sum{0}; // integer sums: the same total in any order
    forEachRun(v, [&](std::uint8_t* p, std::int64_t pixels) {
        // One atomic addition per run, not per byte, keeps contention between bands low.
        sum += wide ? avx2::sumRun(p, 3 * pixels) : sumPortable(p, 3 * pixels);
    });
    // Counted from width and height, so it matches the bytes the walk summed, without fill bytes;
    // the doubles avoid integer overflow.
    const double count = 3.0 * double(v.imageWidth) * double(v.imageHeight);
    // An empty picture would otherwise divide 0 by 0.
    if (count == 0.0)
        return 0;
    // A mean of 120 with n = 2 gives 120 * 2 / 3 = 80.
    return std::int32_t(roundHalfEven(double(sum.load()) / count * double(n) / 3.0));
}

void binarizePixels(const PixelView& v, std::int32_t threshold) {
    // gray = (s + 1) / 3 >= T exactly when s >= 3T - 1, so the sum is compared directly.
    const std::int32_t least = threshold <= 0 ? 0 : threshold > 255 ? 766 : 3 * threshold - 1;
    const bool wide = useAvx2(), stream = streams(v);
    forEachRun(v, [&](std::uint8_t* p, std::int64_t n) {
        wide ? avx2::binarizeRun(p, n, least, stream) : binarizePortable(p, n, least);
    });
}

} // namespace kx
