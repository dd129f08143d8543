#include "formats/PngDecoder.h"

#include <cstring>
#include <vector>

#include <QBuffer>

#include "files/Failure.h"
#include "formats/PictureMemory.h"
#include "formats/PngRows.h"

namespace kx {
namespace {

// One decoded row (BGR or BGRA) into the picture.
void placeRow(QImage& image, int y, const std::uint8_t* row, bool alpha,
              std::optional<QColor> background) {
    uchar* out = image.scanLine(y);
    const int w = image.width();
    if (image.format() == QImage::Format_ARGB32) {
        std::memcpy(out, row, std::size_t(w) * 4);
        return;
    }
    if (!alpha)
        std::memcpy(out, row, std::size_t(w) * 3);
    else
        compositeRowOver(row, out, w, background->rgb());
    std::memset(out + 3 * w, 0, std::size_t(image.bytesPerLine() - 3 * qsizetype(w)));
}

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
    const bool composite = alpha && image.format() == QImage::Format_BGR888;
    QImage whole;
    if (composite)
        whole = allocate(image.width(), image.height(), QImage::Format_ARGB32);
    QImage& target = composite ? whole : image;
    std::vector<std::uint8_t*> rows(std::size_t(target.height()));
    for (int y = 0; y < target.height(); ++y)
        rows[std::size_t(y)] = target.scanLine(y);
    reader.readImage(rows.data());
    for (int y = 0; y < image.height(); ++y) {
        if (composite)
            placeRow(image, y, whole.constScanLine(y), true, background);
        else if (!alpha)
            std::memset(image.scanLine(y) + 3 * qsizetype(image.width()), 0,
                        std::size_t(image.bytesPerLine() - 3 * qsizetype(image.width())));
    }
}

} // namespace

QImage decodePng(QIODevice& device, std::optional<QColor> background) {
    PngRows reader(device);
    const int w = reader.width(), h = reader.height();
    const bool alpha = reader.alpha();
    QImage image =
        alpha && !background ? allocate(w, h, QImage::Format_ARGB32) : newSurfacePicture(w, h);
    if (reader.interlaced()) {
        readInterlaced(reader, image, background);
        return image;
    }
    if (!alpha) { // BGR rows as the picture holds them: decoded into it
        for (int y = 0; y < h; ++y) {
            uchar* line = image.scanLine(y);
            std::memset(line + 3 * w, 0, std::size_t(image.bytesPerLine() - 3 * qsizetype(w)));
            reader.readRow(line);
        }
        return image;
    }
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        reader.readRow(row.data());
        placeRow(image, y, row.data(), alpha, background);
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
