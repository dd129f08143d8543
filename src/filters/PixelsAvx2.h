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
// The sum of the leading multiple of 32 of `count` bytes into `sum`; returns how many it added.
std::int64_t sumRun(const std::uint8_t* p, std::int64_t count, std::uint64_t& sum);

// The flat passes, from offset 0 in steps of 32 bytes while a whole step stays below `count`;
// each returns how many bytes it did. `ahead` (and `right`) are at least 1, so every byte read lies
// beyond the bytes already written, as the passes require.
std::int64_t sharpenRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead);
std::int64_t reliefRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, int index);
std::int64_t edgesRun(std::uint8_t* p, std::int64_t count, std::int64_t left, std::int64_t right);

} // namespace kx::wide
