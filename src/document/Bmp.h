#pragma once

#include <cstdint>

namespace kx {

// The two headers of a snapshot file, field for field as they lie on disk (little-endian, packed).
struct BitmapFileHeader {
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint16_t bfReserved1 = 0;
    std::uint16_t bfReserved2 = 0;
    std::uint32_t bfOffBits = 0;
};

struct BitmapInfoHeader {
    std::int32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

inline constexpr int kFileHeaderBytes = 14;
inline constexpr int kInfoHeaderBytes = 40;
inline constexpr int kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes; // 54
inline constexpr std::uint16_t kBmpMagic = 0x4D42;                       // "BM"
inline constexpr std::int64_t kMaxPixelBytes = 0x7FFFFFFF;               // 2^31 - 1

// Bytes of one 24-bit row padded to a multiple of 4; 64-bit so huge widths cannot overflow.
constexpr std::int64_t paddedRowBytes(std::int64_t width) {
    return (3 * width + 3) / 4 * 4;
}

// Header bytes in snapshot layout; `out` receives exactly kPixelOffset bytes.
void encodeHeaders(const BitmapFileHeader& file, const BitmapInfoHeader& info, std::uint8_t* out);
void decodeHeaders(const std::uint8_t* in, BitmapFileHeader& file, BitmapInfoHeader& info);

// The headers a snapshot of a width x height picture carries.
void snapshotHeaders(std::int32_t width, std::int32_t height, BitmapFileHeader& file,
                     BitmapInfoHeader& info);

} // namespace kx
