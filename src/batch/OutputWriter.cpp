/*
 * Encodes pictures and puts the bytes into a file or onto standard output, by two roads. On the
 * first, encodeOutput collects the whole encoding in memory and the first writeOutput writes it,
 * or builds a BMP from the picture when the array is empty. On the second, encodeRows or
 * encodeWhole hands bytes to a sink as they are made, and the second writeOutput supplies that
 * sink through Gathered. Both roads end in writeFileAtomically, with system errors reworded, or in
 * writeToStandardOutput.
 */
#include "batch/OutputWriter.h"

#include <algorithm>
#include <cerrno>
#include <vector>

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
        // An interrupted write took nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0)
            throw Failure(
                QStringLiteral("standard output: %1").arg(systemCause(n < 0 ? errno : EIO)));
        // write may take only part of the data, as a pipe often does; the loop goes on with the
        // rest.
        data += n;
        size -= std::size_t(n);
    }
}

// The writers' pieces gathered into large ones for `to`, which may keep a piece until it is
// told with an empty one that the pieces before it are written.
class Gathered {
public:
    explicit Gathered(const ByteSink& to) : to_(to) { buffer_.reserve(kBytes); }
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (bytes > 0) {
            // Fills the buffer to exactly kBytes and no further, so it never outgrows what was
            // reserved. A 2.5 MiB piece given to an empty buffer makes two flushes and leaves 0.5
            // MiB waiting.
            const std::size_t n = std::min(bytes, kBytes - buffer_.size());
            buffer_.insert(buffer_.end(), p, p + n);
            p += n, bytes -= n;
            if (buffer_.size() == kBytes)
                flush();
        }
    }
    void flush() {
        to_(buffer_.data(), buffer_.size());
        // The buffer is about to be reused, so this empty call must come before clear; otherwise
        // new pieces could overwrite bytes still being written.
        to_(nullptr, 0);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBytes = std::size_t(1) << 20;
    // Held by reference: the sink must outlive this object.
    const ByteSink& to_;
    std::vector<std::uint8_t> buffer_;
};

// The message writeOutput gives a failure of the write itself.
[[noreturn]] void rethrowWriteFailure(const Failure& f, const QString& path) {
    // The writer words its failures for the window; the cause is the system's.
    if (f.errorNumber() == 0)
        throw f;
    // The error number stays with the reworded failure, for callers that look at it.
    throw Failure::ofSystem(
        QStringLiteral("cannot write %1: %2").arg(shownName(path), systemCause(f.errorNumber())),
        f.errorNumber());
}

AtomicWriteOptions outputOptions(bool overwrite) {
    AtomicWriteOptions options;
    options.replaceExisting = overwrite;
    options.respectReadOnlyTarget = true; // new files get the usual permissions
    return options;
}

} // namespace

void encodeRows(std::int32_t width, std::int32_t height, const TopDownRow& row, const Encoding& e,
                const QByteArray& iccProfile, const EncodedSink& out) {
    switch (e.format) {
    case OutputFormat::Png:
        return writePngRows(width, height, row, e.compression, iccProfile, out);
    case OutputFormat::Tiff:
        return writeTiffRows(width, height, row, iccProfile, out);
    case OutputFormat::Jpeg:
        return writeJpegRows(width, height, row, e.quality, e.sampling, iccProfile, out);
    case OutputFormat::Webp:
        return writeWebpRows(width, height, row, e.quality, e.compression, iccProfile, out);
    case OutputFormat::Bmp:
        break;
    }
    throw Failure(QStringLiteral("BMP is written from the picture itself"));
}

void encodeWhole(const PixelView& v, const Encoding& e, const QByteArray& iccProfile,
                 const EncodedSink& out, const std::function<void()>& between) {
    // `between` runs before rows 256, 512 and so on: twice for 600 rows, never for 256 or fewer.
    constexpr std::int32_t kRowsBetweenChecks = 256;
    encodeRows(
        v.imageWidth, v.imageHeight,
        [&](std::int32_t y) {
            if (between && y > 0 && y % kRowsBetweenChecks == 0)
                between();
            // The view is stored bottom-up, so y = 0 reads its last row and y = imageHeight - 1
            // reads row 0.
            return v.row(v.imageHeight - 1 - y);
        },
        e, iccProfile, out);
}

int encoderBytesPerPixel(const Encoding& e) {
    if (e.format == OutputFormat::Webp)
        return e.quality >= 100 ? 28 : 9;
    return 0;
}

QByteArray encodeOutput(const PixelView& v, const Encoding& e, const QByteArray& iccProfile) {
    // The empty array is the signal on which writeOutput takes headers and pixels from the view.
    if (e.format == OutputFormat::Bmp)
        return {};
    // libwebp imports a whole picture in one call; the streamed road fills its planes in bands.
    if (e.format == OutputFormat::Webp)
        return encodeWebp(v, e.quality, e.compression, iccProfile);
    QByteArray out;
    encodeWhole(v, e, iccProfile, [&](const void* data, std::size_t bytes) {
        out.append(static_cast<const char*>(data), qsizetype(bytes));
    });
    return out;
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
    try {
        writeFileAtomically(
            path,
            [&](const ByteSink& sink) {
                if (!encoded.isEmpty()) {
                    sink(encoded.constData(), std::size_t(encoded.size()));
                    return;
                }
                // Headers and pixels stay in place until writeFileAtomically returns, so no empty
                // call is needed between them.
                sink(head, sizeof head);
                sink(v.p, std::size_t(v.pixelBytes));
            },
            outputOptions(overwrite));
    } catch (const Failure& f) {
        rethrowWriteFailure(f, path);
    }
}

void writeOutput(const std::function<void(const EncodedSink& out)>& encode, const QString& path,
                 bool overwrite) {
    const auto gathered = [&](const ByteSink& to) {
        Gathered pieces(to);
        encode([&](const void* data, std::size_t bytes) { pieces.add(data, bytes); });
        // Gathered's destructor flushes nothing, so the last partial buffer goes out only here;
        // when `encode` throws, this is skipped.
        pieces.flush();
    };
    if (path == QLatin1String(kStandardStream)) {
        // Each write finishes before returning, so the empty call has nothing to wait for and
        // falls straight through the loop.
        gathered([](const void* data, std::size_t bytes) {
            writeToStandardOutput(static_cast<const char*>(data), bytes);
        });
        return;
    }
    try {
        writeFileAtomically(path, gathered, outputOptions(overwrite));
    } catch (const Failure& f) {
        rethrowWriteFailure(f, path);
    }
}

} // namespace kx::batch
