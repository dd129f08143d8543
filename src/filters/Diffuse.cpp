#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "filters/KernelPath.h"
#include "filters/Neighbourhood.h"
#include "filters/Parallel.h"
#include "filters/RowRing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_DIFFUSE_AVX2 1
#endif

namespace kx {
namespace {

// One row of diffuse: pixel x takes the 3 bytes at base + rowOffset[dy + 2] + 3 clamp(x + dx),
// its offsets drawn from streams[x mod 4]. rowOffset[i] is where source row r + i - 2 starts.
struct DiffuseRow {
    std::uint8_t* out;
    const std::uint8_t* base;
    std::int64_t rowOffset[5];
    std::int32_t width;
    Xoshiro256Plus streams[kDiffuseLanes];
};

void diffusePixelsFrom(DiffuseRow& row, std::int32_t x) {
    for (; x < row.width; ++x) {
        Xoshiro256Plus& g = row.streams[x % kDiffuseLanes];
        const int dx = diffuseOffset(g.next());
        const int dy = diffuseOffset(g.next());
        const std::uint8_t* s =
            row.base + row.rowOffset[dy + 2] + 3 * std::clamp(x + dx, 0, row.width - 1);
        std::memcpy(row.out + 3 * x, s, 3);
    }
}

#ifdef KX_DIFFUSE_AVX2

#define KX_AVX2 __attribute__((target("avx2")))

// The four streams side by side: word w of every stream in vector w.
struct Lanes {
    __m256i s[4];
};

KX_AVX2 inline __m256i rotl45(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi64(x, 45), _mm256_srli_epi64(x, 19));
}

KX_AVX2 inline __m256i next(Lanes& g) {
    const __m256i result = _mm256_add_epi64(g.s[0], g.s[3]);
    const __m256i t = _mm256_slli_epi64(g.s[1], 17);
    g.s[2] = _mm256_xor_si256(g.s[2], g.s[0]);
    g.s[3] = _mm256_xor_si256(g.s[3], g.s[1]);
    g.s[1] = _mm256_xor_si256(g.s[1], g.s[2]);
    g.s[0] = _mm256_xor_si256(g.s[0], g.s[3]);
    g.s[2] = _mm256_xor_si256(g.s[2], t);
    g.s[3] = rotl45(g.s[3]);
    return result;
}

// diffuseOffset of four draws: k = draw >> 11 < 2^53 compares correctly as signed; each true
// compare is -1.
KX_AVX2 inline __m256i offsets(__m256i draw) {
    const __m256i k = _mm256_srli_epi64(draw, 11);
    const std::int64_t e = std::int64_t(1) << 50;
    __m256i count = _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(e));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(3 * e - 1)));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(5 * e)));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(7 * e - 1)));
    return _mm256_sub_epi64(_mm256_set1_epi64x(-2), count);
}

// The low halves of two vectors of four 64-bit values (pixels 0-3 and 4-7) as eight 32-bit
// values in pixel order.
KX_AVX2 inline __m256i eight(__m256i first, __m256i second) {
    const __m256i mixed = _mm256_blend_epi32(first, _mm256_slli_epi64(second, 32), 0xAA);
    return _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Eight pixels at a time: every stream draws dx and dy for pixel x + lane, then for pixel
// x + 4 + lane; eight source offsets; eight 4-byte copies whose fourth byte the next pixel
// overwrites. The last pixels of the row go through the scalar path, so no copy writes past the
// row's pixels and no read runs past a ring slot's padding.
KX_AVX2 void diffuseRowAvx2(DiffuseRow& row) {
    Lanes g;
    for (int w = 0; w < 4; ++w)
        g.s[w] = _mm256_setr_epi64x(
            std::int64_t(row.streams[0].s[w]), std::int64_t(row.streams[1].s[w]),
            std::int64_t(row.streams[2].s[w]), std::int64_t(row.streams[3].s[w]));
    alignas(32) std::int32_t offsets32[8] = {};
    for (int i = 0; i < 5; ++i)
        offsets32[i] = std::int32_t(row.rowOffset[i]);
    const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets32));
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastColumn = _mm256_set1_epi32(row.width - 1);
    const __m256i two = _mm256_set1_epi32(2);
    alignas(32) std::int32_t source[8];
    // Locals, so that the compiler need not reload them after every copy into the row.
    std::uint8_t* const rowOut = row.out;
    const std::uint8_t* const base = row.base;
    const std::int32_t width = row.width;
    std::int32_t x = 0;
    for (; x + 8 < width; x += 8) {
        const __m256i dx0 = offsets(next(g));
        const __m256i dy0 = offsets(next(g));
        const __m256i dx1 = offsets(next(g));
        const __m256i dy1 = offsets(next(g));
        const __m256i dx = eight(dx0, dx1), dy = eight(dy0, dy1);
        __m256i sx = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(x), ramp), dx);
        sx = _mm256_min_epi32(_mm256_max_epi32(sx, _mm256_setzero_si256()), lastColumn);
        const __m256i col = _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx));
        const __m256i at =
            _mm256_add_epi32(_mm256_permutevar8x32_epi32(table, _mm256_add_epi32(dy, two)), col);
        _mm256_store_si256(reinterpret_cast<__m256i*>(source), at);
        std::uint8_t* out = rowOut + 3 * x;
        for (int i = 0; i < 8; ++i)
            std::memcpy(out + 3 * i, base + source[i], 4);
    }
    alignas(32) std::uint64_t words[4][4];
    for (int w = 0; w < 4; ++w)
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), g.s[w]);
    for (int lane = 0; lane < kDiffuseLanes; ++lane)
        for (int w = 0; w < 4; ++w)
            row.streams[lane].s[w] = words[w][lane];
    diffusePixelsFrom(row, x);
}

#endif

} // namespace

// Rows r - 2 to r + 2 as they were, for every row r of a band: the band's own rows pass through
// five slots in turn (row q + 2 enters before row q is rewritten, into the slot of row q - 3);
// the two rows on either side of the band, which other bands rewrite meanwhile, are copied into
// four more slots before any band starts. The padding covers the fourth byte of a 4-byte copy.
void diffusePixels(const PixelView& v, const SplitMix64& random) {
    const std::int32_t W = v.imageWidth;
    const std::int32_t H = v.imageHeight;
    if (W <= 0 || H <= 0)
        return;
    constexpr std::int32_t kOwn = 5, kSlots = kOwn + 4;
    const std::size_t rowBytes = std::size_t(v.rowStride);
    // Diffuse does many times the work per pixel of the other passes, so its bands are smaller.
    const std::vector<std::int64_t> edges =
        bandEdges(H, std::max<std::int64_t>(1, bandPixels() / 16 / W));
    std::vector<RowRing> rings;
    rings.reserve(edges.size() - 1);
    for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
        rings.emplace_back(v.rowStride, edges.size() > 2 ? kSlots : kOwn, 4);
        const auto first = std::int32_t(edges[b]), end = std::int32_t(edges[b + 1]);
        for (std::int32_t k = 0; k < 2; ++k) {
            if (first - 2 + k >= 0)
                std::memcpy(rings[b].slot(kOwn + k), v.row(first - 2 + k), rowBytes);
            if (end + k < H)
                std::memcpy(rings[b].slot(kOwn + 2 + k), v.row(end + k), rowBytes);
        }
    }
    // The vector path forms its source offsets in 32 bits.
    const bool wide = useAvx2() && std::int64_t(kSlots) * (v.rowStride + 4) <= INT32_MAX;
    runBands(edges, [&](std::size_t b, std::int64_t from, std::int64_t to) {
        const RowRing& ring = rings[b];
        const auto first = std::int32_t(from), end = std::int32_t(to);
        auto slotOf = [&](std::int32_t q) {
            const std::int32_t i = q < first  ? kOwn + q - (first - 2)
                                   : q >= end ? kOwn + 2 + q - end
                                              : q % kOwn;
            return std::int64_t(ring.slot(i) - ring.base());
        };
        for (std::int32_t q = first; q < std::min(end, first + 2); ++q)
            std::memcpy(ring.slot(q % kOwn), v.row(q), rowBytes);
        for (std::int32_t r = first; r < end; ++r) {
            if (r + 2 < end)
                std::memcpy(ring.slot((r + 2) % kOwn), v.row(r + 2), rowBytes);
            DiffuseRow row{v.row(r), ring.base(), {}, W, {}};
            for (std::int32_t dy = -2; dy <= 2; ++dy)
                row.rowOffset[dy + 2] = slotOf(std::clamp(r + dy, 0, H - 1));
            for (int lane = 0; lane < kDiffuseLanes; ++lane)
                row.streams[lane] = diffuseStream(random, std::uint64_t(r), lane);
#ifdef KX_DIFFUSE_AVX2
            if (wide) {
                diffuseRowAvx2(row);
                continue;
            }
#endif
            diffusePixelsFrom(row, 0);
        }
    });
    (void)wide;
}

} // namespace kx
