#include "formats/PictureMemory.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "files/Failure.h"

namespace kx {
namespace {

thread_local ProvidedPictureMemory* innermost = nullptr;

// The memory of the last large picture freed, kept for the next picture of about its size: the
// kernel zeroes each fresh page at its first touch, which on a 24 MP picture's 72 MB is a good
// part of its decode. One block at most lies idle; small ones are malloc's to keep.
class Reserve {
public:
    static constexpr std::size_t kLeast = std::size_t(4) << 20;

    // The kept block when it holds `bytes` and wastes at most a quarter of itself on them. A
    // large picture of another size frees it first: pictures of that size are done with.
    void* take(std::size_t bytes, std::size_t& capacity) {
        void* unfit = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (block_ != nullptr && bytes <= bytes_ && bytes_ - bytes <= bytes_ / 4) {
                capacity = bytes_;
                return std::exchange(block_, nullptr);
            }
            if (bytes >= kLeast)
                unfit = std::exchange(block_, nullptr);
        }
        if (unfit != nullptr)
            freePictureMemory(unfit);
        return nullptr;
    }

    // Keeps `p` (of `capacity` bytes) in place of the block kept before, which is freed.
    void give(void* p, std::size_t capacity) noexcept {
        if (capacity < kLeast) {
            freePictureMemory(p);
            return;
        }
        void* old = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            old = std::exchange(block_, p);
            bytes_ = capacity;
        }
        if (old != nullptr)
            freePictureMemory(old);
    }

private:
    std::mutex lock_;
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

// Never destroyed: a picture may be freed while static objects are.
Reserve& reserve() {
    static Reserve* const r = new Reserve;
    return *r;
}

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
        capacity_ = bytes;
        data_ = static_cast<uchar*>(reserve().take(bytes, capacity_));
        if (data_ == nullptr)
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
        reserve().give(data_, capacity_);
}

QImage PictureMemory::take() {
    const qsizetype stride = qsizetype(paddedRowBytes(width_));
    if (!owned_) {
        QImage picture(std::exchange(data_, nullptr), width_, height_, stride,
                       QImage::Format_BGR888);
        if (picture.isNull())
            throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
        return picture;
    }
    auto* block = new (std::nothrow) Block{data_, capacity_};
    QImage picture = block == nullptr ? QImage()
                                      : QImage(
                                            data_, width_, height_, stride, QImage::Format_BGR888,
                                            [](void* b) {
                                                auto* freed = static_cast<Block*>(b);
                                                reserve().give(freed->p, freed->capacity);
                                                delete freed;
                                            },
                                            block);
    if (picture.isNull()) {
        delete block; // the memory stays with this object until it goes
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
    data_ = nullptr;
    return picture;
}

QImage newSurfacePicture(int width, int height) {
    return PictureMemory(width, height).take();
}

} // namespace kx
