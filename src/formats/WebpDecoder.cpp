#include "formats/WebpDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include <webp/decode.h>

#include <QtEndian>

#include "document/Bmp.h"
#include "files/Failure.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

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

// Gives the whole pages of [from, to) back to the kernel: they read as zeros when next touched.
void releasePages(uchar* from, uchar* to) {
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (std::uintptr_t(from) + page - 1) / page * page;
    const std::uintptr_t end = std::uintptr_t(to) / page * page;
    if (start < end)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// Alpha over the background. libwebp writes 4 bytes a pixel, into memory of that size that is
// only reserved; as its rows come in (the file fed to it a slice at a time), each is composited
// down to 3 bytes in the same memory, front to back (a pixel is read before anything is written
// over it), and the pages of 4-byte rows already consumed are given back: what stays resident
// is the picture at 3 bytes a pixel and a band of rows in flight.
class Compositor {
public:
    Compositor(int w, int h, QRgb background)
        : w_(w), h_(h), wide_(4 * std::size_t(w)), narrow_(std::size_t(paddedRowBytes(w))),
          background_(background), picture_(w, h, wide_ * std::size_t(h)),
          memory_(picture_.data()) {}
    ~Compositor() {
        if (decoder_ != nullptr)
            WebPIDelete(decoder_);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    QImage decode(const QByteArray& data) {
        WebPDecBuffer output;
        if (!WebPInitDecBuffer(&output))
            throw bad("cannot start libwebp");
        output.colorspace = MODE_BGRA;
        output.is_external_memory = 1;
        output.u.RGBA.rgba = memory_;
        output.u.RGBA.stride = int(wide_);
        output.u.RGBA.size = wide_ * std::size_t(h_);
        decoder_ = WebPINewDecoder(&output);
        if (decoder_ == nullptr)
            throw bad("cannot start libwebp");
        // Slices small enough that few rows arrive at once, however well the file compresses.
        const qsizetype slice = std::max<qsizetype>(4096, data.size() / 512);
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        for (qsizetype fed = 0; status == VP8_STATUS_SUSPENDED && fed < data.size();) {
            fed = std::min(data.size(), fed + slice);
            status = WebPIUpdate(decoder_, bytesOf(data), std::size_t(fed));
            int decodedRows = 0;
            if (WebPIDecGetRGB(decoder_, &decodedRows, nullptr, nullptr, nullptr) != nullptr)
                composite(std::min(decodedRows, h_));
        }
        if (status != VP8_STATUS_OK)
            throw bad(
                statusText(status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status));
        composite(h_);
        releasePages(memory_ + narrow_ * std::size_t(h_), memory_ + wide_ * std::size_t(h_));
        return picture_.take();
    }

private:
    // Rows [done_, rows) down to 3 bytes a pixel.
    void composite(int rows) {
        for (; done_ < rows; ++done_) {
            const uchar* in = memory_ + wide_ * std::size_t(done_);
            uchar* row = memory_ + narrow_ * std::size_t(done_);
            uchar* out = row;
            for (int x = 0; x < w_; ++x, in += 4, out += 3) {
                const QRgb c = compositedOver(qRgba(in[2], in[1], in[0], in[3]), background_);
                out[0] = uchar(qBlue(c)), out[1] = uchar(qGreen(c)), out[2] = uchar(qRed(c));
            }
            clearPadding(row, w_, qsizetype(narrow_));
        }
        releasePages(memory_ + narrow_ * std::size_t(done_), memory_ + wide_ * std::size_t(done_));
    }

    int w_, h_;
    std::size_t wide_, narrow_;
    QRgb background_;
    PictureMemory picture_;
    uchar* memory_;
    WebPIDecoder* decoder_ = nullptr;
    int done_ = 0;
};

} // namespace

bool isAnimatedWebp(const QByteArray& data) {
    return featuresOf(data).has_animation != 0;
}

QImage decodeWebp(const QByteArray& data, std::optional<QColor> background) {
    const WebPBitstreamFeatures f = featuresOf(data);
    if (f.has_animation)
        throw bad("an animation");
    checkPictureSize(f.width, f.height);
    if (f.has_alpha && background)
        return Compositor(f.width, f.height, background->rgb()).decode(data);
    const bool alpha = f.has_alpha != 0;
    QImage image = alpha ? allocate(f.width, f.height, QImage::Format_ARGB32)
                         : newSurfacePicture(f.width, f.height);
    decodeInto(data, alpha ? MODE_BGRA : MODE_BGR, image.bits(), std::size_t(image.sizeInBytes()),
               int(image.bytesPerLine()));
    if (!alpha)
        for (int y = 0; y < image.height(); ++y)
            clearPadding(image.scanLine(y), image.width(), image.bytesPerLine());
    return image;
}

} // namespace kx
