#include "filters/PerPixel.h"

#include <cstddef>

#include "filters/Hot.h"
#include "filters/PixelWalk.h"
#include "filters/PixelsAvx2.h"
#include "filters/Rounding.h"

namespace kx {
namespace {

// The rounded mean of three bytes: a sum divided by 3 never ends in a half, so (s + 1) / 3 is it.
inline unsigned grayOf(unsigned b, unsigned g, unsigned r) {
    return (b + g + r + 1) / 3;
}

constexpr std::size_t kSumStretch = std::size_t(1) << 16;

} // namespace

KX_HOT void invertPixels(const PixelView& v) {
    forEachRow(v, [](std::uint8_t* row, std::int32_t width) {
        const std::size_t n = 3 * std::size_t(width);
        for (std::size_t i = 0; i < n; ++i)
            row[i] = std::uint8_t(~row[i]);
    });
}

KX_HOT void contrastBytes(const PixelView& v) {
    std::uint8_t* p = v.p;
    const std::size_t n = std::size_t(v.pixelBytes);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = p[i] >= 128 ? 255 : 0;
}

KX_HOT void rotateRgb(const PixelView& v) {
    forEachRow(v, [](std::uint8_t* row, std::int32_t width) {
        for (std::int32_t x = wide::hasWideKernels() ? wide::rotateRow(row, width) : 0; x < width;
             ++x) {
            std::uint8_t* px = row + 3 * x;
            const std::uint8_t b = px[0], g = px[1], r = px[2];
            px[0] = g;
            px[1] = r;
            px[2] = b;
        }
    });
}

KX_HOT void grayscalePixels(const PixelView& v) {
    forEachRow(v, [](std::uint8_t* row, std::int32_t width) {
        for (std::int32_t x = wide::hasWideKernels() ? wide::grayRow(row, width) : 0; x < width;
             ++x) {
            std::uint8_t* px = row + 3 * x;
            const auto g = std::uint8_t(grayOf(px[0], px[1], px[2]));
            px[0] = g;
            px[1] = g;
            px[2] = g;
        }
    });
}

KX_HOT void sepiaPixels(const PixelView& v) {
    // 66 + 63g/85 = (5610 + 63g) / 85 and 132 + 41r/85 = (11220 + 41r) / 85; the exact values
    // are never halves, so adding 42 before the division rounds them.
    forEachRow(v, [](std::uint8_t* row, std::int32_t width) {
        for (std::int32_t x = wide::hasWideKernels() ? wide::sepiaRow(row, width) : 0; x < width;
             ++x) {
            std::uint8_t* px = row + 3 * x;
            px[1] = std::uint8_t((5652u + 63u * px[1]) / 85u);
            px[2] = std::uint8_t((11262u + 41u * px[2]) / 85u);
        }
    });
}

KX_HOT std::int32_t binarizeThreshold(const PixelView& v, int n) {
    std::uint64_t sum = 0;
    forEachRow(v, [&sum](std::uint8_t* row, std::int32_t width) {
        const std::size_t bytes = 3 * std::size_t(width);
        if (wide::hasWideKernels()) {
            const auto done = std::size_t(wide::sumRun(row, std::int64_t(bytes), sum));
            for (std::size_t i = done; i < bytes; ++i)
                sum += row[i];
            return;
        }
        // 32-bit partial sums over stretches short enough that they cannot overflow.
        for (std::size_t start = 0; start < bytes; start += kSumStretch) {
            const std::size_t end = start + kSumStretch < bytes ? start + kSumStretch : bytes;
            std::uint32_t part = 0;
            for (std::size_t i = start; i < end; ++i)
                part += row[i];
            sum += part;
        }
    });
    const double count = 3.0 * double(v.imageWidth) * double(v.imageHeight);
    if (count == 0.0)
        return 0;
    return std::int32_t(roundHalfEven(double(sum) / count * double(n) / 3.0));
}

KX_HOT void binarizePixels(const PixelView& v, std::int32_t threshold) {
    // gray = (s + 1) / 3 >= T exactly when s >= 3T - 1, so the sum is compared directly.
    const std::int32_t least = threshold <= 0 ? 0 : threshold > 255 ? 766 : 3 * threshold - 1;
    forEachRow(v, [least](std::uint8_t* row, std::int32_t width) {
        for (std::int32_t x = wide::hasWideKernels() ? wide::binarizeRow(row, width, least) : 0;
             x < width; ++x) {
            std::uint8_t* px = row + 3 * x;
            const std::int32_t s = px[0] + px[1] + px[2];
            const std::uint8_t out = s >= least ? 255 : 0;
            px[0] = out;
            px[1] = out;
            px[2] = out;
        }
    });
}

} // namespace kx
