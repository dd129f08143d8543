#include "formats/PngDecoder.h"

#include <cstring>
#include <vector>

#include <png.h>

#include <QBuffer>

#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

namespace kx {
namespace {

// Deflate stands for at most 258 bytes in 2 bits; no honest image data is smaller than this part
// of what it inflates to.
constexpr std::uint64_t kDeflateMaxRatio = 1100;

struct Decoder {
    QIODevice& device;
    char message[200] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Whatever the decoding allocates lives here, beyond the reach of a longjmp.
    std::vector<std::uint8_t> row;
    std::vector<png_bytep> rows;
    QImage whole;

    explicit Decoder(QIODevice& d) : device(d) {}
    ~Decoder() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
    std::strncpy(d->message, message, sizeof d->message - 1);
    png_longjmp(png, 1);
}

// Warnings about the image data itself (too little of it, a damaged stream) refuse the file;
// those about ancillary chunks (a colour profile, a bad text chunk) leave the picture whole.
void onWarning(png_structp png, png_const_charp message) {
    if (std::strstr(message, "image data") != nullptr || std::strstr(message, "IDAT") != nullptr ||
        std::strstr(message, "compressed") != nullptr)
        onError(png, message);
}

void readBytes(png_structp png, png_bytep out, std::size_t n) {
    auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
    if (d->device.read(reinterpret_cast<char*>(out), qint64(n)) != qint64(n))
        png_error(png, "file ends early");
}

// The bytes of all IDAT chunks, from the chunk headers alone.
std::uint64_t imageDataBytes(QIODevice& device) {
    std::uint64_t total = 0;
    for (qint64 at = 8; device.seek(at);) {
        const QByteArray head = device.read(8);
        if (head.size() < 8 || head.mid(4) == "IEND")
            break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(head.constData());
        const std::uint32_t length = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (head.mid(4) == "IDAT")
            total += length;
        at += 12 + qint64(length);
    }
    return total;
}

std::uint64_t inflatedBytes(png_structp png, png_infop info) {
    const std::uint64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const std::uint64_t bits =
        std::uint64_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
    return h * (1 + (w * bits + 7) / 8);
}

// One decoded row (BGR or BGRA) into the picture.
void placeRow(QImage& image, int y, const std::uint8_t* row, bool alpha,
              std::optional<QColor> background) {
    uchar* out = image.scanLine(y);
    const int w = image.width();
    if (image.format() == QImage::Format_ARGB32) {
        std::memcpy(out, row, std::size_t(w) * 4);
        return;
    }
    if (!alpha) {
        std::memcpy(out, row, std::size_t(w) * 3);
    } else {
        const QRgb bg = background->rgb();
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + 4 * x;
            const QRgb c = compositedOver(qRgba(p[2], p[1], p[0], p[3]), bg);
            out[3 * x] = uchar(qBlue(c)), out[3 * x + 1] = uchar(qGreen(c));
            out[3 * x + 2] = uchar(qRed(c));
        }
    }
    std::memset(out + 3 * w, 0, std::size_t(image.bytesPerLine() - 3 * qsizetype(w)));
}

QImage allocate(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    return image;
}

// Interlaced pictures arrive in passes over the whole picture: read into it whole, then
// composited where they carry alpha.
void readInterlaced(Decoder& d, QImage& image, bool alpha, std::optional<QColor> background) {
    const bool composite = alpha && image.format() == QImage::Format_BGR888;
    if (composite)
        d.whole = allocate(image.width(), image.height(), QImage::Format_ARGB32);
    QImage& target = composite ? d.whole : image;
    d.rows.resize(std::size_t(target.height()));
    for (int y = 0; y < target.height(); ++y)
        d.rows[std::size_t(y)] = target.scanLine(y);
    png_read_image(d.png, d.rows.data());
    for (int y = 0; y < image.height(); ++y) {
        if (composite)
            placeRow(image, y, d.whole.constScanLine(y), true, background);
        else if (!alpha)
            std::memset(image.scanLine(y) + 3 * qsizetype(image.width()), 0,
                        std::size_t(image.bytesPerLine() - 3 * qsizetype(image.width())));
    }
}

// Everything between setjmp and a possible longjmp is plain C data or lives in `d` and
// `image`, which the caller owns: no destructor is skipped. QImage's own allocation throws
// nothing (a null image), and Failures are thrown only between libpng's calls.
bool run(Decoder& d, QImage& image, std::optional<QColor> background) {
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
    if (d.png == nullptr)
        throw Failure(QStringLiteral("PNG: cannot start libpng"));
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr)
        throw Failure(QStringLiteral("PNG: cannot start libpng"));
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_set_read_fn(d.png, &d, readBytes);
    png_read_info(d.png, d.info);
    const int w = int(png_get_image_width(d.png, d.info));
    const int h = int(png_get_image_height(d.png, d.info));
    checkPictureSize(png_get_image_width(d.png, d.info), png_get_image_height(d.png, d.info));
    const qint64 resume = d.device.pos();
    const std::uint64_t idat = imageDataBytes(d.device);
    if (!d.device.seek(resume))
        throw Failure(QStringLiteral("PNG: cannot seek"));
    if (idat * kDeflateMaxRatio < inflatedBytes(d.png, d.info))
        throw Failure(QStringLiteral("PNG: the image data ends before the picture does"));
    const bool alpha = (png_get_color_type(d.png, d.info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
    png_set_expand(d.png);
    png_set_scale_16(d.png);
    png_set_gray_to_rgb(d.png);
    png_set_bgr(d.png);
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    image = alpha && !background ? allocate(w, h, QImage::Format_ARGB32) : newSurfacePicture(w, h);
    if (passes > 1) {
        readInterlaced(d, image, alpha, background);
        return true;
    }
    if (!alpha) { // BGR rows as the picture holds them: decoded into it
        for (int y = 0; y < h; ++y) {
            uchar* line = image.scanLine(y);
            std::memset(line + 3 * w, 0, std::size_t(image.bytesPerLine() - 3 * qsizetype(w)));
            png_read_row(d.png, line, nullptr);
        }
        return true;
    }
    d.row.resize(png_get_rowbytes(d.png, d.info));
    for (int y = 0; y < h; ++y) {
        png_read_row(d.png, d.row.data(), nullptr);
        placeRow(image, y, d.row.data(), alpha, background);
    }
    return true;
}

} // namespace

QImage decodePng(QIODevice& device, std::optional<QColor> background) {
    // Before libpng looks for image data a huge header may not have.
    if (!device.seek(0))
        throw Failure(QStringLiteral("PNG: cannot seek"));
    std::int64_t width = 0, height = 0;
    if (readPngSides(device.peek(64), width, height))
        checkPictureSize(width, height);
    Decoder d(device);
    QImage image;
    if (!run(d, image, background))
        throw Failure(QStringLiteral("PNG: %1").arg(QString::fromLatin1(d.message)));
    return image;
}

} // namespace kx

namespace kx {

QImage decodePng(const QByteArray& data, std::optional<QColor> background) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decodePng(buffer, background);
}

} // namespace kx
