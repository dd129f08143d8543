#include "batch/OutputWriter.h"

#include <cerrno>

#include <unistd.h>

#include "batch/BatchFiles.h"
#include "batch/BatchInputs.h"
#include "batch/JpegWriter.h"
#include "batch/PngWriter.h"
#include "batch/TiffWriter.h"
#include "batch/WebpWriter.h"
#include "document/Bmp.h"
#include "files/Failure.h"
#include "files/NativeName.h"
#include "files/PosixFile.h"

namespace kx::batch {
namespace {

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
