#include "document/PictureSurface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <QPainter>

#include "document/Document.h"
#include "document/Snapshot.h"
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

PictureSurface::PictureSurface(QColor background)
    : own_(std::make_unique<Document>()), doc_(own_.get()), background_(background) {}

void PictureSurface::show(Document& doc) {
    doc_ = &doc;
    own_.reset();
}

PictureSurface::~PictureSurface() = default;

int PictureSurface::width() const {
    return doc_->imageWidth;
}

int PictureSurface::height() const {
    return doc_->imageHeight;
}

const std::uint8_t* PictureSurface::row(int scan) const {
    return doc_->pixels.data() + qsizetype(scan) * doc_->rowStride;
}

std::uint8_t* PictureSurface::row(int scan) {
    return doc_->pixels.data() + qsizetype(scan) * doc_->rowStride;
}

QImage surfaceImage(const QImage& picture, QColor background) {
    checkSurfaceLimit(picture.width(), picture.height());
    if (picture.isNull())
        return QImage();
    QImage next;
    if (picture.hasAlphaChannel()) {
        QImage flat(picture.size(), QImage::Format_RGB32);
        if (flat.isNull())
            throw tooLarge();
        flat.fill(background);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, picture);
        }
        next = flat.convertToFormat(QImage::Format_BGR888);
    } else {
        // A picture decoded straight into the surface's format is shared, not copied.
        next = picture.convertToFormat(QImage::Format_BGR888);
    }
    if (next.isNull())
        throw tooLarge();
    try {
        clearPadding(next);
    } catch (const std::bad_alloc&) {
        throw tooLarge();
    }
    return next;
}

void imageToRows(const QImage& image, const PixelView& v) {
    const std::size_t bytes = std::size_t(paddedRowBytes(image.width()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(v.row(v.imageHeight - 1 - y), image.constScanLine(y), bytes);
}

void PictureSurface::setPicture(const QImage& picture) {
    const QImage flat = surfaceImage(picture, background_);
    if (flat.isNull()) {
        Document& d = *doc_;
        d.pixels = ByteBuffer();
        d.fileHeader = {};
        d.infoHeader = {};
        d.pixelBytes = d.imageWidth = d.imageHeight = d.rowStride = 0;
    } else {
        try {
            takePicture(*doc_, flat);
        } catch (const std::bad_alloc&) {
            throw tooLarge();
        }
    }
    refresh();
}

QImage PictureSurface::image() const {
    if (!doc_->hasPicture())
        return QImage();
    QImage out(width(), height(), QImage::Format_BGR888);
    if (out.isNull())
        throw std::bad_alloc();
    const std::size_t used = std::size_t(width()) * 3;
    const std::size_t pad = std::size_t(out.bytesPerLine()) - used;
    for (int y = 0; y < height(); ++y) {
        uchar* line = out.scanLine(y);
        std::memcpy(line, row(height() - 1 - y), used);
        std::memset(line + used, 0, pad);
    }
    return out;
}

QImage PictureSurface::part(const QRect& r) const {
    const QRect s = r & QRect(0, 0, width(), height());
    if (s.isEmpty())
        return QImage();
    // The part's scan lines lie bottom-up in the pixels, its last one first: taken as they lie,
    // converted by Qt (over its threads, for a part this large), then turned over in place.
    const QImage upsideDown(row(height() - 1 - s.bottom()) + qsizetype(s.x()) * 3, s.width(),
                            s.height(), doc_->rowStride, QImage::Format_BGR888);
    QImage shown = upsideDown.convertToFormat(kPartFormat);
    if (shown.isNull())
        return shown;
    return std::move(shown).mirrored(false, true);
}

void PictureSurface::setDIBits(int startRow, int rows, const std::uint8_t* bits,
                               const BitmapInfoHeader& info) {
    if (!doc_->hasPicture() || !isSnapshotLayout(info) || bits == nullptr)
        return;
    const std::int64_t stride = paddedRowBytes(info.biWidth);
    const std::size_t bytes = std::size_t(std::min(info.biWidth, width())) * 3;
    for (int i = 0; i < rows; ++i) {
        const int scan = startRow + i;
        if (scan < 0 || scan >= height() || scan >= info.biHeight)
            continue;
        const std::uint8_t* from = bits + i * stride;
        if (from != row(scan))
            std::memmove(row(scan), from, bytes);
    }
}

void PictureSurface::getDIBits(int startRow, int rows, std::uint8_t* bits,
                               const BitmapInfoHeader& info) const {
    if (!doc_->hasPicture() || !isSnapshotLayout(info) || bits == nullptr)
        return;
    const std::int64_t stride = paddedRowBytes(info.biWidth);
    const std::size_t bytes = std::size_t(std::min(info.biWidth, width())) * 3;
    for (int i = 0; i < rows; ++i) {
        const int scan = startRow + i;
        if (scan < 0 || scan >= height() || scan >= info.biHeight)
            continue;
        std::uint8_t* out = bits + i * stride;
        if (out != row(scan))
            std::memmove(out, row(scan), bytes);
        std::memset(out + bytes, 0, std::size_t(stride) - bytes);
    }
}

void PictureSurface::invertRect(int x, int y, int w, int h) {
    const QRect r = QRect(x, y, w, h).intersected(QRect(0, 0, width(), height()));
    if (r.isEmpty())
        return;
    for (int line = r.top(); line <= r.bottom(); ++line) {
        std::uint8_t* p = row(height() - 1 - line) + qsizetype(r.left()) * 3;
        invertBytes(p, p, std::size_t(r.width()) * 3);
    }
}

void PictureSurface::writeSnapshot(const ByteSink& sink) const {
    writeSnapshotBytes(width(), height(), doc_->pixels.data(), sink);
}

SnapshotId PictureSurface::savePicture(const QString& path,
                                       const AtomicWriteOptions& options) const {
    return writeSnapshotFile(path, width(), height(), doc_->pixels.data(), {}, options);
}

} // namespace kx
