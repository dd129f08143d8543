#pragma once

#include <cstdint>

// Row kernels for 3-byte pixels built on byte shuffles. They exist only for x86-64 processors
// with AVX2; callers check hasWideKernels() first and fall back to the portable loops otherwise.
// Each handles the leading multiple of 16 pixels of a row and returns how many pixels it did.
namespace kx::wide {

bool hasWideKernels();

std::int32_t grayRow(std::uint8_t* row, std::int32_t width);
// Pixels whose byte sum is at least `least` to white, the others to black.
std::int32_t binarizeRow(std::uint8_t* row, std::int32_t width, std::int32_t least);
std::int32_t rotateRow(std::uint8_t* row, std::int32_t width);
std::int32_t sepiaRow(std::uint8_t* row, std::int32_t width);

} // namespace kx::wide
