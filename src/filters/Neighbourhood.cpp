#include "filters/Neighbourhood.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "filters/Hot.h"
#include "filters/PerPixel.h"
#include "filters/PixelWalk.h"
#include "filters/RowRing.h"

namespace kx {
namespace {

// x / 2 rounded with halves to the even neighbour, for any int x (>> floors).
inline std::int32_t halfToEven(std::int32_t x) {
    return (x + ((x >> 1) & 1)) >> 1;
}

} // namespace

KX_HOT void sharpenBytes(const PixelView& v) {
    std::uint8_t* p = v.p;
    const std::ptrdiff_t n = std::ptrdiff_t(v.pixelBytes) - v.rowStride;
    const std::ptrdiff_t ahead = v.rowStride - 3;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // 1.5p - 0.5q is exactly (3p - q) / 2.
        const std::int32_t s = halfToEven(3 * std::int32_t(p[i]) - std::int32_t(p[i + ahead]));
        p[i] = std::uint8_t(std::clamp(s, 0, 255));
    }
}

KX_HOT void softenBytes(const PixelView& v) {
    const std::int32_t R = v.rowStride;
    const std::int32_t H = v.imageHeight;
    if (H < 3 || std::int64_t(v.pixelBytes) - R - 3 <= R + 3)
        return;
    RowRing ring(R, 3);
    ring.keep(v, 0);
    ring.keep(v, 1);
    // The old byte at flat offset k while row `current` is being rewritten: rows up to it come from
    // the ring, the rows above are still untouched.
    auto old = [&](std::int32_t current, std::int64_t k) -> std::uint32_t {
        const auto row = std::int32_t(k / R);
        const auto col = std::int32_t(k % R);
        return row <= current ? ring.slot(row)[col] : v.row(row)[col];
    };
    for (std::int32_t r = 1; r <= H - 2; ++r) {
        if (r >= 2)
            ring.keep(v, r);
        const std::uint8_t* below = ring.slot(r - 1);
        const std::uint8_t* here = ring.slot(r);
        const std::uint8_t* above = v.row(r + 1);
        std::uint8_t* out = v.row(r);
        const std::int32_t first = r == 1 ? 3 : 0;
        const std::int32_t last = r == H - 2 ? R - 4 : R - 1;
        auto edge = [&](std::int32_t j) {
            const std::int64_t k = std::int64_t(r) * R + j;
            std::uint32_t s = 0;
            for (std::int64_t dy : {-R, 0, R})
                for (std::int64_t dx : {-3, 0, 3})
                    s += old(r, k + dy + dx);
            out[j] = std::uint8_t((s + 4) / 9);
        };
        // The three bytes at each end of a row read across the row end; the rest read inside
        // the three rows.
        for (std::int32_t j = first; j <= std::min(last, 2); ++j)
            edge(j);
        for (std::int32_t j = std::max(first, 3); j <= std::min(last, R - 4); ++j) {
            const std::uint32_t s = below[j - 3] + below[j] + below[j + 3] + here[j - 3] + here[j] +
                                    here[j + 3] + above[j - 3] + above[j] + above[j + 3];
            out[j] = std::uint8_t((s + 4) / 9);
        }
        for (std::int32_t j = std::max({first, 3, R - 3}); j <= last; ++j)
            edge(j);
    }
}

void embossBytes(const PixelView& v, int index) {
    embossRelief(v, index);
    grayscalePixels(v);
}

KX_HOT void embossRelief(const PixelView& v, int index) {
    std::uint8_t* p = v.p;
    const std::ptrdiff_t n = std::ptrdiff_t(v.pixelBytes) - v.rowStride;
    const std::ptrdiff_t ahead = v.rowStride - 3;
    const std::int32_t c = 128 * index;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::int32_t d = std::int32_t(p[i]) - std::int32_t(p[i + ahead]) + c;
        p[i] = std::uint8_t(std::min(d < 0 ? -d : d, 255));
    }
}

void outlineBytes(const PixelView& v) {
    grayscalePixels(v);
    outlineEdges(v);
}

KX_HOT void outlineEdges(const PixelView& v) {
    std::uint8_t* p = v.p;
    const std::ptrdiff_t n = std::ptrdiff_t(v.pixelBytes) - v.rowStride - 3;
    const std::ptrdiff_t right = v.rowStride + 3;
    const std::ptrdiff_t left = v.rowStride - 3;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const std::int32_t g = p[j];
        const std::int32_t a1 = g - p[j + right];
        const std::int32_t a2 = g - p[j + left];
        const std::int32_t s = (a1 < 0 ? -a1 : a1) + (a2 < 0 ? -a2 : a2);
        p[j] = std::uint8_t(255 - halfToEven(s));
    }
}

} // namespace kx
