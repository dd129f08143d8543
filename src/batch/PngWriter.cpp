#include "batch/PngWriter.h"

#include <csetjmp>
#include <exception>

#include <png.h>

#include "files/Failure.h"

namespace kx::batch {
namespace {

// Where libpng's bytes go, and what stopped them: a throw must not cross libpng's frames, so it
// is kept, libpng is left through its own error road, and the throw is made again outside.
struct Output {
    const EncodedSink& sink;
    std::exception_ptr failure;
};

void give(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    try {
        out->sink(data, length);
    } catch (...) {
        out->failure = std::current_exception();
    }
    if (out->failure)
        png_error(png, "output failed");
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
            const QByteArray& iccProfile, png_structp png, png_infop info, Output& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, give, flush);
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

void writePngRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int compression,
                  const QByteArray& iccProfile, const EncodedSink& out) {
    Writer w;
    Output output{out, {}};
    if (w.info != nullptr &&
        encode(width, height, row, compression, iccProfile, w.png, w.info, output))
        return;
    if (output.failure)
        std::rethrow_exception(output.failure);
    throw Failure(QStringLiteral("cannot write PNG"));
}

} // namespace kx::batch
