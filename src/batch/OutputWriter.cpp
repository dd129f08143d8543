#include "batch/OutputWriter.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "batch/PngWriter.h"
#include "document/Bmp.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx::batch {
namespace {

// Top-down RGB, the layout Qt's writers take without a conversion of their own.
QImage topDownRgb(const PixelView& v) {
    QImage image(v.imageWidth, v.imageHeight, QImage::Format_RGB888);
    if (image.isNull())
        throw std::bad_alloc();
    for (std::int32_t y = 0; y < v.imageHeight; ++y) {
        const std::uint8_t* in = v.row(v.imageHeight - 1 - y);
        uchar* out = image.scanLine(y);
        for (std::int32_t x = 0; x < v.imageWidth; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image;
}

const char* qtFormatName(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png:
        return "png";
    case OutputFormat::Jpeg:
        return "jpeg";
    case OutputFormat::Tiff:
        return "tiff";
    case OutputFormat::Webp:
        return "webp";
    case OutputFormat::Bmp:
        break;
    }
    return "bmp";
}

} // namespace

QByteArray encodeOutput(const PixelView& v, OutputFormat format, int quality) {
    if (format == OutputFormat::Bmp)
        return {};
    if (format == OutputFormat::Png)
        return encodePng(v);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormatName(format));
    if (takesQuality(format))
        writer.setQuality(quality);
    if (!writer.write(topDownRgb(v)))
        throw Failure(QStringLiteral("cannot write %1: %2")
                          .arg(outputSuffix(format).toUpper(), writer.errorString()));
    return bytes;
}

void writeOutput(const PixelView& v, const QByteArray& encoded, const QString& path,
                 bool overwrite) {
    AtomicWriteOptions options;
    options.replaceExisting = overwrite;
    options.respectReadOnlyTarget = true; // new files get the usual permissions
    if (!encoded.isEmpty()) {
        writeFileAtomically(
            path,
            [&](const ByteSink& sink) { sink(encoded.constData(), std::size_t(encoded.size())); },
            options);
        return;
    }
    BitmapFileHeader file;
    BitmapInfoHeader info;
    snapshotHeaders(v.imageWidth, v.imageHeight, file, info);
    std::uint8_t head[kPixelOffset];
    encodeHeaders(file, info, head);
    writeFileAtomically(
        path,
        [&](const ByteSink& sink) {
            sink(head, sizeof head);
            sink(v.p, std::size_t(v.pixelBytes));
        },
        options);
}

} // namespace kx::batch
