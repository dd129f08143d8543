#include "filters/Neighbourhood.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "filters/Hot.h"
#include "filters/PerPixel.h"
#include "filters/PixelWalk.h"
#include "filters/PixelsAvx2.h"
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
    for (std::ptrdiff_t i = wide::hasWideKernels() ? wide::sharpenRun(p, n, ahead) : 0; i < n;
         ++i) {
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

namespace {

// p[i] = min(|p[i] - p[i + ahead] + c|, 255) for i in [from, to).
KX_HOT void reliefRange(std::uint8_t* p, std::ptrdiff_t from, std::ptrdiff_t to,
                        std::ptrdiff_t ahead, int index) {
    const std::int32_t c = 128 * index;
    std::ptrdiff_t i = from;
    if (wide::hasWideKernels() && to > from)
        i += wide::reliefRun(p + from, to - from, ahead, index);
    for (; i < to; ++i) {
        const std::int32_t d = std::int32_t(p[i]) - std::int32_t(p[i + ahead]) + c;
        p[i] = std::uint8_t(std::min(d < 0 ? -d : d, 255));
    }
}

// p[j] = 255 - round((|p[j] - p[j + right]| + |p[j] - p[j + left]|) / 2) for j in [from, to).
KX_HOT void edgesRange(std::uint8_t* p, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t left,
                       std::ptrdiff_t right) {
    std::ptrdiff_t j = from;
    if (wide::hasWideKernels() && to > from)
        j += wide::edgesRun(p + from, to - from, left, right);
    for (; j < to; ++j) {
        const std::int32_t g = p[j];
        const std::int32_t a1 = g - p[j + right];
        const std::int32_t a2 = g - p[j + left];
        const std::int32_t s = (a1 < 0 ? -a1 : a1) + (a2 < 0 ? -a2 : a2);
        p[j] = std::uint8_t(255 - halfToEven(s));
    }
}

PixelView rows(const PixelView& v, std::int32_t first, std::int32_t count) {
    return {v.row(first), count * v.rowStride, v.imageWidth, count, v.rowStride};
}

} // namespace

// The relief of row r reads only bytes beyond it, which the gray pass of rows up to r never
// touches; so each row goes gray right after its relief, while it is still in the cache, with the
// result of the whole relief followed by the whole gray pass.
void embossBytes(const PixelView& v, int index) {
    const std::ptrdiff_t n = std::ptrdiff_t(v.pixelBytes) - v.rowStride;
    for (std::int32_t r = 0; r < v.imageHeight; ++r) {
        const std::ptrdiff_t from = std::ptrdiff_t(r) * v.rowStride;
        reliefRange(v.p, from, std::min(from + v.rowStride, n), v.rowStride - 3, index);
        grayscalePixels(rows(v, r, 1));
    }
}

void embossRelief(const PixelView& v, int index) {
    reliefRange(v.p, 0, std::ptrdiff_t(v.pixelBytes) - v.rowStride, v.rowStride - 3, index);
}

// The edges of row r read rows r + 1 and the first bytes of row r + 2: those rows go gray first,
// and the gray pass never reads what the edges write, so each row is done while in the cache.
void outlineBytes(const PixelView& v) {
    const std::int32_t H = v.imageHeight;
    const std::ptrdiff_t n = std::ptrdiff_t(v.pixelBytes) - v.rowStride - 3;
    grayscalePixels(rows(v, 0, std::min(H, 3)));
    for (std::int32_t r = 0; r < H; ++r) {
        const std::ptrdiff_t from = std::ptrdiff_t(r) * v.rowStride;
        edgesRange(v.p, from, std::min(from + v.rowStride, n), v.rowStride - 3, v.rowStride + 3);
        if (r + 3 < H)
            grayscalePixels(rows(v, r + 3, 1));
    }
}

void outlineEdges(const PixelView& v) {
    edgesRange(v.p, 0, std::ptrdiff_t(v.pixelBytes) - v.rowStride - 3, v.rowStride - 3,
               v.rowStride + 3);
}

} // namespace kx
