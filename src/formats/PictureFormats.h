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

// The picture formats LoadPicture tells apart by their first bytes; names never decide.
enum class PictureKind { Bmp, Icon, Gif, Jpeg, Png, Tiff, Webp, Emf, Wmf, Other };

PictureKind sniffPicture(const QByteArray& head);

// The checks below cover what Qt's readers let through: given a cut-off file they return the
// part they could decode as if it were the picture. Each throws Failure for a file whose
// structure ends early or does not hold together.

// The index of the icon or cursor entry with the most pixels (the deeper one on a tie); checks
// that every entry lies inside the file.
int largestIconEntry(const QByteArray& data);

// The bytes of entry `index` (checked by largestIconEntry), shared with `data`.
QByteArray iconEntryData(const QByteArray& data, int index);

// The canvas and the first frame are all there: its LZW data is sound and holds every pixel of
// the frame. A frame of no pixels, or a trailer before any frame, leaves the canvas alone, which
// is a picture too. Throws PictureTooLarge first for a canvas beyond the surface's limit.
void checkGif(const QByteArray& data);

// For the formats Qt reads on its own: throws PictureTooLarge when the size a header declares is
// beyond the surface's limit, even where Qt's reader refuses to report a size that large.
void checkDeclaredSize(const QByteArray& data);

} // namespace kx
