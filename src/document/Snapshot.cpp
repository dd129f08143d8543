#include "document/Snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document/PictureSurface.h"
#include "document/PixelView.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

// `field` is the header field whose value the program never writes.
Failure malformed(const QString& path, const char* field) {
    return Failure(FailureCode::SnapshotFieldMalformed, path, QString::fromLatin1(field));
}

// The snapshot layout is the only one the program writes; anything else was put there by
// someone else and must not reach the filters, whose offsets trust rowStride and pixelBytes.
void checkHeaders(const QString& path, const BitmapFileHeader& file, const BitmapInfoHeader& info) {
    if (file.bfType != kBmpMagic)
        throw malformed(path, "bfType");
    if (info.biSize != kInfoHeaderBytes)
        throw malformed(path, "biSize");
    if (info.biWidth <= 0)
        throw malformed(path, "biWidth");
    if (info.biHeight <= 0)
        throw malformed(path, "biHeight");
    if (info.biPlanes != 1)
        throw malformed(path, "biPlanes");
    if (info.biBitCount != 24)
        throw malformed(path, "biBitCount");
    if (info.biCompression != 0)
        throw malformed(path, "biCompression");
    if (info.biClrUsed != 0)
        throw malformed(path, "biClrUsed");
    const std::int64_t expected = paddedRowBytes(info.biWidth) * info.biHeight;
    if (expected > kMaxPixelBytes || std::int64_t(info.biSizeImage) != expected)
        throw malformed(path, "biSizeImage");
}

} // namespace

std::int32_t snapshotRowStride(std::uint32_t sizeImage, std::int32_t height) {
    const double q = double(sizeImage) / double(height);
    if (!std::isfinite(q) || q > 2147483647.0 || q < -2147483648.0)
        throw Failure(QStringLiteral("rowStride overflow"));
    return static_cast<std::int32_t>(std::nearbyint(q)); // default rounding: half to even
}

namespace {

// The headers of a file of `size` bytes, decoded and checked as the reader checks them.
void checkedHeaders(const QString& name, std::int64_t size, const std::uint8_t* head,
                    BitmapFileHeader& fileHeader, BitmapInfoHeader& infoHeader) {
    decodeHeaders(head, fileHeader, infoHeader);
    checkHeaders(name, fileHeader, infoHeader);
    if (size < kPixelOffset + std::int64_t(infoHeader.biSizeImage))
        throw Failure(FailureCode::SnapshotTooShort, name);
}

// The reader's steps, whatever holds the bytes: `readHead` fills the 54 header bytes, `readPixels`
// the pixel bytes from offset 54. `doc` changes only once everything has been read.
template <typename ReadHead, typename ReadPixels>
void loadSnapshotFrom(Document& doc, const QString& name, std::int64_t size, ReadHead readHead,
                      ReadPixels readPixels) {
    std::uint8_t head[kPixelOffset];
    readHead(head);
    BitmapFileHeader fileHeader;
    BitmapInfoHeader infoHeader;
    checkedHeaders(name, size, head, fileHeader, infoHeader);

    const auto pixelBytes = static_cast<std::int32_t>(infoHeader.biSizeImage);
    const std::int32_t rowStride = snapshotRowStride(infoHeader.biSizeImage, infoHeader.biHeight);

    ByteBuffer next;
    const bool reuseSpare = doc.spare.size() == std::size_t(pixelBytes);
    if (reuseSpare)
        next.swap(doc.spare);
    else
        next = ByteBuffer(std::size_t(pixelBytes));
    try {
        readPixels(next.data(), std::size_t(pixelBytes));
    } catch (...) {
        if (reuseSpare)
            next.swap(doc.spare);
        throw;
    }

    doc.fileHeader = fileHeader;
    doc.infoHeader = infoHeader;
    doc.pixelBytes = pixelBytes;
    doc.imageWidth = infoHeader.biWidth;
    doc.imageHeight = infoHeader.biHeight;
    doc.rowStride = rowStride;
    doc.pixels.swap(next);
    // `next` now holds the old pixels; keep them only if the next read can use them.
    if (next.size() == doc.pixels.size())
        doc.spare.swap(next);
    else
        doc.spare = ByteBuffer();
}

} // namespace

namespace {

// A snapshot is read only from a file of the user's own that nothing else links to: one planted
// or swapped in by someone else never reaches the document.
PosixFile openSnapshot(const QString& path) {
    PosixFile file = PosixFile::openForReading(path);
    if (!file.isOwnFile())
        throw Failure(FailureCode::SnapshotNotOwn, path);
    return file;
}

} // namespace

void LoadSnapshot(Document& doc, const QString& path) {
    PosixFile file = openSnapshot(path);
    loadSnapshotFrom(
        doc, path, file.size(), [&](std::uint8_t* head) { file.readExactly(head, kPixelOffset); },
        [&](std::uint8_t* out, std::size_t n) { file.readExactlyAtInParts(out, n, kPixelOffset); });
}

namespace {

// `next`, holding the rows of a width x height snapshot, becomes `doc`'s pixels with the
// snapshot's headers and geometry; the old pixels are left in `next`.
void becomePixels(Document& doc, ByteBuffer& next, std::int32_t width, std::int32_t height) {
    snapshotHeaders(width, height, doc.fileHeader, doc.infoHeader);
    doc.pixelBytes = static_cast<std::int32_t>(doc.infoHeader.biSizeImage);
    doc.imageWidth = width;
    doc.imageHeight = height;
    doc.rowStride = std::int32_t(paddedRowBytes(width));
    doc.pixels.swap(next);
}

} // namespace

void takePicture(Document& doc, const QImage& image) {
    const auto stride = std::int32_t(paddedRowBytes(image.width()));
    const auto pixelBytes = static_cast<std::int32_t>(std::int64_t(stride) * image.height());
    ByteBuffer next;
    if (doc.spare.size() == std::size_t(pixelBytes))
        next.swap(doc.spare);
    else
        next = ByteBuffer(std::size_t(pixelBytes));
    // The image's padding is 0, as the snapshot's is.
    imageToRows(image, {next.data(), pixelBytes, image.width(), image.height(), stride});
    becomePixels(doc, next, image.width(), image.height());
    if (next.size() == doc.pixels.size())
        doc.spare.swap(next);
}

void adoptPicture(Document& doc, ByteBuffer& rows, std::int32_t width, std::int32_t height) {
    const PixelView v{rows.data(), std::int32_t(rows.size()), width, height,
                      std::int32_t(paddedRowBytes(width))};
    turnRowsOver(v);
    // As the snapshot holds them, whatever the decoder left there.
    clearFillBytes(v);
    becomePixels(doc, rows, width, height);
}

void writeSnapshotBytes(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                        const ByteSink& sink) {
    BitmapFileHeader file;
    BitmapInfoHeader info;
    snapshotHeaders(width, height, file, info);
    std::uint8_t head[kPixelOffset];
    encodeHeaders(file, info, head);
    sink(head, sizeof head);
    // A piece at a time as the writer writes them, each hashed while it is still in the cache.
    for (std::size_t at = 0; at < info.biSizeImage; at += kWrittenTogetherBytes) {
        const std::size_t n = std::min<std::size_t>(kWrittenTogetherBytes, info.biSizeImage - at);
        sink(pixels + at, n);
    }
}

SnapshotId writeSnapshotFile(const QString& path, std::int32_t width, std::int32_t height,
                             const std::uint8_t* pixels, const std::function<void()>& handedOver,
                             const AtomicWriteOptions& options) {
    ContentHasher hasher;
    writeFileAtomically(
        path,
        [&](const ByteSink& sink) {
            writeSnapshotBytes(width, height, pixels, [&](const void* data, std::size_t bytes) {
                hasher.add(data, bytes);
                sink(data, bytes);
            });
        },
        options, handedOver);
    return hasher.id();
}

BitmapInfoHeader CheckSnapshotFile(const QString& path) {
    PosixFile file = openSnapshot(path);
    std::uint8_t head[kPixelOffset];
    file.readExactly(head, kPixelOffset);
    BitmapFileHeader fileHeader;
    BitmapInfoHeader infoHeader;
    checkedHeaders(path, file.size(), head, fileHeader, infoHeader);
    return infoHeader;
}

} // namespace kx
