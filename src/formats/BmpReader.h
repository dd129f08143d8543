#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QIODevice>
#include <QImage>

namespace kx {

// How the pixel data of a BMP file is stored, once the header's compression field has been read
// in the light of the header's kind and bit count.
enum class BmpEncoding { Rgb, Rle4, Rle8, Rle24, Jpeg, Png };

// What a BMP file's headers say about its pixels, checked: sizes within the surface's limit,
// a bit count that fits the compression, and offsets that lie inside the file.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0; // always positive; topDown tells the row order
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = 0; // as the header gives it
    BmpEncoding encoding = BmpEncoding::Rgb;
    // Red, green, blue, alpha for 16, 32 and 64 bits; the defaults of BI_RGB filled in.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<QRgb> palette; // up to 8 bits: one entry per index, missing ones black
    std::int64_t dataOffset = 0;
    std::int64_t dataBytes = 0; // embedded JPEG and PNG pictures: their length
    std::int64_t stride = 0;    // bytes of one stored row (uncompressed forms)
    int headerSize = 0;
    bool os2 = false;            // 12-byte header: 3-byte palette entries
    bool standardHeader = false; // 12, 40, 108 or 124 bytes
    bool oddPalette = false;     // more entries than the bit count indexes, or 3-byte ones
};

inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4,
                               kBiPng = 5, kBiAlphaBitfields = 6;

// Reads and checks the headers at the start of `device`. Throws PictureTooLarge for a picture
// beyond the surface's limit, any other Failure for a header that is not a readable BMP.
BmpLayout readBmpLayout(QIODevice& device);

// Checks that the pixel data the headers describe is all in the file: the rows of an
// uncompressed bitmap, or an RLE stream that reaches its end. Throws Failure otherwise.
void checkBmpData(QIODevice& device, const BmpLayout& layout);

// Whether Qt's BMP reader is given this bitmap: the forms it reads exactly, at sizes where the
// 4-byte image it decodes to costs little beside the picture itself.
bool qtReadsBmp(const BmpLayout& layout);

// Our own decoder for every form readBmpLayout accepts. Rows are read one at a time, so the file
// is never held in memory beside the picture. With a background, what is transparent or left
// unpainted by RLE runs is composited over it and the picture comes out in the surface's 24-bit
// layout; without one such a picture keeps its alpha (Format_ARGB32). Opaque pictures are
// Format_BGR888 either way, their row padding 0. Throws Failure for data that ends early.
QImage decodeBmp(QIODevice& device, const BmpLayout& layout,
                 std::optional<QColor> background = std::nullopt);

} // namespace kx
