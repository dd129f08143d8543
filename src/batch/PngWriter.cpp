#include "batch/PngWriter.h"

#include <csetjmp>

#include <png.h>

#include "files/Failure.h"

namespace kx::batch {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}
void flush(png_structp) {}
[[noreturn]] void fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void quiet(png_structp, png_const_charp) {} // libpng's warnings never reach the user

// Row filters by the level asked for: none where speed is wanted, libpng's choice of each
// row's best filter where size is.
void setFilters(png_structp png, int compression) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, compression <= 2 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
}

// Everything between setjmp and a possible longjmp is plain C data or outlives the function.
bool encode(std::int32_t width, std::int32_t height, const TopDownRow& row, int compression,
            const QByteArray& iccProfile, png_structp png, png_infop info, QByteArray& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, append, flush);
    // A profile libpng finds unfit is dropped with a warning rather than failing the picture.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!iccProfile.isEmpty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(iccProfile.constData()),
                     png_uint_32(iccProfile.size()));
    setFilters(png, compression);
    png_set_compression_level(png, compression);
    png_write_info(png, info);
    png_set_bgr(png); // the rows are blue, green, red
    // A throw from `row` leaves between libpng's calls, never through them.
    for (std::int32_t y = 0; y < height; ++y)
        png_write_row(png, row(y));
    png_write_end(png, info);
    return true;
}

// libpng's state, freed however the encoding ends.
struct Writer {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    Writer() = default;
    ~Writer() { png_destroy_write_struct(&png, &info); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
};

} // namespace

QByteArray encodePngRows(std::int32_t width, std::int32_t height, const TopDownRow& row,
                         int compression, const QByteArray& iccProfile) {
    Writer w;
    QByteArray out;
    if (w.info == nullptr ||
        !encode(width, height, row, compression, iccProfile, w.png, w.info, out))
        throw Failure(QStringLiteral("cannot write PNG"));
    return out;
}

QByteArray encodePng(const PixelView& v, int compression, const QByteArray& iccProfile) {
    return encodePngRows(
        v.imageWidth, v.imageHeight, [&](std::int32_t y) { return v.row(v.imageHeight - 1 - y); },
        compression, iccProfile);
}

} // namespace kx::batch
