#include "document/PixelView.h"

#include <algorithm>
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

// Each pair of rows swapped through a piece on the stack, at memcpy's speed (a byte loop is several
// times slower on a 72 MB picture) and with nothing to allocate.
void turnRowsOver(const PixelView& v) {
    std::uint8_t piece[4096];
    const auto stride = std::size_t(v.rowStride);
    for (std::int32_t top = 0, bottom = v.imageHeight - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = v.row(top);
        std::uint8_t* b = v.row(bottom);
        for (std::size_t at = 0; at < stride; at += sizeof piece) {
            const std::size_t n = std::min(sizeof piece, stride - at);
            std::memcpy(piece, a + at, n);
            std::memcpy(a + at, b + at, n);
            std::memcpy(b + at, piece, n);
        }
    }
}

void invertBytes(const std::uint8_t* from, std::uint8_t* to, std::size_t n) {
    std::size_t i = 0;
    // Eight bytes at a time: the byte loop is not vectorised at -O2.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        word = ~word;
        std::memcpy(to + i, &word, 8);
    }
    for (; i < n; ++i)
        to[i] = std::uint8_t(~from[i]);
}

} // namespace kx
