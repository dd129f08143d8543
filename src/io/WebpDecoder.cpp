/*
 * Turns WebP data held in memory into a QImage through libwebp. Both entry points pass through
 * featuresOf, which refuses a file shorter than its own header claims, so decoding starts only
 * from dimensions libwebp has accepted. A picture with alpha and a background is decoded at 4
 * bytes a pixel and packed to 3 in the same block, which the returned image then owns. Other
 * pictures are decoded directly into the memory of a new QImage. Errors leave as Failure, and size
 * must pass checkPictureSize before pixel memory is taken.
 */
#include "io/WebpDecoder.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include <webp/decode.h>

#include <QtEndian>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "document/Failure.h"
#include "io/PictureFormats.h"

namespace kx {
namespace {

Failure bad(const char* why) {
    return Failure(QStringLiteral("WebP: %1").arg(QLatin1String(why)));
}

const char* statusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "a feature it cannot read";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends before the picture does";
    default:
        return "corrupt data";
    }
}

const std::uint8_t* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

// The header, and a file as long as its RIFF header says: libwebp would read what a cut-off
// file leaves of a lossless picture as if it were all.
WebPBitstreamFeatures featuresOf(const QByteArray& data) {
    if (data.size() < 12)
        throw bad("the file ends in the header");
    std::uint32_t riff = 0;
    std::memcpy(&riff, data.constData() + 4, 4);
    riff = qFromLittleEndian(riff);
    // The RIFF field counts the bytes after the first 8, so a value of 100 needs a file of at
    // least 108 bytes; a longer file passes. The sum is made in 64 bits because a field near 2^32
    // would wrap.
    if (std::uint64_t(riff) + 8 > std::uint64_t(data.size()))
        throw bad("the file ends before the picture does");
    WebPBitstreamFeatures features{};
    const VP8StatusCode status =
        WebPGetFeatures(bytesOf(data), std::size_t(data.size()), &features);
    if (status != VP8_STATUS_OK)
        throw bad(statusText(status));
    return features;
}

// Decodes into memory the caller owns, rows `stride` bytes apart.
void decodeInto(const QByteArray& data, WEBP_CSP_MODE mode, uchar* out, std::size_t bytes,
                int stride) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw bad("cannot start libwebp");
    config.output.colorspace = mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = bytes;
    const VP8StatusCode status = WebPDecode(bytesOf(data), std::size_t(data.size()), &config);
    // Runs before the status test so that a failed decode is cleaned up too. The pixels themselves
    // stay, being marked as external memory.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        throw bad(statusText(status));
}

QImage allocate(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    return image;
}

void clearPadding(uchar* row, int w, qsizetype rowBytes) {
    // For w = 3 and rows of 12 bytes this zeroes bytes 9 to 11. rowBytes must be at least 3 * w,
    // or the unsigned length would wrap.
    std::memset(row + 3 * qsizetype(w), 0, std::size_t(rowBytes - 3 * qsizetype(w)));
}

// Alpha over the background: decoded at 4 bytes a pixel, then composited down to 3 in the same
// memory, front to back (a pixel is read before anything is written over it), and the part the
// picture no longer needs handed back to the kernel.
QImage decodeComposited(const QByteArray& data, int w, int h, QRgb background) {
    const std::size_t wide = 4 * std::size_t(w), narrow = std::size_t(paddedRowBytes(w));
    const std::size_t bytes = wide * std::size_t(h);
    uchar* memory = nullptr;
    try {
        memory = static_cast<uchar*>(allocatePictureMemory(bytes));
    } catch (const std::bad_alloc&) {
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    }
    try {
        decodeInto(data, MODE_BGRA, memory, bytes, int(wide));
    } catch (...) {
        // No QImage owns the block yet, so it has to be released by hand here.
        freePictureMemory(memory);
        throw;
    }
    for (int y = 0; y < h; ++y) {
        const uchar* in = memory + wide * std::size_t(y);
        uchar* out = memory + narrow * std::size_t(y);
        for (int x = 0; x < w; ++x, in += 4, out += 3) {
            const QRgb c = compositedOver(qRgba(in[2], in[1], in[0], in[3]), background);
            out[0] = uchar(qBlue(c)), out[1] = uchar(qGreen(c)), out[2] = uchar(qRed(c));
        }
        // The padding ends where the next packed row starts, which is never past the next unread
        // 4-byte row as long as narrow is no larger than wide.
        clearPadding(memory + narrow * std::size_t(y), w, qsizetype(narrow));
    }
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Only whole pages can be dropped, so the start rounds up and the end rounds down. With
    // 4096-byte pages, a page-aligned block of 20000 bytes and 5000 in use, bytes 8192 to 16383
    // go.
    const std::uintptr_t start =
        (std::uintptr_t(memory) + narrow * std::size_t(h) + page - 1) / page * page;
    const std::uintptr_t end = (std::uintptr_t(memory) + bytes) / page * page;
    if (start < end)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    // QImage does not copy the block; it calls the lambda when its last copy is gone.
    return QImage(
        memory, w, h, qsizetype(narrow), QImage::Format_BGR888,
        [](void* p) { freePictureMemory(p); }, memory);
}

} // namespace

bool isAnimatedWebp(const QByteArray& data) {
    // Throws, rather than answering false, when the header cannot be read.
    return featuresOf(data).has_animation != 0;
}

QImage decodeWebp(const QByteArray& data, std::optional<QColor> background) {
    const WebPBitstreamFeatures f = featuresOf(data);
    if (f.has_animation)
        throw bad("an animation");
    checkPictureSize(f.width, f.height);
    if (f.has_alpha && background)
        return decodeComposited(data, f.width, f.height, background->rgb());
    const bool alpha = f.has_alpha != 0;
    QImage image =
        allocate(f.width, f.height, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    decodeInto(data, alpha ? MODE_BGRA : MODE_BGR, image.bits(), std::size_t(image.sizeInBytes()),
               int(image.bytesPerLine()));
    // The decoder writes only 3 * w bytes a row and a new QImage is uninitialised, so the rest is
    // zeroed. ARGB32 rows have no padding.
    if (!alpha)
        for (int y = 0; y < image.height(); ++y)
            clearPadding(image.scanLine(y), image.width(), image.bytesPerLine());
    return image;
}

} // namespace kx
