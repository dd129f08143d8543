#pragma once

#include <cstdint>

#include "document/PixelView.h"

namespace kx {

// The one pixel walk of every per-pixel pass: each row from the bottom up, each pixel of the row
// from the left, the pixel of row r and column x having its blue byte at r * rowStride + 3x.
// Fill bytes are neither read nor written. The walk hands a kernel whole rows so that its inner
// loop runs over 3 * imageWidth contiguous bytes.
template <class RowKernel> void forEachRow(const PixelView& v, RowKernel&& kernel) {
    for (std::int32_t r = 0; r < v.imageHeight; ++r)
        kernel(v.row(r), v.imageWidth);
}

} // namespace kx
