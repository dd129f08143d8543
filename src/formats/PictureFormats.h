#pragma once

#include <cstdint>

#include <QByteArray>
#include <QRgb>

namespace kx {

// Throws PictureTooLarge for a picture beyond the surface's limit or beyond the pixel budget.
void checkPictureSize(std::int64_t width, std::int64_t height);

// A limit on the pixels of a picture below the surface's own, 0 for none. The program leaves it
// at 0; the fuzz targets set it so that a header cannot make them allocate gigabytes.
void setPixelBudget(std::int64_t pixels);
std::int64_t pixelBudget();

// `colour` (with its alpha) over an opaque background, rounded as QPainter's source-over rounds:
// our decoders' composited pictures match what the surface would paint.
inline QRgb compositedOver(QRgb colour, QRgb background) {
    const int a = qAlpha(colour);
    auto mul = [](int x, int alpha) {
        const int t = x * alpha;
        return (t + (t >> 8) + 0x80) >> 8;
    };
    return qRgb(mul(qRed(colour), a) + mul(qRed(background), 255 - a),
                mul(qGreen(colour), a) + mul(qGreen(background), 255 - a),
                mul(qBlue(colour), a) + mul(qBlue(background), 255 - a));
}

// The picture formats LoadPicture tells apart by their first bytes; names never decide. Each has
// its row in the table of formats (FormatTable.h).
enum class PictureKind { Bmp, Icon, Gif, Jpeg, Png, Tiff, Webp, Emf, Wmf, Other };

PictureKind sniffPicture(const QByteArray& head);

// The header checks of the formats below. Each throws Failure for a file whose structure ends
// early or does not hold together.

// The index of the icon or cursor entry with the most pixels (the deeper one on a tie); checks
// that every entry lies inside the file.
int largestIconEntry(const QByteArray& data);

// The bytes of entry `index` (checked by largestIconEntry), shared with `data`.
QByteArray iconEntryData(const QByteArray& data, int index);

// For our GIF decoder, before it takes the canvas: the canvas and the first frame are all there,
// its LZW data is sound and holds every pixel of the frame. A frame of no pixels, or a trailer
// before any frame, leaves the canvas alone, which is a picture too. Throws PictureTooLarge first
// for a canvas beyond the surface's limit.
void checkGif(const QByteArray& data);

// A PNG's sides from its IHDR chunk, the first one (big-endian 32-bit values); false where the
// head holds no IHDR chunk.
bool readPngSides(const QByteArray& head, std::int64_t& width, std::int64_t& height);

// Whether a PNG's chunks, after its signature, run whole to its IEND chunk, each with a name of
// letters: what a reader that reads to the end asks of a PNG held inside another picture.
bool pngChunksWhole(const QByteArray& data);

} // namespace kx
