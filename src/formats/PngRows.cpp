#include "formats/PngRows.h"

#include <cstring>
#include <vector>

#include <png.h>

#include "files/Failure.h"
#include "formats/PictureFormats.h"

namespace kx {

struct PngRows::State {
    QIODevice& device;
    char message[200] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0, height = 0;
    bool alpha = false;
    int passes = 1;
    // The row readOver() composites from, beyond the reach of a longjmp.
    std::vector<std::uint8_t> row;

    explicit State(QIODevice& d) : device(d) {}
    ~State() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

namespace {

// Deflate stands for at most 258 bytes in 2 bits; no honest image data is smaller than this part
// of what it inflates to.
constexpr std::uint64_t kDeflateMaxRatio = 1100;

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* s = static_cast<PngRows::State*>(png_get_error_ptr(png));
    std::strncpy(s->message, message, sizeof s->message - 1);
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
    auto* s = static_cast<PngRows::State*>(png_get_io_ptr(png));
    if (s->device.read(reinterpret_cast<char*>(out), qint64(n)) != qint64(n))
        png_error(png, "file ends early");
}

// The bytes of all IDAT chunks, from the chunk headers alone.
std::uint64_t imageDataBytes(QIODevice& device) {
    std::uint64_t total = 0;
    // (Never sought past the end, which a buffer's seek would complain of.)
    for (qint64 at = 8; at + 8 <= device.size() && device.seek(at);) {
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

[[noreturn]] void fail(const PngRows::State& s) {
    throw Failure(QStringLiteral("PNG: %1").arg(QString::fromLatin1(s.message)));
}

// Everything between setjmp and a possible longjmp is plain C data or lives in `s`, which the
// caller owns: no destructor is skipped, and Failures are thrown only between libpng's calls.
bool start(PngRows::State& s) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (s.png == nullptr)
        throw Failure(QStringLiteral("PNG: cannot start libpng"));
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        throw Failure(QStringLiteral("PNG: cannot start libpng"));
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s, readBytes);
    png_read_info(s.png, s.info);
    s.width = int(png_get_image_width(s.png, s.info));
    s.height = int(png_get_image_height(s.png, s.info));
    checkPictureSize(png_get_image_width(s.png, s.info), png_get_image_height(s.png, s.info));
    const qint64 resume = s.device.pos();
    const std::uint64_t idat = imageDataBytes(s.device);
    if (!s.device.seek(resume))
        throw Failure(QStringLiteral("PNG: cannot seek"));
    if (idat * kDeflateMaxRatio < inflatedBytes(s.png, s.info))
        throw Failure(QStringLiteral("PNG: the image data ends before the picture does"));
    s.alpha = (png_get_color_type(s.png, s.info) & PNG_COLOR_MASK_ALPHA) != 0 ||
              png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    png_set_expand(s.png);
    png_set_scale_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    s.passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return true;
}

bool readRows(PngRows::State& s, std::uint8_t* const* rows, int count) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    for (int i = 0; i < count; ++i)
        png_read_row(s.png, rows[i], nullptr);
    return true;
}

bool readAll(PngRows::State& s, std::uint8_t* const* rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_image(s.png, const_cast<png_bytepp>(rows));
    return true;
}

} // namespace

PngRows::PngRows(QIODevice& device) : s_(std::make_unique<State>(device)) {
    // Before libpng looks for image data a huge header may not have.
    if (!device.seek(0))
        throw Failure(QStringLiteral("PNG: cannot seek"));
    std::int64_t width = 0, height = 0;
    if (readPngSides(device.peek(64), width, height))
        checkPictureSize(width, height);
    if (!start(*s_))
        fail(*s_);
}

PngRows::~PngRows() = default;

int PngRows::width() const {
    return s_->width;
}

int PngRows::height() const {
    return s_->height;
}

bool PngRows::alpha() const {
    return s_->alpha;
}

bool PngRows::interlaced() const {
    return s_->passes > 1;
}

void PngRows::readRow(std::uint8_t* row) {
    if (!readRows(*s_, &row, 1))
        fail(*s_);
}

void PngRows::readOver(std::uint8_t* const* rows, int count, QRgb background) {
    if (!s_->alpha) {
        if (!readRows(*s_, rows, count))
            fail(*s_);
        return;
    }
    s_->row.resize(std::size_t(s_->width) * 4);
    std::uint8_t* const row = s_->row.data();
    for (int i = 0; i < count; ++i) {
        if (!readRows(*s_, &row, 1))
            fail(*s_);
        compositeRowOver(row, rows[i], s_->width, background);
    }
}

void PngRows::readImage(std::uint8_t* const* rows) {
    if (!readAll(*s_, rows))
        fail(*s_);
}

void compositeRowOver(const std::uint8_t* bgra, std::uint8_t* bgr, int width, QRgb background) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bgra + 4 * x;
        const QRgb c = compositedOver(qRgba(p[2], p[1], p[0], p[3]), background);
        bgr[3 * x] = std::uint8_t(qBlue(c)), bgr[3 * x + 1] = std::uint8_t(qGreen(c));
        bgr[3 * x + 2] = std::uint8_t(qRed(c));
    }
}

} // namespace kx
