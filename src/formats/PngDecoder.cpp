/*
 * Turns a PNG stream into a QImage, with PngRows doing the reading and this code choosing the
 * layout and memory. PngRows is opened first, so its header checks run before the picture is
 * allocated. Interlaced pictures then go through readInterlaced(), and others are decoded row by
 * row directly into the image.
 */
#include "formats/PngDecoder.h"

#include <vector>

#include <QBuffer>

#include "files/Failure.h"
#include "formats/PictureMemory.h"
#include "formats/PngRows.h"

namespace kx {
namespace {

QImage allocate(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    return image;
}

// Interlaced pictures arrive in passes over the whole picture: read into it whole, then
// composited where they carry alpha.
void readInterlaced(PngRows& reader, QImage& image, std::optional<QColor> background) {
    const bool alpha = reader.alpha();
    // True only for a picture with alpha and a background, which is why `background` can be
    // dereferenced below. The separate ARGB32 picture is needed because the rows arrive with 4
    // bytes a pixel and the target has room for 3.
    const bool composite = alpha && image.format() == QImage::Format_BGR888;
    QImage whole;
    if (composite)
        whole = allocate(image.width(), image.height(), QImage::Format_ARGB32);
    QImage& target = composite ? whole : image;
    // libpng needs every row's address at once, since later passes fill in pixels between those of
    // earlier ones.
    std::vector<std::uint8_t*> rows(std::size_t(target.height()));
    for (int y = 0; y < target.height(); ++y)
        rows[std::size_t(y)] = target.scanLine(y);
    reader.readImage(rows.data());
    if (image.format() != QImage::Format_BGR888)
        return;
    for (int y = 0; y < image.height(); ++y) {
        if (composite)
            compositeRowOver(whole.constScanLine(y), image.scanLine(y), image.width(),
                             background->rgb());
        clearPadding(image.scanLine(y), image.width(), image.bytesPerLine());
    }
}

} // namespace

QImage decodePng(QIODevice& device, std::optional<QColor> background) {
    PngRows reader(device);
    const int w = reader.width(), h = reader.height();
    const bool alpha = reader.alpha();
    // Alpha without a background is the one case that yields ARGB32, so a BGR888 image means
    // opaque rows or a background to composite over.
    QImage image =
        alpha && !background ? allocate(w, h, QImage::Format_ARGB32) : newSurfacePicture(w, h);
    if (reader.interlaced()) {
        readInterlaced(reader, image, background);
        return image;
    }
    // Rows decoded into the picture, those with alpha composited on the way unless the picture
    // keeps it (4 bytes a pixel, no padding).
    const bool keepsAlpha = image.format() == QImage::Format_ARGB32;
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        if (keepsAlpha) {
            reader.readRow(line);
            continue;
        }
        clearPadding(line, w, image.bytesPerLine());
        // The empty QRgb is passed only for opaque pictures, where readOver() ignores the
        // background.
        reader.readOver(&line, 1, background ? background->rgb() : QRgb());
    }
    return image;
}

QImage decodePng(const QByteArray& data, std::optional<QColor> background) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decodePng(buffer, background);
}

} // namespace kx
