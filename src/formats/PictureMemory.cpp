/*
 * Obtains the pixel memory of surface-layout pictures, from the thread's innermost provider scope
 * or from takePictureMemory(), and wraps it in a QImage. A decoder builds a PictureMemory, then
 * take() moves the memory into the picture; an exception before that lets the destructor give back
 * an owned block. Provider scopes are linked through `innermost`, so they must end on the thread
 * that began them, in reverse order.
 */
#include "formats/PictureMemory.h"

#include <cstring>

#include <algorithm>
#include <new>
#include <utility>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "files/Failure.h"

namespace kx {
namespace {

thread_local ProvidedPictureMemory* innermost = nullptr;

// What a picture's cleanup gives back.
struct Block {
    void* p;
    std::size_t capacity;
};

} // namespace

ProvidedPictureMemory::ProvidedPictureMemory(PictureMemoryProvider provide)
    : provide_(std::move(provide)), outer_(innermost) {
    innermost = this;
}

ProvidedPictureMemory::~ProvidedPictureMemory() {
    innermost = outer_;
}

// Compares addresses, not pixels: a picture that was detached or converted has bytes elsewhere, so
// its pixels are not in the provider's memory.
bool ProvidedPictureMemory::holds(const QImage& picture) const {
    return given_ != nullptr && picture.format() == QImage::Format_BGR888 &&
           picture.constBits() == given_ &&
           picture.bytesPerLine() == paddedRowBytes(picture.width());
}

PictureMemory::PictureMemory(int width, int height, std::size_t bytes)
    : width_(width), height_(height) {
    // The decoder writes its rows into this memory at once, as its caller waits.
    const SmallPages written;
    try {
        // Offered once: a picture decoded on the way (a metafile's bitmap) is not the picture.
        if (ProvidedPictureMemory* scope = innermost;
            scope != nullptr && scope->provide_ && scope->given_ == nullptr) {
            // If the provider throws, `given_` stays null and the offer remains open for the next
            // picture; a bad_alloc from it becomes PictureTooLarge below.
            data_ = scope->provide_(width, height, bytes);
            scope->given_ = data_;
            owned_ = false;
            return;
        }
        data_ = static_cast<uchar*>(takePictureMemory(bytes, capacity_));
    } catch (const std::bad_alloc&) {
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
}

// A negative height counts as 0 here; converted straight to size_t, -1 would become an enormous
// size.
PictureMemory::PictureMemory(int width, int height)
    : PictureMemory(width, height,
                    std::size_t(paddedRowBytes(width)) * std::size_t(std::max(height, 0))) {}

PictureMemory::~PictureMemory() {
    if (owned_ && data_ != nullptr)
        keepPictureMemory(data_, capacity_);
}

QImage PictureMemory::take() {
    const qsizetype stride = qsizetype(paddedRowBytes(width_));
    if (!owned_) {
        // No cleanup function is passed, so the provider's memory must outlive the picture and its
        // shared copies.
        QImage picture(std::exchange(data_, nullptr), width_, height_, stride,
                       QImage::Format_BGR888);
        if (picture.isNull())
            throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
        return picture;
    }
    // QImage's cleanup receives a single pointer, so address and capacity travel together in a
    // Block. The nothrow form lets a failed allocation share the null-picture path below.
    auto* block = new (std::nothrow) Block{data_, capacity_};
    QImage picture = block == nullptr ? QImage()
                                      : QImage(
                                            data_, width_, height_, stride, QImage::Format_BGR888,
                                            [](void* b) {
                                                auto* freed = static_cast<Block*>(b);
                                                keepPictureMemory(freed->p, freed->capacity);
                                                delete freed;
                                            },
                                            block);
    if (picture.isNull()) {
        delete block; // the memory stays with this object until it goes
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
    // Cleared only once the picture owns the block; otherwise the destructor would give it back a
    // second time.
    data_ = nullptr;
    return picture;
}

QImage newSurfacePicture(int width, int height) {
    return PictureMemory(width, height).take();
}

// With a width of 5 and rowBytes of 16, the pixels take 15 bytes and one byte at offset 15 is
// cleared. `rowBytes` must be at least 3 * width, or the unsigned length would wrap.
void clearPadding(uchar* row, int width, qsizetype rowBytes) {
    std::memset(row + 3 * qsizetype(width), 0, std::size_t(rowBytes - 3 * qsizetype(width)));
}

} // namespace kx
