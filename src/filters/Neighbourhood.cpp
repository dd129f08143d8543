#include "filters/Neighbourhood.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "filters/KernelPath.h"
#include "filters/Parallel.h"
#include "filters/PerPixel.h"
#include "filters/PixelMath.h"
#include "filters/PixelsAvx2.h"
#include "filters/RowRing.h"

namespace kx {
namespace {

void sharpenPortable(std::uint8_t* __restrict p, std::int64_t count, std::int64_t ahead) {
    for (std::int64_t i = 0; i < count; ++i)
        p[i] = math::sharpen(p[i], p[i + ahead]);
}

void reliefPortable(std::uint8_t* __restrict p, std::int64_t count, std::int64_t ahead, int index) {
    const std::int32_t c = 128 * index;
    for (std::int64_t i = 0; i < count; ++i)
        p[i] = math::relief(p[i], p[i + ahead], c);
}

void edgesPortable(std::uint8_t* __restrict p, std::int64_t count, std::int64_t left,
                   std::int64_t right) {
    for (std::int64_t j = 0; j < count; ++j)
        p[j] = math::edge(p[j], p[j + right], p[j + left]);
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

PixelView rows(const PixelView& v, std::int32_t first, std::int32_t count) {
    return {v.row(first), count * v.rowStride, v.imageWidth, count, v.rowStride};
}

// The gray pass of one row inside a band, which is itself already on its thread.
void grayRow(const PixelView& v, std::int32_t r) {
    grayscaleInBand(rows(v, r, 1));
}

// Bands of whole rows, at least two each, so that no band is shorter than the reach of a flat
// pass (at most rowStride + 3 bytes).
std::vector<std::int64_t> rowBands(const PixelView& v, std::int64_t rowCount) {
    return bandEdges(rowCount, std::max<std::int64_t>(2, bandPixels() / std::max(v.imageWidth, 1)));
}

bool isLast(const std::vector<std::int64_t>& edges, std::size_t band) {
    return band + 2 == edges.size();
}

// The end of a band of a flat pass: pass(q, count) rewrites each of count bytes from q on from
// itself and bytes up to `reach` beyond it. The bytes from `to` on belong to the next band, which
// is rewriting them, so they are read from `after`, taken before the pass; the last `reach` bytes
// of the band and those copies go through the pass together in `scratch` (2 reach bytes).
template <class Pass>
void flatTail(std::uint8_t* p, std::int64_t from, std::int64_t to, std::int64_t reach,
              const std::uint8_t* after, std::uint8_t* scratch, Pass&& pass) {
    const std::size_t tail = std::size_t(to - from);
    std::memcpy(scratch, p + from, tail);
    std::memcpy(scratch + tail, after, std::size_t(reach));
    pass(scratch, std::int64_t(tail));
    std::memcpy(p + from, scratch, tail);
}

// Edge copies of `above` rows with the scratch of a flat pass of `reach` bytes.
EdgeRows flatEdges(const PixelView& v, const std::vector<std::int64_t>& edges, std::int32_t above,
                   std::int64_t reach) {
    return EdgeRows(v, edges, 0, above, 2 * std::size_t(reach));
}

} // namespace

// Rows 0 to H - 2 in bands; a band's last row reads the first bytes of the next band's first row.
void sharpenBytes(const PixelView& v) {
    const std::int32_t R = v.rowStride;
    const std::int64_t ahead = R - 3;
    if (v.imageHeight < 2 || std::int64_t(v.pixelBytes) - R <= 0)
        return;
    const bool wide = useAvx2(), stream = avx2::streamsPastCache(v.pixelBytes);
    auto pass = [&](std::uint8_t* q, std::int64_t count) {
        wide ? avx2::sharpenRun(q, count, ahead, stream) : sharpenPortable(q, count, ahead);
    };
    const std::vector<std::int64_t> edges = rowBands(v, v.imageHeight - 1);
    EdgeRows after = flatEdges(v, edges, 1, ahead);
    runBands(edges, [&](std::size_t b, std::int64_t first, std::int64_t end) {
        const std::int64_t from = first * R, to = end * R;
        // The last band reads the top row, which no band writes.
        const std::int64_t split = isLast(edges, b) ? to : to - ahead;
        pass(v.p + from, split - from);
        if (split < to)
            flatTail(v.p, split, to, ahead, after.row(b + 1, end), after.scratch(b + 1), pass);
    });
}

// Row by row with the nine-byte sums shared: each row first gets the 16-bit sums of the three
// bytes above one another at every offset, then every output byte adds three of those sums (its
// own and those 3 bytes to either side). The sums run 3 bytes past each end of the row, where the
// flat offsets reach into the neighbouring rows. Rows 1 to H - 2 are rewritten, in bands; within a
// band the rows at and above the current one are still untouched and the two below come from a
// ring of copies, while the rows beyond the band's ends come from copies taken before the pass.
void softenBytes(const PixelView& v) {
    const std::int32_t R = v.rowStride;
    const std::int32_t H = v.imageHeight;
    if (H < 3 || std::int64_t(v.pixelBytes) - R - 3 <= R + 3)
        return;
    const bool wide = useAvx2();
    std::vector<std::int64_t> edges = rowBands(v, H - 2);
    for (std::int64_t& e : edges)
        ++e;
    EdgeRows near(v, edges, 2, 2);
    std::vector<RowRing> rings;
    rings.reserve(edges.size() - 1);
    for (std::size_t b = 0; b + 1 < edges.size(); ++b)
        rings.emplace_back(R, 2);
    const std::size_t sumCount = std::size_t(R) + 6;
    std::vector<std::uint16_t> sumRows(sumCount * (edges.size() - 1));
    runBands(edges, [&](std::size_t b, std::int64_t first, std::int64_t end) {
        const auto r0 = std::int32_t(first), r1 = std::int32_t(end);
        const RowRing& ring = rings[b];
        std::int32_t r = r0;
        // Row q as it was before the pass. Rows 0 and H - 1 are never written.
        auto old = [&](std::int32_t q) -> const std::uint8_t* {
            if (q < r0)
                return b == 0 ? v.row(q) : near.row(b, q);
            if (q >= r1)
                return isLast(edges, b) ? v.row(q) : near.row(b + 1, q);
            return q < r ? ring.slot(q) : v.row(q);
        };
        std::uint16_t* sums = sumRows.data() + b * sumCount + 3; // sums[-3] to sums[R + 2]
        for (; r < r1; ++r) {
            const std::uint8_t* below = old(r - 1);
            const std::uint8_t* here = v.row(r);
            const std::uint8_t* above = old(r + 1);
            wide ? avx2::columnSums(below, here, above, sums, R)
                 : columnSumsPortable(below, here, above, sums, R);
            for (std::int32_t j = 0; j < 3; ++j) {
                // Before the row: the last bytes of the rows one lower; after it: the first bytes
                // of the rows one higher. Row 1 starts at byte 3 and row H - 2 ends 3 bytes early,
                // so neither needs the rows beyond the picture.
                if (r >= 2)
                    sums[j - 3] =
                        std::uint16_t(old(r - 2)[R - 3 + j] + below[R - 3 + j] + here[R - 3 + j]);
                if (r <= H - 3)
                    sums[R + j] = std::uint16_t(here[j] + above[j] + old(r + 2)[j]);
            }
            ring.keep(v, r);
            const std::int32_t from = r == 1 ? 3 : 0;
            const std::int32_t last = r == H - 2 ? R - 4 : R - 1;
            if (last < from)
                continue;
            wide ? avx2::ninths(sums + from, v.row(r) + from, last - from + 1)
                 : ninthsPortable(sums + from, v.row(r) + from, last - from + 1);
        }
    });
}

// The relief of row r reads only bytes beyond it, which the gray pass of rows up to r never
// touches; so each row goes gray right after its relief, while it is still in the cache, with the
// result of the whole relief followed by the whole gray pass. A band's last row reads the next
// band's first row as it was before the pass.
void embossBytes(const PixelView& v, int index) {
    const std::int32_t R = v.rowStride;
    const std::int64_t n = std::max<std::int64_t>(std::int64_t(v.pixelBytes) - R, 0);
    const std::int64_t ahead = R - 3;
    const bool wide = useAvx2();
    auto relief = [&](std::uint8_t* q, std::int64_t count) {
        if (count <= 0)
            return;
        wide ? avx2::reliefRun(q, count, ahead, index) : reliefPortable(q, count, ahead, index);
    };
    const std::vector<std::int64_t> edges = rowBands(v, v.imageHeight);
    EdgeRows after = flatEdges(v, edges, 1, ahead);
    runBands(edges, [&](std::size_t b, std::int64_t first, std::int64_t end) {
        const bool last = isLast(edges, b);
        const std::int64_t to = std::min(end * R, n);
        const std::int64_t split = last ? to : to - ahead;
        for (auto r = std::int32_t(first); r < end; ++r) {
            const std::int64_t from = std::int64_t(r) * R;
            relief(v.p + from, std::min(from + R, split) - from);
            if (last || from + R <= split)
                grayRow(v, r);
        }
        if (!last) {
            flatTail(v.p, split, to, ahead, after.row(b + 1, end), after.scratch(b + 1), relief);
            grayRow(v, std::int32_t(end - 1));
        }
    });
}

// The edges of row r read rows r + 1 and the first bytes of row r + 2: those rows go gray first,
// and the gray pass never reads what the edges write, so each row is done while in the cache. A
// band's last R + 3 bytes read the next band's first two rows, which it copies and grays itself.
void outlineBytes(const PixelView& v) {
    const std::int32_t R = v.rowStride;
    const std::int32_t H = v.imageHeight;
    const std::int64_t n = std::max<std::int64_t>(std::int64_t(v.pixelBytes) - R - 3, 0);
    const std::int64_t left = R - 3, right = R + 3;
    const bool wide = useAvx2();
    auto edgesPass = [&](std::uint8_t* q, std::int64_t count) {
        if (count <= 0)
            return;
        wide ? avx2::edgesRun(q, count, left, right) : edgesPortable(q, count, left, right);
    };
    const std::vector<std::int64_t> edges = rowBands(v, H);
    EdgeRows after = flatEdges(v, edges, 2, right);
    runBands(edges, [&](std::size_t b, std::int64_t first, std::int64_t end) {
        const bool last = isLast(edges, b);
        const std::int64_t to = last ? n : end * R;
        const std::int64_t split = last ? to : to - right;
        const auto r0 = std::int32_t(first), r1 = std::int32_t(end);
        for (std::int32_t r = r0; r < std::min(r0 + 3, r1); ++r)
            grayRow(v, r);
        for (std::int32_t r = r0; r < r1; ++r) {
            const std::int64_t from = std::int64_t(r) * R;
            edgesPass(v.p + from, std::min(from + R, split) - from);
            if (r + 3 < r1)
                grayRow(v, r + 3);
        }
        if (!last) {
            std::uint8_t* next = after.row(b + 1, end);
            grayscaleInBand({next, 2 * R, v.imageWidth, 2, R});
            flatTail(v.p, split, to, right, next, after.scratch(b + 1), edgesPass);
        }
    });
}

} // namespace kx
