#include "filters/PixelsAvx2.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define KX_WIDE 1
#include <immintrin.h>
#endif

#include <array>

namespace kx::wide {

#ifdef KX_WIDE

namespace {

#define KX_AVX2 __attribute__((target("avx2")))

// Sixteen pixels are 48 bytes, three 16-byte blocks. A byte shuffle between such blocks is given
// by the source byte (0..47) of every destination byte, or -1 for none; `Masks` holds the pshufb
// control of each destination block from each source block.
using Masks = std::array<std::array<std::array<std::int8_t, 16>, 3>, 3>;

template <class Source> constexpr Masks masks(Source source, int outputs, int inputs) {
    Masks m{};
    for (int out = 0; out < outputs; ++out)
        for (int in = 0; in < inputs; ++in)
            for (int t = 0; t < 16; ++t) {
                const int s = source(out, t); // index into the input blocks, -1 for none
                m[out][in][t] = s >= 0 && s / 16 == in ? std::int8_t(s % 16) : std::int8_t(-128);
            }
    return m;
}

// Blue, green and red of 16 pixels, each into its own block.
constexpr Masks kSplit = masks([](int c, int j) { return 3 * j + c; }, 3, 3);
// The reverse: three channel blocks back into 48 interleaved bytes.
constexpr Masks kJoin =
    masks([](int k, int t) { return ((16 * k + t) % 3) * 16 + (16 * k + t) / 3; }, 3, 3);
// One block of 16 values, each into all three bytes of its pixel.
constexpr Masks kSpread = masks([](int k, int t) { return (16 * k + t) / 3; }, 3, 1);
// New blue = old green, new green = old red, new red = old blue.
constexpr Masks kRotate = masks(
    [](int k, int t) {
        const int i = 16 * k + t;
        return i % 3 == 2 ? i - 2 : i + 1;
    },
    3, 3);

KX_AVX2 inline __m128i control(const Masks& m, int out, int in) {
    return _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(m[std::size_t(out)][std::size_t(in)].data()));
}

KX_AVX2 inline void shuffle3(const Masks& m, const __m128i in[3], __m128i out[3]) {
    for (int k = 0; k < 3; ++k)
        out[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], control(m, k, 0)),
                                           _mm_shuffle_epi8(in[1], control(m, k, 1))),
                              _mm_shuffle_epi8(in[2], control(m, k, 2)));
}

KX_AVX2 inline void load3(const std::uint8_t* p, __m128i in[3]) {
    for (int k = 0; k < 3; ++k)
        in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
}

KX_AVX2 inline void store3(std::uint8_t* p, const __m128i out[3]) {
    for (int k = 0; k < 3; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), out[k]);
}

KX_AVX2 inline void spread(std::uint8_t* p, __m128i values) {
    __m128i out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = _mm_shuffle_epi8(values, control(kSpread, k, 0));
    store3(p, out);
}

// Byte sums of 16 pixels as two blocks of eight 16-bit values.
KX_AVX2 inline void sums(const std::uint8_t* p, __m128i& low, __m128i& high) {
    __m128i in[3], c[3];
    load3(p, in);
    shuffle3(kSplit, in, c);
    const __m128i zero = _mm_setzero_si128();
    low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(c[0], zero), _mm_unpacklo_epi8(c[1], zero)),
                        _mm_unpacklo_epi8(c[2], zero));
    high =
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(c[0], zero), _mm_unpackhi_epi8(c[1], zero)),
                      _mm_unpackhi_epi8(c[2], zero));
}

// (s + 1) / 3 for s up to 765: (s + 1) * 21846 / 65536 is off by less than 0.008, and
// (s + 1) / 3 is never closer than 1/3 below the next integer.
KX_AVX2 inline __m128i thirds(__m128i s) {
    return _mm_mulhi_epu16(_mm_add_epi16(s, _mm_set1_epi16(1)), _mm_set1_epi16(21846));
}

// add + times * byte, divided by 85, for 16 bytes.
KX_AVX2 inline __m128i tone(__m128i bytes, std::int16_t add, std::int16_t times) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi16(std::int16_t(49345));
    const __m128i a = _mm_set1_epi16(add), f = _mm_set1_epi16(times);
    const __m128i lo = _mm_add_epi16(a, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), f));
    const __m128i hi = _mm_add_epi16(a, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), f));
    return _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(lo, m), 6),
                            _mm_srli_epi16(_mm_mulhi_epu16(hi, m), 6));
}

KX_AVX2 bool detect() {
    return __builtin_cpu_supports("avx2");
}

} // namespace

bool hasWideKernels() {
    static const bool has = detect();
    return has;
}

KX_AVX2 std::int32_t grayRow(std::uint8_t* row, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + 3 * x;
        __m128i low, high;
        sums(p, low, high);
        spread(p, _mm_packus_epi16(thirds(low), thirds(high)));
    }
    return x;
}

KX_AVX2 std::int32_t binarizeRow(std::uint8_t* row, std::int32_t width, std::int32_t least) {
    const __m128i bar = _mm_set1_epi16(std::int16_t(least - 1));
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + 3 * x;
        __m128i low, high;
        sums(p, low, high);
        spread(p, _mm_packs_epi16(_mm_cmpgt_epi16(low, bar), _mm_cmpgt_epi16(high, bar)));
    }
    return x;
}

KX_AVX2 std::int32_t rotateRow(std::uint8_t* row, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + 3 * x;
        __m128i in[3], out[3];
        load3(p, in);
        shuffle3(kRotate, in, out);
        store3(p, out);
    }
    return x;
}

KX_AVX2 std::int32_t sepiaRow(std::uint8_t* row, std::int32_t width) {
    // 66 + 63g/85 and 132 + 41r/85 rounded are (5652 + 63g) / 85 and (11262 + 41r) / 85; x / 85
    // for x up to 21717 is (x * 49345) >> 22, off by less than 0.0013 where the fraction of x / 85
    // stays 1/85 below the next integer.
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + 3 * x;
        __m128i in[3], c[3], out[3];
        load3(p, in);
        shuffle3(kSplit, in, c);
        c[1] = tone(c[1], 5652, 63);
        c[2] = tone(c[2], 11262, 41);
        shuffle3(kJoin, c, out);
        store3(p, out);
    }
    return x;
}

KX_AVX2 inline __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KX_AVX2 std::int64_t sharpenRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    // (3p - q) / 2 with halves to even in 16 bits; the saturating pack is the clamp to 0..255.
    auto half = [&](__m256i pw, __m256i qw) KX_AVX2 {
        const __m256i x = _mm256_sub_epi16(_mm256_add_epi16(pw, _mm256_add_epi16(pw, pw)), qw);
        const __m256i odd = _mm256_and_si256(_mm256_srai_epi16(x, 1), one);
        return _mm256_srai_epi16(_mm256_add_epi16(x, odd), 1);
    };
    std::int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i pv = load32(p + i), qv = load32(p + i + ahead);
        const __m256i lo = half(_mm256_unpacklo_epi8(pv, zero), _mm256_unpacklo_epi8(qv, zero));
        const __m256i hi = half(_mm256_unpackhi_epi8(pv, zero), _mm256_unpackhi_epi8(qv, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}

KX_AVX2 std::int64_t reliefRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, int index) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c = _mm256_set1_epi16(std::int16_t(128 * index));
    // |p - q + c| in 16 bits; the saturating pack is the clamp to 255.
    auto relief = [&](__m256i pw, __m256i qw) KX_AVX2 {
        return _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(pw, qw), c));
    };
    std::int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i pv = load32(p + i), qv = load32(p + i + ahead);
        const __m256i lo = relief(_mm256_unpacklo_epi8(pv, zero), _mm256_unpacklo_epi8(qv, zero));
        const __m256i hi = relief(_mm256_unpackhi_epi8(pv, zero), _mm256_unpackhi_epi8(qv, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}

KX_AVX2 std::int64_t edgesRun(std::uint8_t* p, std::int64_t count, std::int64_t left,
                              std::int64_t right) {
    const __m256i three = _mm256_set1_epi8(3), one = _mm256_set1_epi8(1);
    const __m256i white = _mm256_set1_epi8(-1);
    std::int64_t j = 0;
    for (; j + 32 <= count; j += 32) {
        const __m256i g = load32(p + j), r = load32(p + j + right), l = load32(p + j + left);
        const __m256i a1 = _mm256_or_si256(_mm256_subs_epu8(g, r), _mm256_subs_epu8(r, g));
        const __m256i a2 = _mm256_or_si256(_mm256_subs_epu8(g, l), _mm256_subs_epu8(l, g));
        // (a1 + a2) / 2 rounded half to even: the average rounds halves up, which is one too
        // many exactly when the sum is 1 more than a multiple of 4.
        const __m256i up = _mm256_avg_epu8(a1, a2);
        const __m256i low2 = _mm256_and_si256(_mm256_add_epi8(a1, a2), three);
        const __m256i v = _mm256_add_epi8(up, _mm256_cmpeq_epi8(low2, one)); // -1 where due
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + j), _mm256_sub_epi8(white, v));
    }
    return j;
}

KX_AVX2 std::int64_t sumRun(const std::uint8_t* p, std::int64_t count, std::uint64_t& sum) {
    __m256i total = _mm256_setzero_si256(); // four 64-bit sums of absolute differences from 0
    std::int64_t i = 0;
    for (; i + 32 <= count; i += 32)
        total = _mm256_add_epi64(total, _mm256_sad_epu8(load32(p + i), _mm256_setzero_si256()));
    alignas(32) std::uint64_t part[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(part), total);
    sum += part[0] + part[1] + part[2] + part[3];
    return i;
}

#else

std::int64_t sumRun(const std::uint8_t*, std::int64_t, std::uint64_t&) {
    return 0;
}
std::int64_t sharpenRun(std::uint8_t*, std::int64_t, std::int64_t) {
    return 0;
}
std::int64_t reliefRun(std::uint8_t*, std::int64_t, std::int64_t, int) {
    return 0;
}
std::int64_t edgesRun(std::uint8_t*, std::int64_t, std::int64_t, std::int64_t) {
    return 0;
}

bool hasWideKernels() {
    return false;
}
std::int32_t grayRow(std::uint8_t*, std::int32_t) {
    return 0;
}
std::int32_t binarizeRow(std::uint8_t*, std::int32_t, std::int32_t) {
    return 0;
}
std::int32_t rotateRow(std::uint8_t*, std::int32_t) {
    return 0;
}
std::int32_t sepiaRow(std::uint8_t*, std::int32_t) {
    return 0;
}

#endif

} // namespace kx::wide
