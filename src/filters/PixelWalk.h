#pragma once

#include <climits>
#include <cstdint>

#include "document/PixelView.h"
#include "filters/Parallel.h"

namespace kx {

// The one pixel walk of every per-pixel pass: each row from the bottom up, each pixel of the row
// from the left, the pixel of row r and column x having its blue byte at r * rowStride + 3x.
// Fill bytes are neither read nor written. The walk hands a kernel runs of contiguous pixels:
// the whole buffer at once when the rows have no fill bytes, else one row at a time. Every pixel
// depends on itself alone, so large pictures are split into bands for several threads, at least
// `grain` pixels each (bandPixels() by default; kOneBand keeps the walk on the calling thread,
// for a caller that is itself one band of a larger pass).
constexpr std::int64_t kOneBand = INT64_MAX;

template <class RunKernel>
void forEachRun(const PixelView& v, RunKernel&& kernel, std::int64_t grain = 0) {
    if (v.imageWidth <= 0 || v.imageHeight <= 0)
        return;
    if (grain <= 0)
        grain = bandPixels();
    if (grain == kOneBand) {
        // Nothing allocated, nothing handed to another thread.
        if (v.rowStride == 3 * v.imageWidth)
            return kernel(v.p, std::int64_t(v.imageWidth) * v.imageHeight);
        for (std::int32_t r = 0; r < v.imageHeight; ++r)
            kernel(v.row(r), std::int64_t(v.imageWidth));
        return;
    }
    if (v.rowStride == 3 * v.imageWidth) {
        forBands(
            std::int64_t(v.imageWidth) * v.imageHeight, grain,
            [&](std::int64_t first, std::int64_t end) { kernel(v.p + 3 * first, end - first); });
        return;
    }
    forBands(v.imageHeight, grain / v.imageWidth, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r)
            kernel(v.row(std::int32_t(r)), std::int64_t(v.imageWidth));
    });
}

} // namespace kx
