#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <QString>

#include "document/PixelView.h"

namespace kxtest {

// A bottom-up 24-bit pixel buffer of the test's own, fill bytes 0 as every operation finds them.
struct TestPicture {
    TestPicture(std::int32_t w, std::int32_t h)
        : width(w), height(h), stride((3 * w + 3) / 4 * 4),
          bytes(std::size_t(stride) * std::size_t(height), 0) {}

    kx::PixelView view() {
        return {bytes.data(), std::int32_t(bytes.size()), width, height, stride};
    }
    std::uint8_t* pixel(std::int32_t x, std::int32_t row) {
        return bytes.data() + std::size_t(row) * std::size_t(stride) + 3 * std::size_t(x);
    }
    void fillPixels(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                pixel(x, y)[0] = b;
                pixel(x, y)[1] = g;
                pixel(x, y)[2] = r;
            }
    }
    // Pixel bytes drawn uniformly from [low, high].
    void randomize(std::uint32_t seed, int low = 0, int high = 255) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> dist(low, high);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t k = 0; k < 3 * width; ++k)
                pixel(0, y)[k] = std::uint8_t(dist(gen));
    }

    std::int32_t width, height, stride;
    std::vector<std::uint8_t> bytes;
};

// Where two buffers of one geometry first differ, as row, byte in the row and both values; empty
// when they agree.
inline QString firstByteDifference(const std::vector<std::uint8_t>& got,
                                   const std::vector<std::uint8_t>& want, std::int32_t stride) {
    if (got.size() != want.size())
        return QStringLiteral("size %1 vs %2").arg(got.size()).arg(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return QStringLiteral("row %1 byte %2: %3, expected %4")
                .arg(i / std::size_t(stride))
                .arg(i % std::size_t(stride))
                .arg(got[i])
                .arg(want[i]);
    return QString();
}

} // namespace kxtest
