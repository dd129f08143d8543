#pragma once

#include <cstdint>

// The kernels written for x86-64 processors with AVX2. Callers take them only when useAvx2()
// (KernelPath.h) says so; each does the whole of its run, the bytes at the ends with the scalar
// forms of PixelMath.h, and gives the same bytes as the portable kernel. `stream` asks for stores
// that bypass the cache, for buffers far larger than it.
namespace kx::avx2 {

// Beyond this size a pass streams its stores past the cache: the picture will not be read again
// before it has left the cache anyway, and the lines need not be fetched to be written.
constexpr std::int64_t kStreamBytes = std::int64_t(8) << 20;

inline bool streamsPastCache(std::int64_t pictureBytes) {
    return pictureBytes >= kStreamBytes;
}

// Runs of `pixels` contiguous 3-byte pixels.
void invertRun(std::uint8_t* p, std::int64_t pixels, bool stream);
void rotateRun(std::uint8_t* p, std::int64_t pixels, bool stream);
void grayRun(std::uint8_t* p, std::int64_t pixels, bool stream);
void sepiaRun(std::uint8_t* p, std::int64_t pixels, bool stream);
// Pixels whose byte sum is at least `least` to white, the others to black.
void binarizeRun(std::uint8_t* p, std::int64_t pixels, std::int32_t least, bool stream);

// Runs of bytes.
void contrastRun(std::uint8_t* p, std::int64_t bytes, bool stream);
std::uint64_t sumRun(const std::uint8_t* p, std::int64_t bytes);

// The flat passes over offsets [0, count) of p. `ahead`, `left` and `right` are at least 1, so
// every byte read lies beyond the bytes already written, as the passes require.
void sharpenRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, bool stream);
void reliefRun(std::uint8_t* p, std::int64_t count, std::int64_t ahead, int index);
void edgesRun(std::uint8_t* p, std::int64_t count, std::int64_t left, std::int64_t right);

// Soften's two steps: sums[j] = below[j] + here[j] + above[j], then
// out[j] = (sums[j - 3] + sums[j] + sums[j + 3] + 4) / 9, for j in [0, count).
void columnSums(const std::uint8_t* below, const std::uint8_t* here, const std::uint8_t* above,
                std::uint16_t* sums, std::int64_t count);
void ninths(const std::uint16_t* sums, std::uint8_t* out, std::int64_t count);

} // namespace kx::avx2
