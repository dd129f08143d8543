/*
 * Zeroes the padding behind the pixels of each row and leaves the pixels themselves untouched.
 */
#include "document/PixelView.h"

#include <cstring>

namespace kx {

void clearFillBytes(const PixelView& v) {
    const std::int64_t used = 3 * std::int64_t(v.imageWidth);
    // Width 5 with stride 16: used 15, fill 1.
    const std::int64_t fill = v.rowStride - used;
    if (fill <= 0)
        return;
    for (std::int32_t r = 0; r < v.imageHeight; ++r)
        std::memset(v.row(r) + used, 0, static_cast<std::size_t>(fill));
}

} // namespace kx
