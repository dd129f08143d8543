#pragma once

#include <cstdint>
#include <vector>

#include <QIODevice>
#include <QImage>

namespace kx {

// What a BMP file's headers say about its pixels, checked: sizes within the surface's limit,
// a bit count that fits the compression, and offsets that lie inside the file.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0; // always positive; topDown tells the row order
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha (16 and 32 bits)
    std::vector<QRgb> palette;             // 1, 4 and 8 bits, padded to 256 with black
    std::int64_t dataOffset = 0;
    std::int64_t stride = 0; // bytes of one stored row (uncompressed forms)
    bool os2 = false;        // 12-byte header: 3-byte palette entries
};

inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3,
                               kBiAlphaBitfields = 6;

// Reads and checks the headers at the start of `device`. Throws PictureTooLarge for a picture
// beyond the surface's limit, any other Failure for a header that is not a readable BMP.
BmpLayout readBmpLayout(QIODevice& device);

// Checks that the pixel data the headers describe is all in the file: the rows of an
// uncompressed bitmap, or an RLE stream that reaches its end. Throws Failure otherwise.
void checkBmpData(QIODevice& device, const BmpLayout& layout);

// Whether Qt's BMP reader takes this bitmap; it refuses more than 16384 x 16384 pixels.
bool qtReadsBmp(const BmpLayout& layout);

// Our own decoder for every form checkBmpData accepts, for the bitmaps Qt refuses. Rows are read
// one at a time, so the file is never held in memory beside the picture.
QImage decodeBmp(QIODevice& device, const BmpLayout& layout);

} // namespace kx
