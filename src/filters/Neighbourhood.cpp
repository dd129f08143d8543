#include "filters/Neighbourhood.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "filters/KernelPath.h"
#include "filters/PerPixel.h"
#include "filters/PixelMath.h"
#include "filters/PixelsAvx2.h"
#include "filters/RowRing.h"

namespace kx {
namespace {

constexpr std::int64_t kStreamBytes = std::int64_t(8) << 20;

void sharpenPortable(std::uint8_t* __restrict p, std::int64_t count, std::int64_t ahead) {
    for (std::int64_t i = 0; i < count; ++i)
        p[i] = math::sharpen(p[i], p[i + ahead]);
}

void columnSumsPortable(const std::uint8_t* __restrict below, const std::uint8_t* __restrict here,
                        const std::uint8_t* __restrict above, std::uint16_t* __restrict sums,
                        std::int64_t count) {
    for (std::int64_t j = 0; j < count; ++j)
        sums[j] = std::uint16_t(below[j] + here[j] + above[j]);
}

void ninthsPortable(const std::uint16_t* __restrict sums, std::uint8_t* __restrict out,
                    std::int64_t count) {
    for (std::int64_t j = 0; j < count; ++j)
        out[j] = math::ninth(std::uint32_t(sums[j - 3]) + sums[j] + sums[j + 3]);
}

// p[i] = min(|p[i] - p[i + ahead] + c|, 255) for i in [from, to).
void reliefRange(std::uint8_t* p, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t ahead,
                 int index) {
    if (to <= from)
        return;
    if (useAvx2())
        return avx2::reliefRun(p + from, to - from, ahead, index);
    const std::int32_t c = 128 * index;
    for (std::ptrdiff_t i = from; i < to; ++i)
        p[i] = math::relief(p[i], p[i + ahead], c);
}

// p[j] = 255 - round((|p[j] - p[j + right]| + |p[j] - p[j + left]|) / 2) for j in [from, to).
void edgesRange(std::uint8_t* p, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t left,
                std::ptrdiff_t right) {
    if (to <= from)
        return;
    if (useAvx2())
        return avx2::edgesRun(p + from, to - from, left, right);
    for (std::ptrdiff_t j = from; j < to; ++j)
        p[j] = math::edge(p[j], p[j + right], p[j + left]);
}

PixelView rows(const PixelView& v, std::int32_t first, std::int32_t count) {
    return {v.row(first), count * v.rowStride, v.imageWidth, count, v.rowStride};
}

} // namespace

void sharpenBytes(const PixelView& v) {
    const std::int64_t n = std::int64_t(v.pixelBytes) - v.rowStride;
    const std::int64_t ahead = v.rowStride - 3;
    if (n <= 0)
        return;
    if (useAvx2())
        return avx2::sharpenRun(v.p, n, ahead, v.pixelBytes >= kStreamBytes);
    sharpenPortable(v.p, n, ahead);
}

// Row by row with the nine-byte sums shared: each row first gets the 16-bit sums of the three
// bytes above one another at every offset, then every output byte adds three of those sums (its
// own and those 3 bytes to either side). The sums run 3 bytes past each end of the row, where the
// flat offsets reach into the neighbouring rows. The rows at and above the current one are still
// untouched; the row below comes from a copy taken before it was rewritten.
void softenBytes(const PixelView& v) {
    const std::int32_t R = v.rowStride;
    const std::int32_t H = v.imageHeight;
    if (H < 3 || std::int64_t(v.pixelBytes) - R - 3 <= R + 3)
        return;
    const bool wide = useAvx2();
    RowRing ring(R, 2);
    ring.keep(v, 0);
    std::vector<std::uint16_t> sumRow(std::size_t(R) + 6);
    std::uint16_t* sums = sumRow.data() + 3; // sums[-3] to sums[R + 2]
    for (std::int32_t r = 1; r <= H - 2; ++r) {
        const std::uint8_t* below = ring.slot(r - 1);
        const std::uint8_t* here = v.row(r);
        const std::uint8_t* above = v.row(r + 1);
        wide ? avx2::columnSums(below, here, above, sums, R)
             : columnSumsPortable(below, here, above, sums, R);
        for (std::int32_t j = 0; j < 3; ++j) {
            // Before the row: the last bytes of the rows one lower; after it: the first bytes of
            // the rows one higher. Row 1 starts at byte 3 and row H - 2 ends 3 bytes early, so
            // neither needs the rows beyond the picture.
            if (r >= 2)
                sums[j - 3] =
                    std::uint16_t(ring.slot(r - 2)[R - 3 + j] + below[R - 3 + j] + here[R - 3 + j]);
            if (r <= H - 3)
                sums[R + j] = std::uint16_t(here[j] + above[j] + v.row(r + 2)[j]);
        }
        ring.keep(v, r);
        const std::int32_t first = r == 1 ? 3 : 0;
        const std::int32_t last = r == H - 2 ? R - 4 : R - 1;
        if (last < first)
            continue;
        wide ? avx2::ninths(sums + first, v.row(r) + first, last - first + 1)
             : ninthsPortable(sums + first, v.row(r) + first, last - first + 1);
    }
}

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
