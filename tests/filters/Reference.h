#pragma once

// The image operations as their definitions word them: every byte converted to a double, the
// operations in the stated order, rounded half to even (the default rounding mode of nearbyint),
// clamped where stated; the per-pixel passes over the one pixel walk, the flat passes over the
// stated byte ranges, diffuse from a full copy with its source clamped into the picture.
// Slow on purpose: the fast kernels are proven equal to these.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/PixelView.h"
#include "filters/Random.h"

namespace ref {

using kx::PixelView;

inline std::int32_t rnd(double x) {
    return std::int32_t(std::nearbyint(x));
}

// Pixel (x, r) of the walk: its blue byte at r * R + 3x.
template <class Fn> void walk(const PixelView& v, Fn fn) {
    for (std::int32_t r = 0; r < v.imageHeight; ++r)
        for (std::int32_t x = 0; x < v.imageWidth; ++x)
            fn(v.p + std::int64_t(r) * v.rowStride + 3 * x, x, r);
}

inline std::int32_t gray(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    return rnd(double(g) / 3.0 + double(b) / 3.0 + double(r) / 3.0);
}

inline void grayPass(const PixelView& v) {
    walk(v, [](std::uint8_t* k, int, int) {
        k[0] = k[1] = k[2] = std::uint8_t(gray(k[0], k[1], k[2]));
    });
}

inline void invert(const PixelView& v) {
    walk(v, [](std::uint8_t* k, int, int) {
        for (int c = 0; c < 3; ++c)
            k[c] = std::uint8_t(255 - k[c]);
    });
}

inline void contrast(const PixelView& v) {
    for (std::int32_t i = 0; i < v.pixelBytes; ++i)
        v.p[i] = v.p[i] >= 128 ? 255 : 0;
}

inline void rotate(const PixelView& v) {
    walk(v, [](std::uint8_t* k, int, int) {
        const std::uint8_t blue = k[0];
        k[0] = k[1];
        k[1] = k[2];
        k[2] = blue;
    });
}

inline void sepia(const PixelView& v) {
    walk(v, [](std::uint8_t* k, int, int) {
        k[1] = std::uint8_t(rnd(double(k[1]) / 255.0 * 189.0 + 66.0));
        k[2] = std::uint8_t(rnd(double(k[2]) / 255.0 * 123.0 + 132.0));
    });
}

inline std::int32_t threshold(const PixelView& v, int n) {
    std::uint64_t s = 0;
    walk(v, [&s](std::uint8_t* k, int, int) { s += std::uint64_t(k[0]) + k[1] + k[2]; });
    const double count = 3.0 * double(v.imageWidth) * double(v.imageHeight);
    return rnd(double(s) / count * double(n) / 3.0);
}

inline void binarize(const PixelView& v, int n) {
    const std::int32_t t = threshold(v, n);
    walk(v, [t](std::uint8_t* k, int, int) {
        k[0] = k[1] = k[2] = gray(k[0], k[1], k[2]) >= t ? 255 : 0;
    });
}

inline void sharpen(const PixelView& v) {
    const std::int64_t R = v.rowStride;
    for (std::int64_t i = 0; i <= std::int64_t(v.pixelBytes) - R - 1; ++i) {
        const std::int32_t s = rnd(double(v.p[i]) * 1.5 - double(v.p[i + R - 3]) * 0.5);
        v.p[i] = std::uint8_t(std::clamp(s, 0, 255));
    }
}

// The nine quotients in their stated order.
inline double softenSum(const std::uint8_t* s, std::int64_t i, std::int64_t R) {
    const std::int64_t at[9] = {i - R, i - R - 3, i - R + 3, i - 3,    i,
                                i + 3, i + R - 3, i + R,     i + R + 3};
    double sum = 0.0;
    for (std::int64_t k : at)
        sum += double(s[k]) / 9.0;
    return sum;
}

inline void soften(const PixelView& v) {
    const std::vector<std::uint8_t> s(v.p, v.p + v.pixelBytes);
    const std::int64_t R = v.rowStride;
    for (std::int64_t i = R + 3; i <= std::int64_t(v.pixelBytes) - R - 4; ++i)
        v.p[i] = std::uint8_t(rnd(softenSum(s.data(), i, R)));
}

inline void relief(const PixelView& v, int index) {
    const std::int64_t R = v.rowStride;
    for (std::int64_t i = 0; i <= std::int64_t(v.pixelBytes) - R - 1; ++i) {
        const std::int32_t d = std::int32_t(v.p[i]) - std::int32_t(v.p[i + R - 3]);
        v.p[i] = std::uint8_t(std::min(std::abs(d + 128 * index), 255));
    }
}

inline void emboss(const PixelView& v, int index) {
    relief(v, index);
    grayPass(v);
}

inline void edges(const PixelView& v) {
    const std::int64_t R = v.rowStride;
    for (std::int64_t j = 0; j <= std::int64_t(v.pixelBytes) - R - 4; ++j) {
        const std::int32_t a1 = std::abs(std::int32_t(v.p[j]) - std::int32_t(v.p[j + R + 3]));
        const std::int32_t a2 = std::abs(std::int32_t(v.p[j]) - std::int32_t(v.p[j + R - 3]));
        v.p[j] = std::uint8_t(255 - rnd(double(a1 + a2) / 2.0));
    }
}

inline void outline(const PixelView& v) {
    grayPass(v);
    edges(v);
}

// u in [0, 1) from the top 53 bits of a draw.
inline double unitInterval(std::uint64_t draw) {
    return double(draw >> 11) * (1.0 / 9007199254740992.0);
}

inline int offsetOf(std::uint64_t draw) {
    return rnd(4.0 * unitInterval(draw) - 2.0);
}

// Pixel x of row r draws u1 then u2 from stream x mod 4 of its row; word w of stream l of row r
// starts as output 16r + 4l + w of the seed's SplitMix64. The two generators themselves are
// checked against the published outputs of their reference implementations.
inline void diffuse(const PixelView& v, const kx::SplitMix64& random) {
    const std::vector<std::uint8_t> s(v.p, v.p + v.pixelBytes);
    std::vector<kx::Xoshiro256Plus> streams(4);
    walk(v, [&](std::uint8_t* k, int x, int r) {
        if (x == 0)
            for (std::uint64_t l = 0; l < 4; ++l)
                for (std::uint64_t w = 0; w < 4; ++w)
                    streams[l].s[w] = random.at(16 * std::uint64_t(r) + 4 * l + w);
        kx::Xoshiro256Plus& g = streams[std::size_t(x % 4)];
        const double u1 = unitInterval(g.next());
        const double u2 = unitInterval(g.next());
        const int dx = rnd(4.0 * u1 - 2.0);
        const int dy = rnd(4.0 * u2 - 2.0);
        const std::int64_t sx = std::clamp(x + dx, 0, v.imageWidth - 1);
        const std::int64_t sy = std::clamp(r + dy, 0, v.imageHeight - 1);
        const std::uint8_t* from = s.data() + sy * v.rowStride + 3 * sx;
        k[0] = from[0];
        k[1] = from[1];
        k[2] = from[2];
    });
}

} // namespace ref
