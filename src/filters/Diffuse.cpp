#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_DIFFUSE_AVX2 1
#endif

#include "filters/Neighbourhood.h"
#include "filters/RowRing.h"

namespace kx {
namespace {

// One row of diffuse: pixel x takes the 3 bytes at source[dy + 2] + 3 * clamp(x + dx), its two
// offsets from draws `draw` + 2x and + 2x + 1. `rowOffset[i]` is where source row i starts,
// counted from `base`.
struct DiffuseRow {
    std::uint8_t* out;
    const std::uint8_t* base;
    std::int32_t rowOffset[8];
    std::int32_t width;
    std::uint64_t draw;
};

void diffusePixelsFrom(const DiffuseRow& row, const SplitMix64& random, std::int32_t x) {
    for (std::uint64_t n = row.draw + 2 * std::uint64_t(x); x < row.width; ++x, n += 2) {
        const int dx = diffuseOffset(random.at(n));
        const int dy = diffuseOffset(random.at(n + 1));
        const std::uint8_t* s =
            row.base + row.rowOffset[dy + 2] + 3 * std::clamp(x + dx, 0, row.width - 1);
        std::memcpy(row.out + 3 * x, s, 3);
    }
}

#ifdef KX_DIFFUSE_AVX2

// a * c in each 64-bit lane, from 32 x 32 -> 64-bit products (AVX2 has no 64-bit multiply).
__attribute__((target("avx2"))) inline __m256i mul64(__m256i a, __m256i c, __m256i cHigh) {
    const __m256i low = _mm256_mul_epu32(a, c);
    const __m256i cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), c), _mm256_mul_epu32(a, cHigh));
    return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

// Four consecutive draws (SplitMix64's finaliser on the four states) turned into offsets.
__attribute__((target("avx2"))) inline __m256i offsets(__m256i z) {
    const __m256i c1 = _mm256_set1_epi64x(std::int64_t(0xBF58476D1CE4E5B9ull));
    const __m256i c2 = _mm256_set1_epi64x(std::int64_t(0x94D049BB133111EBull));
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 30));
    z = mul64(z, c1, _mm256_srli_epi64(c1, 32));
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 27));
    z = mul64(z, c2, _mm256_srli_epi64(c2, 32));
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
    // diffuseOffset: k = z >> 11 < 2^53 compares correctly as signed; each true compare is -1.
    const __m256i k = _mm256_srli_epi64(z, 11);
    const std::int64_t e = std::int64_t(1) << 50;
    __m256i count = _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(e));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(3 * e - 1)));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(5 * e)));
    count = _mm256_add_epi64(count, _mm256_cmpgt_epi64(k, _mm256_set1_epi64x(7 * e - 1)));
    return _mm256_sub_epi64(_mm256_set1_epi64x(-2), count);
}

// Eight pixels at a time: sixteen draws, eight source offsets, eight 4-byte copies whose fourth
// byte the next pixel overwrites. The last pixels of the row go through the scalar path, so no
// copy writes past the row's pixels and no read runs past a ring slot's padding.
__attribute__((target("avx2"))) void diffuseRowAvx2(const DiffuseRow& row,
                                                    const SplitMix64& random) {
    const __m256i gamma = _mm256_set1_epi64x(std::int64_t(SplitMix64::kGamma));
    const __m256i step = _mm256_set1_epi64x(std::int64_t(4 * SplitMix64::kGamma));
    const __m256i lanes = _mm256_mul_epu32(_mm256_setr_epi64x(1, 2, 3, 4), gamma);
    const __m256i lanesHigh = _mm256_slli_epi64(
        _mm256_mul_epu32(_mm256_setr_epi64x(1, 2, 3, 4), _mm256_srli_epi64(gamma, 32)), 32);
    // State of draw n is seed + (n + 1) * gamma.
    __m256i state = _mm256_add_epi64(
        _mm256_set1_epi64x(std::int64_t(random.seed() + row.draw * SplitMix64::kGamma)),
        _mm256_add_epi64(lanes, lanesHigh));
    const __m256i table = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rowOffset));
    const __m256i pack = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastColumn = _mm256_set1_epi32(row.width - 1);
    const __m256i two = _mm256_set1_epi32(2);
    alignas(32) std::int32_t source[8];
    std::int32_t x = 0;
    for (; x + 8 < row.width; x += 8) {
        __m256i o[4];
        for (__m256i& lane : o) {
            lane = offsets(state);
            state = _mm256_add_epi64(state, step);
        }
        // Low halves of the 64-bit offsets: [dx0 dx2 dy0 dy2 dx1 dx3 dy1 dy3], then in order.
        const __m256i t = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(o[0], _mm256_slli_epi64(o[1], 32), 0xAA), pack);
        const __m256i u = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(o[2], _mm256_slli_epi64(o[3], 32), 0xAA), pack);
        const __m256i dx = _mm256_permute2x128_si256(t, u, 0x20);
        const __m256i dy = _mm256_permute2x128_si256(t, u, 0x31);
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
    diffusePixelsFrom(row, random, x);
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
#ifdef KX_DIFFUSE_AVX2
    const bool wide = __builtin_cpu_supports("avx2");
#endif
    for (std::int32_t r = 0; r < H; ++r) {
        if (r + 2 < H)
            ring.keep(v, r + 2);
        DiffuseRow row{v.row(r), ring.base(), {}, W, 2 * std::uint64_t(r) * std::uint64_t(W)};
        for (std::int32_t dy = -2; dy <= 2; ++dy)
            row.rowOffset[dy + 2] =
                std::int32_t(ring.slot(std::clamp(r + dy, 0, H - 1)) - ring.base());
#ifdef KX_DIFFUSE_AVX2
        if (wide) {
            diffuseRowAvx2(row, random);
            continue;
        }
#endif
        diffusePixelsFrom(row, random, 0);
    }
}

} // namespace kx
