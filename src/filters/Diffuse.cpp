#include <algorithm>
#include <cstring>

#include "filters/KernelPath.h"
#include "filters/Neighbourhood.h"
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
    std::int32_t rowOffset[8];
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
    const __m256i table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rowOffset));
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastColumn = _mm256_set1_epi32(row.width - 1);
    const __m256i two = _mm256_set1_epi32(2);
    alignas(32) std::int32_t source[8];
    std::int32_t x = 0;
    for (; x + 8 < row.width; x += 8) {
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
        std::uint8_t* out = row.out + 3 * x;
        for (int i = 0; i < 8; ++i)
            std::memcpy(out + 3 * i, row.base + source[i], 4);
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

void diffusePixels(const PixelView& v, const SplitMix64& random) {
    const std::int32_t W = v.imageWidth;
    const std::int32_t H = v.imageHeight;
    // Rows r - 2 to r + 2 as they were: row r + 2 enters the ring before row r is rewritten, the
    // slot it takes held row r - 3. The padding covers the fourth byte of a 4-byte copy.
    RowRing ring(v.rowStride, 5, 4);
    for (std::int32_t r = 0; r < std::min(H, 2); ++r)
        ring.keep(v, r);
    const bool wide = useAvx2();
    for (std::int32_t r = 0; r < H; ++r) {
        if (r + 2 < H)
            ring.keep(v, r + 2);
        DiffuseRow row{v.row(r), ring.base(), {}, W, {}};
        for (std::int32_t dy = -2; dy <= 2; ++dy)
            row.rowOffset[dy + 2] =
                std::int32_t(ring.slot(std::clamp(r + dy, 0, H - 1)) - ring.base());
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
    (void)wide;
}

} // namespace kx
