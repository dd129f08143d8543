#pragma once

#include <algorithm>
#include <cstdint>

// The integer forms of the operations' double-precision definitions, one value at a time. The
// portable kernels are made of them, and the AVX2 kernels use them for the bytes at the ends of
// their runs; the tests prove both equal to the definitions.
namespace kx::math {

// x / 2 rounded with halves to the even neighbour, for any int x (>> floors).
inline std::int32_t halfToEven(std::int32_t x) {
    return (x + ((x >> 1) & 1)) >> 1;
}

// The rounded mean of three bytes: a sum divided by 3 never ends in a half, so (s + 1) / 3 is it.
inline std::uint8_t gray(unsigned b, unsigned g, unsigned r) {
    return std::uint8_t((b + g + r + 1) / 3);
}

// 66 + 63g/85 = (5610 + 63g) / 85 and 132 + 41r/85 = (11220 + 41r) / 85; the exact values are
// never halves, so adding 42 before the division rounds them.
inline std::uint8_t sepiaGreen(unsigned g) {
    return std::uint8_t((5652u + 63u * g) / 85u);
}
inline std::uint8_t sepiaRed(unsigned r) {
    return std::uint8_t((11262u + 41u * r) / 85u);
}

// 1.5p - 0.5q is exactly (3p - q) / 2.
inline std::uint8_t sharpen(std::int32_t p, std::int32_t q) {
    return std::uint8_t(std::clamp(halfToEven(3 * p - q), 0, 255));
}

inline std::uint8_t relief(std::int32_t p, std::int32_t q, std::int32_t c) {
    const std::int32_t d = p - q + c;
    return std::uint8_t(std::min(d < 0 ? -d : d, 255));
}

inline std::uint8_t edge(std::int32_t g, std::int32_t right, std::int32_t left) {
    const std::int32_t a1 = g - right, a2 = g - left;
    return std::uint8_t(255 - halfToEven((a1 < 0 ? -a1 : a1) + (a2 < 0 ? -a2 : a2)));
}

// The nine-byte sum divided by 9 and rounded (never a half).
inline std::uint8_t ninth(std::uint32_t s) {
    return std::uint8_t((s + 4) / 9);
}

} // namespace kx::math
