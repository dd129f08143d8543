#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// The pixel bytes of a bottom-up 24-bit picture and their geometry: what every image operation
// works on. Plain C++ so the kernels need neither Qt nor the document record.
struct PixelView {
    std::uint8_t* p = nullptr;
    std::int32_t pixelBytes = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t rowStride = 0;

    std::uint8_t* row(std::int32_t r) const { return p + std::int64_t(r) * rowStride; }
};

// Sets the bytes from 3 * imageWidth to the end of every row to 0.
void clearFillBytes(const PixelView& v);

// The rows turned over in place (a picture decoded top-down into a bitmap's bottom-up order).
void turnRowsOver(const PixelView& v);

// Every bit of `n` bytes from `from` inverted into `to`, which may be `from` itself (DSTINVERT).
void invertBytes(const std::uint8_t* from, std::uint8_t* to, std::size_t n);

} // namespace kx
