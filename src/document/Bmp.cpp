/*
 * Converts the two bitmap headers between their structs and 54 little-endian bytes, and fills them
 * in for a 24-bit picture. The small helpers move the caller's pointer past what they handle, so
 * the order of the calls is the file layout. Encoding and decoding must therefore go through the
 * same fields in the same order and widths.
 */
#include "document/Bmp.h"

namespace kx {
namespace {

void put16(std::uint8_t*& p, std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t*& p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t*& p) {
    std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    p += 2;
    return v;
}
std::uint32_t get32(const std::uint8_t*& p) {
    // Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    p += 4;
    return v;
}

} // namespace

void encodeHeaders(const BitmapFileHeader& file, const BitmapInfoHeader& info, std::uint8_t* out) {
    put16(out, file.bfType);
    put32(out, file.bfSize);
    put16(out, file.bfReserved1);
    put16(out, file.bfReserved2);
    put32(out, file.bfOffBits);
    put32(out, static_cast<std::uint32_t>(info.biSize));
    put32(out, static_cast<std::uint32_t>(info.biWidth));
    put32(out, static_cast<std::uint32_t>(info.biHeight));
    put16(out, info.biPlanes);
    put16(out, info.biBitCount);
    put32(out, info.biCompression);
    put32(out, info.biSizeImage);
    put32(out, static_cast<std::uint32_t>(info.biXPelsPerMeter));
    put32(out, static_cast<std::uint32_t>(info.biYPelsPerMeter));
    put32(out, info.biClrUsed);
    put32(out, info.biClrImportant);
}

// Reads exactly kPixelOffset bytes and checks none of the values; reloadPixels, for one, compares
// dimensions and bit depth itself before it reads pixels.
void decodeHeaders(const std::uint8_t* in, BitmapFileHeader& file, BitmapInfoHeader& info) {
    file.bfType = get16(in);
    file.bfSize = get32(in);
    file.bfReserved1 = get16(in);
    file.bfReserved2 = get16(in);
    file.bfOffBits = get32(in);
    info.biSize = static_cast<std::int32_t>(get32(in));
    info.biWidth = static_cast<std::int32_t>(get32(in));
    info.biHeight = static_cast<std::int32_t>(get32(in));
    info.biPlanes = get16(in);
    info.biBitCount = get16(in);
    info.biCompression = get32(in);
    info.biSizeImage = get32(in);
    info.biXPelsPerMeter = static_cast<std::int32_t>(get32(in));
    info.biYPelsPerMeter = static_cast<std::int32_t>(get32(in));
    info.biClrUsed = get32(in);
    info.biClrImportant = get32(in);
}

void snapshotHeaders(std::int32_t width, std::int32_t height, BitmapFileHeader& file,
                     BitmapInfoHeader& info) {
    // The product is taken in 64 bits and then narrowed, so the picture must already fit
    // kMaxPixelBytes. For 5 x 2, a row of 15 bytes is padded to 16, giving 32 image bytes and a
    // bfSize of 86.
    const auto imageBytes = static_cast<std::uint32_t>(paddedRowBytes(width) * height);
    file = BitmapFileHeader{kBmpMagic, kPixelOffset + imageBytes, 0, 0, kPixelOffset};
    info = BitmapInfoHeader{};
    info.biSize = kInfoHeaderBytes;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = 0;
    info.biSizeImage = imageBytes;
    // 96 dots per inch, as the screen the picture was shown on.
    info.biXPelsPerMeter = 3780;
    info.biYPelsPerMeter = 3780;
}

} // namespace kx
