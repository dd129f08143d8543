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
    int paletteEntries = 0;    // those the file holds
    std::int64_t dataOffset = 0;
    std::int64_t dataBytes = 0; // embedded JPEG and PNG pictures: their length
    std::int64_t stride = 0;    // bytes of one stored row (uncompressed forms)
    int headerSize = 0;
    bool os2 = false; // 12-byte header: 3-byte palette entries
};

inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4,
                               kBiPng = 5, kBiAlphaBitfields = 6;

// Reads and checks the headers at the start of `device`. Throws PictureTooLarge for a picture
// beyond the surface's limit, any other Failure for a header that is not a readable BMP.
BmpLayout readBmpLayout(QIODevice& device);

// The same for a device-independent bitmap as a metafile record holds it: the device holds its
// BITMAPINFO (headers, masks, colour table) from its start, its bits from `bitsOffset`. As a
// display reads such a bitmap, the BITMAPINFO block is the whole colour table: one that holds
// fewer colours than the bit count allows (biClrUsed 0) has just those.
BmpLayout readDibLayout(QIODevice& device, std::uint32_t bitsOffset);

// Checks that the pixel data the headers describe is all in the file: the rows of an
// uncompressed bitmap, or an RLE stream that reaches its end. Throws Failure otherwise.
void checkBmpData(QIODevice& device, const BmpLayout& layout);

// Our own decoder for every form readBmpLayout accepts. Rows are read one at a time, so the file
// is never held in memory beside the picture. With a background, what is transparent or left
// unpainted by RLE runs is composited over it and the picture comes out in the surface's 24-bit
// layout; without one such a picture keeps its alpha (Format_ARGB32). Opaque pictures are
// Format_BGR888 either way, their row padding 0. Throws Failure for data that ends early.
QImage decodeBmp(QIODevice& device, const BmpLayout& layout,
                 std::optional<QColor> background = std::nullopt);

// An uncompressed bitmap of 1, 4 or 8 bits as its indices: Format_Mono (1 bit) or
// Format_Indexed8, with the colour table the file holds. The painter draws an index beyond a short
// table as nothing, and a 1-bit pattern brush in the brush's colour, as a metafile's device does.
QImage decodeBmpIndices(QIODevice& device, const BmpLayout& layout);

} // namespace kx
