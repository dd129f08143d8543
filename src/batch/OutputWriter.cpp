#include "batch/OutputWriter.h"

#include <cerrno>

#include <unistd.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>

#include "batch/BatchFiles.h"
#include "batch/BatchInputs.h"
#include "batch/JpegWriter.h"
#include "batch/PngWriter.h"
#include "batch/WebpWriter.h"
#include "document/Bmp.h"
#include "document/Failure.h"
#include "document/NativeName.h"
#include "document/PosixFile.h"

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

QByteArray encodeTiff(const PixelView& v, const QByteArray& iccProfile) {
    QImage image = topDownRgb(v);
    // Qt's TIFF writer stores the profile the colour space was made from, byte for byte; one Qt
    // cannot read is not kept.
    if (!iccProfile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(iccProfile));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image))
        throw Failure(QStringLiteral("cannot write TIFF: %1").arg(writer.errorString()));
    return bytes;
}

void writeToStandardOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(
                QStringLiteral("standard output: %1").arg(systemCause(n < 0 ? errno : EIO)));
        data += n;
        size -= std::size_t(n);
    }
}

} // namespace

QByteArray encodeOutput(const PixelView& v, const Encoding& e, const QByteArray& iccProfile) {
    switch (e.format) {
    case OutputFormat::Bmp:
        return {};
    case OutputFormat::Png:
        return encodePng(v, e.compression, iccProfile);
    case OutputFormat::Jpeg:
        return encodeJpeg(v, e.quality, e.sampling, iccProfile);
    case OutputFormat::Webp:
        return encodeWebp(v, e.quality, e.compression, iccProfile);
    case OutputFormat::Tiff:
        break;
    }
    return encodeTiff(v, iccProfile);
}

void writeOutput(const PixelView& v, const QByteArray& encoded, const QString& path,
                 bool overwrite) {
    BitmapFileHeader file;
    BitmapInfoHeader info;
    snapshotHeaders(v.imageWidth, v.imageHeight, file, info);
    std::uint8_t head[kPixelOffset];
    encodeHeaders(file, info, head);
    if (path == QLatin1String(kStandardStream)) {
        if (encoded.isEmpty()) {
            writeToStandardOutput(reinterpret_cast<const char*>(head), sizeof head);
            writeToStandardOutput(reinterpret_cast<const char*>(v.p), std::size_t(v.pixelBytes));
        } else {
            writeToStandardOutput(encoded.constData(), std::size_t(encoded.size()));
        }
        return;
    }
    AtomicWriteOptions options;
    options.replaceExisting = overwrite;
    options.respectReadOnlyTarget = true; // new files get the usual permissions
    try {
        writeFileAtomically(
            path,
            [&](const ByteSink& sink) {
                if (!encoded.isEmpty()) {
                    sink(encoded.constData(), std::size_t(encoded.size()));
                    return;
                }
                sink(head, sizeof head);
                sink(v.p, std::size_t(v.pixelBytes));
            },
            options);
    } catch (const Failure& f) {
        // The writer words its failures for the window; the cause is the system's.
        if (f.errorNumber() == 0)
            throw;
        throw Failure::ofSystem(QStringLiteral("cannot write %1: %2")
                                    .arg(shownName(path), systemCause(f.errorNumber())),
                                f.errorNumber());
    }
}

} // namespace kx::batch
