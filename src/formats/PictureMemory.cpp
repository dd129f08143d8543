#include "formats/PictureMemory.h"

#include <algorithm>
#include <new>
#include <utility>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "files/Failure.h"

namespace kx {
namespace {

thread_local ProvidedPictureMemory* innermost = nullptr;

} // namespace

ProvidedPictureMemory::ProvidedPictureMemory(PictureMemoryProvider provide)
    : provide_(std::move(provide)), outer_(innermost) {
    innermost = this;
}

ProvidedPictureMemory::~ProvidedPictureMemory() {
    innermost = outer_;
}

bool ProvidedPictureMemory::holds(const QImage& picture) const {
    return given_ != nullptr && picture.format() == QImage::Format_BGR888 &&
           picture.constBits() == given_ &&
           picture.bytesPerLine() == paddedRowBytes(picture.width());
}

PictureMemory::PictureMemory(int width, int height, std::size_t bytes)
    : width_(width), height_(height) {
    try {
        // Offered once: a picture decoded on the way (a metafile's bitmap) is not the picture.
        if (ProvidedPictureMemory* scope = innermost;
            scope != nullptr && scope->provide_ && scope->given_ == nullptr) {
            data_ = scope->provide_(width, height, bytes);
            scope->given_ = data_;
            owned_ = false;
            return;
        }
        data_ = static_cast<uchar*>(allocatePictureMemory(bytes));
    } catch (const std::bad_alloc&) {
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
}

PictureMemory::PictureMemory(int width, int height)
    : PictureMemory(width, height,
                    std::size_t(paddedRowBytes(width)) * std::size_t(std::max(height, 0))) {}

PictureMemory::~PictureMemory() {
    if (owned_ && data_ != nullptr)
        freePictureMemory(data_);
}

QImage PictureMemory::take() {
    uchar* pixels = std::exchange(data_, nullptr);
    const qsizetype stride = qsizetype(paddedRowBytes(width_));
    QImage picture = owned_ ? QImage(
                                  pixels, width_, height_, stride, QImage::Format_BGR888,
                                  [](void* p) { freePictureMemory(p); }, pixels)
                            : QImage(pixels, width_, height_, stride, QImage::Format_BGR888);
    if (picture.isNull()) {
        if (owned_)
            freePictureMemory(pixels);
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
    return picture;
}

QImage newSurfacePicture(int width, int height) {
    return PictureMemory(width, height).take();
}

} // namespace kx
