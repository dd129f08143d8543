#pragma once

#include <cstddef>
#include <functional>

#include <QImage>

namespace kx {

// Where the picture goes that a decoder makes in the surface's layout: given its sides and the
// bytes it needs (at least paddedRowBytes(width) * height), the start of memory its caller owns,
// which the picture's rows are decoded into. May throw, before any row is decoded.
using PictureMemoryProvider = std::function<uchar*(int width, int height, std::size_t bytes)>;

// While one is alive on this thread, the first picture our decoders make in the surface's layout
// is made in the provider's memory, rows top-down, instead of in memory of its own: a caller that
// keeps the pixels elsewhere (kestrix-batch's document) gets them with no copy between. Any
// picture after the first, and any in another layout, takes memory of its own as before.
class ProvidedPictureMemory {
public:
    explicit ProvidedPictureMemory(PictureMemoryProvider provide);
    ~ProvidedPictureMemory();
    ProvidedPictureMemory(const ProvidedPictureMemory&) = delete;
    ProvidedPictureMemory& operator=(const ProvidedPictureMemory&) = delete;

    // Whether `picture` is the one made in the provider's memory, still there and in its layout.
    bool holds(const QImage& picture) const;

private:
    PictureMemoryProvider provide_;
    ProvidedPictureMemory* outer_;
    const uchar* given_ = nullptr;
    friend class PictureMemory;
};

// Memory for one picture in the surface's layout (Format_BGR888, rows paddedRowBytes(width)
// apart), `bytes` long: the provider's when a scope offers it, otherwise its own until the
// picture made over it takes it. Throws PictureTooLarge when there is none to be had. Its own is
// the memory of a large picture freed before when there is one of about the size (its bytes
// whatever that picture left: a decoder writes every byte, padding included), and goes back
// there when the picture is freed.
class PictureMemory {
public:
    PictureMemory(int width, int height, std::size_t bytes);
    PictureMemory(int width, int height);
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    uchar* data() const { return data_; }
    // The picture over the memory, which it frees when the last copy goes (unless provided).
    QImage take();

private:
    int width_, height_;
    uchar* data_ = nullptr;
    std::size_t capacity_ = 0; // the bytes of the block, `bytes` or more
    bool owned_ = true;
};

// A width x height picture in the surface's layout, in a PictureMemory; its bytes undefined.
QImage newSurfacePicture(int width, int height);
// The bytes of a surface-layout row beyond its `width` pixels set to 0, as a snapshot holds them.
void clearPadding(uchar* row, int width, qsizetype rowBytes);

} // namespace kx
