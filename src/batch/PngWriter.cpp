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

// Everything between setjmp and a possible longjmp is plain C data or outlives the function.
bool encode(const PixelView& v, png_structp png, png_infop info, QByteArray& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, png_uint_32(v.imageWidth), png_uint_32(v.imageHeight), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Photos gain little from row filters for what they cost in time. Level 3 deflates a
    // photo in well under half the time of zlib's default level, for files about 5 % larger;
    // level 1 saves a little more time for files 15 % larger.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_set_bgr(png); // the rows are blue, green, red
    for (std::int32_t y = v.imageHeight - 1; y >= 0; --y)
        png_write_row(png, v.row(y));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodePng(const PixelView& v) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    QByteArray out;
    const bool ok = info != nullptr && encode(v, png, info, out);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw Failure(QStringLiteral("cannot write PNG"));
    return out;
}

} // namespace kx::batch
