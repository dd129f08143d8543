#include "document/PictureSurface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <QPainter>

#include "document/Document.h"
#include "files/Failure.h"

namespace kx {
namespace {

Failure tooLarge() {
    return Failure(FailureCode::PictureTooLarge, QStringLiteral("picture too large"));
}

// QImage detaches a shared image by replacing it with a copy, and with a null image when the copy
// cannot be allocated, which would lose the picture; so the copy is made here, and only kept once
// it exists.
void ownImage(QImage& image) {
    if (image.isNull() || image.isDetached())
        return;
    QImage own = image.copy();
    if (own.isNull())
        throw std::bad_alloc();
    image = std::move(own);
}

// QImage leaves the padding at the end of each scan line undefined; snapshot rows need it 0.
// Looked at before it is written, so an image that already has it 0 is not copied on write.
void clearPadding(QImage& image) {
    const qsizetype used = qsizetype(image.width()) * 3;
    const qsizetype pad = image.bytesPerLine() - used;
    if (pad <= 0)
        return;
    const QImage& view = image;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* p = view.constScanLine(y) + used;
        if (std::any_of(p, p + pad, [](uchar b) { return b != 0; })) {
            ownImage(image);
            std::memset(image.scanLine(y) + used, 0, std::size_t(pad));
        }
    }
}

bool isSnapshotLayout(const BitmapInfoHeader& info) {
    return info.biBitCount == 24 && info.biCompression == 0 && info.biWidth > 0 &&
           info.biHeight > 0;
}

} // namespace

void checkSurfaceLimit(std::int64_t width, std::int64_t height) {
    // Divided rather than multiplied: sides read from a file header may be large enough for the
    // product to overflow.
    if (width < 0 || height < 0 || width > kMaxPixelBytes ||
        (height > 0 && paddedRowBytes(width) > kMaxPixelBytes / height))
        throw tooLarge();
}

void PictureSurface::setPicture(const QImage& picture) {
    checkSurfaceLimit(picture.width(), picture.height());
    QImage next;
    if (picture.isNull()) {
        next = QImage();
    } else if (picture.hasAlphaChannel()) {
        QImage flat(picture.size(), QImage::Format_RGB32);
        if (flat.isNull())
            throw tooLarge();
        flat.fill(background_);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, picture);
        }
        next = flat.convertToFormat(QImage::Format_BGR888);
    } else {
        // A picture decoded straight into the surface's format is shared, not copied.
        next = picture.convertToFormat(QImage::Format_BGR888);
    }
    if (!picture.isNull() && next.isNull())
        throw tooLarge();
    try {
        clearPadding(next);
    } catch (const std::bad_alloc&) {
        throw tooLarge();
    }
    image_ = std::move(next);
    refresh();
}

void PictureSurface::makeWritable() {
    ownImage(image_);
}

void PictureSurface::setDIBits(int startRow, int rows, const std::uint8_t* bits,
                               const BitmapInfoHeader& info) {
    if (image_.isNull() || !isSnapshotLayout(info) || bits == nullptr)
        return;
    makeWritable();
    const std::int64_t stride = paddedRowBytes(info.biWidth);
    const std::size_t bytes = std::size_t(std::min(info.biWidth, image_.width())) * 3;
    const int h = image_.height();
    uchar* base = image_.bits();
    const qsizetype line = image_.bytesPerLine();
    for (int i = 0; i < rows; ++i) {
        const int scan = startRow + i;
        if (scan < 0 || scan >= h || scan >= info.biHeight)
            continue;
        std::memcpy(base + qsizetype(h - 1 - scan) * line, bits + i * stride, bytes);
    }
}

void PictureSurface::getDIBits(int startRow, int rows, std::uint8_t* bits,
                               const BitmapInfoHeader& info) const {
    if (image_.isNull() || !isSnapshotLayout(info) || bits == nullptr)
        return;
    const std::int64_t stride = paddedRowBytes(info.biWidth);
    const std::size_t bytes = std::size_t(std::min(info.biWidth, image_.width())) * 3;
    const int h = image_.height();
    const uchar* base = image_.constBits();
    const qsizetype line = image_.bytesPerLine();
    for (int i = 0; i < rows; ++i) {
        const int scan = startRow + i;
        if (scan < 0 || scan >= h || scan >= info.biHeight)
            continue;
        std::uint8_t* out = bits + i * stride;
        std::memcpy(out, base + qsizetype(h - 1 - scan) * line, bytes);
        std::memset(out + bytes, 0, std::size_t(stride) - bytes);
    }
}

void PictureSurface::invertRect(int x, int y, int w, int h) {
    const QRect r = QRect(x, y, w, h).intersected(image_.rect());
    if (r.isEmpty())
        return;
    makeWritable();
    for (int row = r.top(); row <= r.bottom(); ++row) {
        uchar* p = image_.scanLine(row) + qsizetype(r.left()) * 3;
        const qsizetype n = qsizetype(r.width()) * 3;
        qsizetype i = 0;
        // Eight bytes at a time: the byte loop is not vectorised at -O2.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            word = ~word;
            std::memcpy(p + i, &word, 8);
        }
        for (; i < n; ++i)
            p[i] = uchar(~p[i]);
    }
}

void PictureSurface::writeSnapshot(const ByteSink& sink) const {
    BitmapFileHeader file;
    BitmapInfoHeader info;
    snapshotHeaders(image_.width(), image_.height(), file, info);
    std::uint8_t head[kPixelOffset];
    encodeHeaders(file, info, head);
    sink(head, sizeof head);
    const std::size_t rowBytes = std::size_t(paddedRowBytes(image_.width()));
    for (int y = image_.height() - 1; y >= 0; --y)
        sink(image_.constScanLine(y), rowBytes);
}

SnapshotId PictureSurface::savePicture(const QString& path,
                                       const AtomicWriteOptions& options) const {
    ContentHasher hasher;
    writeFileAtomically(
        path,
        [&](const ByteSink& sink) {
            writeSnapshot([&](const void* data, std::size_t bytes) {
                hasher.add(data, bytes);
                sink(data, bytes);
            });
        },
        options);
    return hasher.id();
}

void pushPixels(Document& doc, PictureSurface& surface) {
    surface.makeWritable();
    clearFillBytes(doc.view());
    surface.setDIBits(0, doc.imageHeight, doc.pixels.data(), doc.infoHeader);
}

} // namespace kx
