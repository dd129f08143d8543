#pragma once

#include <cstdint>

#include "document/PixelView.h"

namespace kx {

// The one pixel walk of every per-pixel pass: each row from the bottom up, each pixel of the row
// from the left, the pixel of row r and column x having its blue byte at r * rowStride + 3x.
// Fill bytes are neither read nor written. The walk hands a kernel runs of contiguous pixels:
// the whole buffer at once when the rows have no fill bytes, else one row at a time.
template <class RunKernel> void forEachRun(const PixelView& v, RunKernel&& kernel) {
    if (v.imageWidth <= 0 || v.imageHeight <= 0)
        return;
    if (v.rowStride == 3 * v.imageWidth) {
        kernel(v.p, std::int64_t(v.imageWidth) * v.imageHeight);
        return;
    }
    for (std::int32_t r = 0; r < v.imageHeight; ++r)
        kernel(v.row(r), std::int64_t(v.imageWidth));
}

} // namespace kx
