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
bool encode(const PixelView& v, int compression, const QByteArray& iccProfile, png_structp png,
            png_infop info, QByteArray& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, append, flush);
    // A profile libpng finds unfit is dropped with a warning rather than failing the picture.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, png_uint_32(v.imageWidth), png_uint_32(v.imageHeight), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!iccProfile.isEmpty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(iccProfile.constData()),
                     png_uint_32(iccProfile.size()));
    setFilters(png, compression);
    png_set_compression_level(png, compression);
    png_write_info(png, info);
    png_set_bgr(png); // the rows are blue, green, red
    for (std::int32_t y = v.imageHeight - 1; y >= 0; --y)
        png_write_row(png, v.row(y));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodePng(const PixelView& v, int compression, const QByteArray& iccProfile) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    QByteArray out;
    const bool ok = info != nullptr && encode(v, compression, iccProfile, png, info, out);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw Failure(QStringLiteral("cannot write PNG"));
    return out;
}

} // namespace kx::batch
