#include "filters/PixelsAvx2.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include "filters/PixelMath.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KX_AVX2_KERNELS 1
#endif

namespace kx::avx2 {

#ifdef KX_AVX2_KERNELS

namespace {

// Only these functions are built for AVX2; nothing else in the program is, so it still runs on
// any x86-64. Every caller checks useAvx2() first.
#define KX_AVX2 __attribute__((target("avx2")))
// The body of a block loop, which must not become a call per block.
#define KX_AVX2_BLOCK __attribute__((target("avx2"), always_inline))

using Stream = std::true_type;
using Keep = std::false_type;

template <class Tag> KX_AVX2 inline void put(std::uint8_t* p, __m256i v) {
    if constexpr (Tag::value)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

KX_AVX2 inline __m256i load(const std::uint8_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
KX_AVX2 inline __m256i loadu(const void* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// How many leading elements of `size` bytes bring p to a 32-byte boundary: 3k = -p (mod 32) is
// k = -11p, as 3 * 11 = 1 (mod 32).
inline std::int64_t headPixels(const std::uint8_t* p) {
    return std::int64_t((std::uintptr_t(0) - std::uintptr_t(p)) * 11u & 31u);
}
inline std::int64_t headBytes(const std::uint8_t* p) {
    return std::int64_t((std::uintptr_t(0) - std::uintptr_t(p)) & 31u);
}

// A run of pixels in aligned blocks of 32 (96 bytes); the pixels before the first boundary and
// after the last block, and `spare` pixels a block reads beyond itself, go one at a time.
template <class Block, class Pixel>
KX_AVX2 inline void pixelBlocks(std::uint8_t* p, std::int64_t n, bool stream, std::int64_t spare,
                                Block&& block, Pixel&& pixel) {
    std::int64_t x = std::min(n, headPixels(p));
    for (std::int64_t i = 0; i < x; ++i)
        pixel(p + 3 * i);
    if (stream) {
        for (; x + 32 + spare <= n; x += 32)
            block(p + 3 * x, Stream{});
        _mm_sfence();
    } else {
        for (; x + 32 + spare <= n; x += 32)
            block(p + 3 * x, Keep{});
    }
    for (; x < n; ++x)
        pixel(p + 3 * x);
}

// The same for runs of bytes, in aligned blocks of 32.
template <class Block, class Byte>
KX_AVX2 inline void byteBlocks(std::uint8_t* p, std::int64_t n, bool stream, Block&& block,
                               Byte&& byte) {
    std::int64_t i = std::min(n, headBytes(p));
    for (std::int64_t k = 0; k < i; ++k)
        byte(p + k);
    if (stream) {
        for (; i + 32 <= n; i += 32)
            block(p + i, Stream{});
        _mm_sfence();
    } else {
        for (; i + 32 <= n; i += 32)
            block(p + i, Keep{});
    }
    for (; i < n; ++i)
        byte(p + i);
}

// Thirty-two pixels are 96 bytes, three vectors. The byte shuffles work within 16-byte lanes, so
// the vectors are first rearranged into lanes of 16 pixels each: t0 = bytes 0-15 and 48-63,
// t1 = 16-31 and 64-79, t2 = 32-47 and 80-95; then both lanes go through the same shuffle.
KX_AVX2 inline void toLanes(const std::uint8_t* p, __m256i t[3]) {
    const __m256i y0 = load(p), y1 = load(p + 32), y2 = load(p + 64);
    t[0] = _mm256_permute2x128_si256(y0, y1, 0x30);
    t[1] = _mm256_permute2x128_si256(y0, y2, 0x21);
    t[2] = _mm256_permute2x128_si256(y1, y2, 0x30);
}

template <class Tag> KX_AVX2 inline void fromLanes(std::uint8_t* p, const __m256i t[3]) {
    put<Tag>(p, _mm256_permute2x128_si256(t[0], t[1], 0x20));
    put<Tag>(p + 32, _mm256_permute2x128_si256(t[2], t[0], 0x30));
    put<Tag>(p + 64, _mm256_permute2x128_si256(t[1], t[2], 0x31));
}

// A shuffle between three 16-byte blocks (48 bytes, 16 pixels) is given by the source byte
// (0..47) of every destination byte, or -1 for none; `Masks` holds the pshufb control of each
// destination block from each source block, repeated for both lanes.
using Masks = std::array<std::array<std::array<std::int8_t, 32>, 3>, 3>;

template <class Source> constexpr Masks masks(Source source, int outputs, int inputs) {
    Masks m{};
    for (int out = 0; out < outputs; ++out)
        for (int in = 0; in < inputs; ++in)
            for (int t = 0; t < 32; ++t) {
                const int s = source(out, t % 16); // index into the input blocks, -1 for none
                m[std::size_t(out)][std::size_t(in)][std::size_t(t)] =
                    s >= 0 && s / 16 == in ? std::int8_t(s % 16) : std::int8_t(-128);
            }
    return m;
}

// Blue, green and red of 16 pixels, each into its own block.
constexpr Masks kSplit = masks([](int c, int j) { return 3 * j + c; }, 3, 3);
// One block of 16 values, each into all three bytes of its pixel.
constexpr Masks kSpread = masks([](int k, int t) { return (16 * k + t) / 3; }, 3, 1);

KX_AVX2 inline __m256i control(const Masks& m, int out, int in) {
    return loadu(m[std::size_t(out)][std::size_t(in)].data());
}

// Byte sums of 32 pixels (in lanes) as two vectors of sixteen 16-bit values: pixels 0-7 and
// 16-23, then 8-15 and 24-31, the order in which a saturating pack puts them back.
KX_AVX2 inline void pixelSums(const __m256i t[3], __m256i& low, __m256i& high) {
    __m256i c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(t[0], control(kSplit, k, 0)),
                                               _mm256_shuffle_epi8(t[1], control(kSplit, k, 1))),
                               _mm256_shuffle_epi8(t[2], control(kSplit, k, 2)));
    const __m256i zero = _mm256_setzero_si256();
    low = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_unpacklo_epi8(c[0], zero), _mm256_unpacklo_epi8(c[1], zero)),
        _mm256_unpacklo_epi8(c[2], zero));
    high = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_unpackhi_epi8(c[0], zero), _mm256_unpackhi_epi8(c[1], zero)),
        _mm256_unpackhi_epi8(c[2], zero));
}

// One value per pixel (32, in lanes) into all three bytes of each.
template <class Tag> KX_AVX2 inline void spread(std::uint8_t* p, __m256i values) {
    __m256i t[3];
    for (int k = 0; k < 3; ++k)
        t[k] = _mm256_shuffle_epi8(values, control(kSpread, k, 0));
    fromLanes<Tag>(p, t);
}

// (s + 1) / 3 for s up to 765: (s + 1) * 21846 / 65536 is off by less than 0.008, and
// (s + 1) / 3 is never closer than 1/3 below the next integer.
KX_AVX2 inline __m256i thirds(__m256i s) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(s, _mm256_set1_epi16(1)), _mm256_set1_epi16(21846));
}

// Sepia as one formula for every byte, (add + times * byte) / 85 with the constants of the byte's
// channel (blue: 42 + 85b, which gives b back). The 16-bit halves of vector k of a 96-byte block
// hold bytes 32k + {0-7, 16-23} (low) and 32k + {8-15, 24-31} (high).
struct SepiaConstants {
    std::array<std::array<std::array<std::int16_t, 16>, 2>, 3> times{}, add{};
};

constexpr SepiaConstants sepiaConstants() {
    SepiaConstants c;
    const std::int16_t times[3] = {85, 63, 41}, add[3] = {42, 5652, 11262};
    for (int k = 0; k < 3; ++k)
        for (int half = 0; half < 2; ++half)
            for (int e = 0; e < 16; ++e) {
                const int byte = 32 * k + 16 * (e / 8) + 8 * half + e % 8;
                c.times[std::size_t(k)][std::size_t(half)][std::size_t(e)] = times[byte % 3];
                c.add[std::size_t(k)][std::size_t(half)][std::size_t(e)] = add[byte % 3];
            }
    return c;
}
constexpr SepiaConstants kSepia = sepiaConstants();

// x / 85 for x up to 21717 is (x * 49345) >> 22: off by less than 0.0013 where the fraction of
// x / 85 stays 1/85 below the next integer.
KX_AVX2 inline __m256i tone(__m256i bytes16, const std::int16_t* times, const std::int16_t* add) {
    const __m256i x = _mm256_add_epi16(loadu(add), _mm256_mullo_epi16(bytes16, loadu(times)));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(std::int16_t(49345))), 6);
}

// A rotation block's masks: byte j of vector k takes the byte two back when 32k + j is a red.
struct RotateMasks {
    std::array<std::array<std::int8_t, 32>, 3> red{};
};
constexpr RotateMasks rotateMasks() {
    RotateMasks m;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 32; ++j)
            m.red[std::size_t(k)][std::size_t(j)] = (32 * k + j) % 3 == 2 ? std::int8_t(-1) : 0;
    return m;
}
constexpr RotateMasks kRotate = rotateMasks();

// v moved up by two bytes across the lane boundary, zeros coming in.
KX_AVX2 inline __m256i upTwo(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
}

KX_AVX2 inline __m256i widen(const std::uint8_t* q) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

} // namespace

KX_AVX2 void invertRun(std::uint8_t* p, std::int64_t pixels, bool stream) {
    const __m256i ones = _mm256_set1_epi8(-1);
    byteBlocks(
        p, 3 * pixels, stream,
        [&](std::uint8_t* q, auto tag)
            KX_AVX2_BLOCK { put<decltype(tag)>(q, _mm256_xor_si256(load(q), ones)); },
        [](std::uint8_t* q) { *q = std::uint8_t(~*q); });
}

KX_AVX2 void contrastRun(std::uint8_t* p, std::int64_t bytes, bool stream) {
    // A byte of 128 or more is negative as a signed byte.
    const __m256i zero = _mm256_setzero_si256();
    byteBlocks(
        p, bytes, stream,
        [&](std::uint8_t* q, auto tag)
            KX_AVX2_BLOCK { put<decltype(tag)>(q, _mm256_cmpgt_epi8(zero, load(q))); },
        [](std::uint8_t* q) { *q = *q >= 128 ? 255 : 0; });
}

KX_AVX2 void rotateRun(std::uint8_t* p, std::int64_t pixels, bool stream) {
    // New blue = old green, new green = old red (the byte one on), new red = old blue (two back).
    // Every input is loaded before the block is stored; the last load reaches the first byte of
    // the next pixel, hence one spare pixel.
    pixelBlocks(
        p, pixels, stream, 1,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            const __m256i on0 = loadu(q + 1), on1 = loadu(q + 33), on2 = loadu(q + 65);
            const __m256i back0 = upTwo(load(q)), back1 = loadu(q + 30), back2 = loadu(q + 62);
            const __m256i o0 = _mm256_blendv_epi8(on0, back0, loadu(kRotate.red[0].data()));
            const __m256i o1 = _mm256_blendv_epi8(on1, back1, loadu(kRotate.red[1].data()));
            const __m256i o2 = _mm256_blendv_epi8(on2, back2, loadu(kRotate.red[2].data()));
            put<decltype(tag)>(q, o0);
            put<decltype(tag)>(q + 32, o1);
            put<decltype(tag)>(q + 64, o2);
        },
        [](std::uint8_t* px) {
            const std::uint8_t b = px[0];
            px[0] = px[1];
            px[1] = px[2];
            px[2] = b;
        });
}

KX_AVX2 void grayRun(std::uint8_t* p, std::int64_t pixels, bool stream) {
    pixelBlocks(
        p, pixels, stream, 0,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            __m256i t[3], low, high;
            toLanes(q, t);
            pixelSums(t, low, high);
            spread<decltype(tag)>(q, _mm256_packus_epi16(thirds(low), thirds(high)));
        },
        [](std::uint8_t* px) { px[0] = px[1] = px[2] = math::gray(px[0], px[1], px[2]); });
}

KX_AVX2 void binarizeRun(std::uint8_t* p, std::int64_t pixels, std::int32_t least, bool stream) {
    const __m256i bar = _mm256_set1_epi16(std::int16_t(least - 1));
    pixelBlocks(
        p, pixels, stream, 0,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            __m256i t[3], low, high;
            toLanes(q, t);
            pixelSums(t, low, high);
            spread<decltype(tag)>(
                q, _mm256_packs_epi16(_mm256_cmpgt_epi16(low, bar), _mm256_cmpgt_epi16(high, bar)));
        },
        [least](std::uint8_t* px) {
            const std::uint8_t out = px[0] + px[1] + px[2] >= least ? 255 : 0;
            px[0] = px[1] = px[2] = out;
        });
}

KX_AVX2 void sepiaRun(std::uint8_t* p, std::int64_t pixels, bool stream) {
    const __m256i zero = _mm256_setzero_si256();
    pixelBlocks(
        p, pixels, stream, 0,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            for (std::size_t k = 0; k < 3; ++k) {
                const __m256i y = load(q + 32 * k);
                const __m256i lo = tone(_mm256_unpacklo_epi8(y, zero), kSepia.times[k][0].data(),
                                        kSepia.add[k][0].data());
                const __m256i hi = tone(_mm256_unpackhi_epi8(y, zero), kSepia.times[k][1].data(),
                                        kSepia.add[k][1].data());
                put<decltype(tag)>(q + 32 * k, _mm256_packus_epi16(lo, hi));
            }
        },
        [](std::uint8_t* px) {
            px[1] = math::sepiaGreen(px[1]);
            px[2] = math::sepiaRed(px[2]);
        });
}

KX_AVX2 std::uint64_t sumRun(const std::uint8_t* p, std::int64_t bytes) {
    std::uint64_t sum = 0;
    std::int64_t i = std::min(bytes, headBytes(p));
    for (std::int64_t k = 0; k < i; ++k)
        sum += p[k];
    // Four 64-bit sums of absolute differences from 0 per vector; two vectors in flight.
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 64 <= bytes; i += 64) {
        a = _mm256_add_epi64(a, _mm256_sad_epu8(load(p + i), zero));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(load(p + i + 32), zero));
    }
    alignas(32) std::uint64_t part[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(part), _mm256_add_epi64(a, b));
    sum += part[0] + part[1] + part[2] + part[3];
    for (; i < bytes; ++i)
        sum += p[i];
    return sum;
}

KX_AVX2 void sharpenRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, bool stream) {
    // 3p - q in 16 bits with one multiply-add of the interleaved bytes by (3, -1); then halved
    // with halves to even, and the saturating pack is the clamp to 0..255.
    const __m256i weights = _mm256_set1_epi16(std::int16_t(0xFF03));
    const __m256i one = _mm256_set1_epi16(1);
    auto half = [&](__m256i x) KX_AVX2 {
        const __m256i odd = _mm256_and_si256(_mm256_srai_epi16(x, 1), one);
        return _mm256_srai_epi16(_mm256_add_epi16(x, odd), 1);
    };
    byteBlocks(
        p, count, stream,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            const __m256i pv = load(q), qv = loadu(q + ahead);
            const __m256i lo = half(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(pv, qv), weights));
            const __m256i hi = half(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(pv, qv), weights));
            put<decltype(tag)>(q, _mm256_packus_epi16(lo, hi));
        },
        [ahead](std::uint8_t* q) { *q = math::sharpen(q[0], q[ahead]); });
}

KX_AVX2 void reliefRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, int index) {
    const std::int32_t c = 128 * index;
    auto byte = [ahead, c](std::uint8_t* q) {
        *q = math::relief(q[0], q[ahead], c);
    };
    if (index < 0 || index > 2) {
        for (std::int64_t i = 0; i < count; ++i)
            byte(p + i);
        return;
    }
    // |p - q + c| clamped to 255, in bytes. c = 0: |p - q|. c = 128: p - q + 128 saturated
    // (as signed bytes offset by 128), or -(p - q) - 128 where p - q is below -128.
    // c = 256: 255 - max(q - p - 1, 0).
    const __m256i sign = _mm256_set1_epi8(-128), one = _mm256_set1_epi8(1);
    const __m256i white = _mm256_set1_epi8(-1);
    auto block = [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
        const __m256i a = load(q), b = loadu(q + ahead);
        const __m256i under = _mm256_subs_epu8(b, a); // max(q - p, 0)
        __m256i v;
        if (index == 0) {
            v = _mm256_or_si256(_mm256_subs_epu8(a, b), under);
        } else if (index == 1) {
            const __m256i near = _mm256_xor_si256(
                _mm256_subs_epi8(_mm256_xor_si256(a, sign), _mm256_xor_si256(b, sign)), sign);
            v = _mm256_max_epu8(near, _mm256_subs_epu8(under, sign));
        } else {
            v = _mm256_xor_si256(_mm256_subs_epu8(under, one), white);
        }
        put<decltype(tag)>(q, v);
    };
    byteBlocks(p, count, false, block, byte);
}

KX_AVX2 void edgesRun(std::uint8_t* p, std::int64_t count, std::int64_t left, std::int64_t right) {
    const __m256i three = _mm256_set1_epi8(3), one = _mm256_set1_epi8(1);
    const __m256i white = _mm256_set1_epi8(-1);
    byteBlocks(
        p, count, false,
        [&](std::uint8_t* q, auto tag) KX_AVX2_BLOCK {
            const __m256i g = load(q), r = loadu(q + right), l = loadu(q + left);
            const __m256i a1 = _mm256_or_si256(_mm256_subs_epu8(g, r), _mm256_subs_epu8(r, g));
            const __m256i a2 = _mm256_or_si256(_mm256_subs_epu8(g, l), _mm256_subs_epu8(l, g));
            // (a1 + a2) / 2 rounded half to even: the average rounds halves up, which is one too
            // many exactly when the sum is 1 more than a multiple of 4.
            const __m256i up = _mm256_avg_epu8(a1, a2);
            const __m256i low2 = _mm256_and_si256(_mm256_add_epi8(a1, a2), three);
            const __m256i v = _mm256_add_epi8(up, _mm256_cmpeq_epi8(low2, one)); // -1 where due
            put<decltype(tag)>(q, _mm256_sub_epi8(white, v));
        },
        [left, right](std::uint8_t* q) { *q = math::edge(q[0], q[right], q[left]); });
}

KX_AVX2 void columnSums(const std::uint8_t* below, const std::uint8_t* here,
                        const std::uint8_t* above, std::uint16_t* sums, std::int64_t count) {
    std::int64_t j = 0;
    for (; j + 16 <= count; j += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j),
                            _mm256_add_epi16(_mm256_add_epi16(widen(below + j), widen(here + j)),
                                             widen(above + j)));
    for (; j < count; ++j)
        sums[j] = std::uint16_t(below[j] + here[j] + above[j]);
}

KX_AVX2 void ninths(const std::uint16_t* sums, std::uint8_t* out, std::int64_t count) {
    // (s + 4) / 9 for s up to 2295 is ((s + 4) * 7282) >> 16: 7282 / 65536 exceeds 1/9 by less
    // than 3.4e-6, so the product is off by less than 0.008, and (s + 4) / 9 always stays 1/9
    // below the next integer.
    const __m256i four = _mm256_set1_epi16(4), m = _mm256_set1_epi16(7282);
    auto sixteen = [&](std::int64_t j) KX_AVX2 {
        const __m256i s = _mm256_add_epi16(_mm256_add_epi16(loadu(sums + j - 3), loadu(sums + j)),
                                           _mm256_add_epi16(loadu(sums + j + 3), four));
        return _mm256_mulhi_epu16(s, m);
    };
    std::int64_t j = 0;
    for (; j + 32 <= count; j += 32) {
        const __m256i packed = _mm256_packus_epi16(sixteen(j), sixteen(j + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; j < count; ++j)
        out[j] = math::ninth(std::uint32_t(sums[j - 3]) + sums[j] + sums[j + 3]);
}

#else

// Without x86-64 the AVX2 path is never taken (useAvx2() is false); these only satisfy the linker.
void invertRun(std::uint8_t*, std::int64_t, bool) {}
void rotateRun(std::uint8_t*, std::int64_t, bool) {}
void grayRun(std::uint8_t*, std::int64_t, bool) {}
void sepiaRun(std::uint8_t*, std::int64_t, bool) {}
void binarizeRun(std::uint8_t*, std::int64_t, std::int32_t, bool) {}
void contrastRun(std::uint8_t*, std::int64_t, bool) {}
std::uint64_t sumRun(const std::uint8_t*, std::int64_t) {
    return 0;
}
void sharpenRun(std::uint8_t*, std::int64_t, std::int64_t, bool) {}
void reliefRun(std::uint8_t*, std::int64_t, std::int64_t, int) {}
void edgesRun(std::uint8_t*, std::int64_t, std::int64_t, std::int64_t) {}
void columnSums(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint16_t*,
                std::int64_t) {}
void ninths(const std::uint16_t*, std::uint8_t*, std::int64_t) {}

#endif

} // namespace kx::avx2
