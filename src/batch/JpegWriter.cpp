#include "batch/JpegWriter.h"

#include <cstdlib>

#include "files/Failure.h"
#include "formats/JpegErrors.h"

namespace kx::batch {
namespace {

struct Encoded {
    unsigned char* bytes = nullptr; // malloc'ed by libjpeg
    unsigned long size = 0;
};

// Everything between setjmp and a possible longjmp is plain C data or outlives the function.
bool encode(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
            ChromaSampling sampling, const QByteArray& iccProfile, jpeg_compress_struct& c,
            JpegErrors& errors, Encoded& out) {
    if (setjmp(errors.jump))
        return false;
    jpeg_mem_dest(&c, &out.bytes, &out.size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR; // the rows as they lie
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // Luma's factors against chroma's 1 x 1.
    c.comp_info[0].h_samp_factor = sampling == ChromaSampling::Full444 ? 1 : 2;
    c.comp_info[0].v_samp_factor = sampling == ChromaSampling::Quarter420 ? 2 : 1;
    jpeg_start_compress(&c, TRUE);
    if (!iccProfile.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(iccProfile.constData()),
                               unsigned(iccProfile.size()));
    // A throw from `row` leaves between libjpeg's calls, never through them.
    for (std::int32_t y = 0; y < height; ++y) {
        JSAMPROW line = const_cast<JSAMPROW>(row(y));
        jpeg_write_scanlines(&c, &line, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

// libjpeg's state and its output, freed however the encoding ends.
struct Compressor {
    jpeg_compress_struct c{};
    JpegErrors errors;
    Encoded out;
    Compressor() {
        errors.install(c);
        jpeg_create_compress(&c);
    }
    ~Compressor() {
        jpeg_destroy_compress(&c);
        std::free(out.bytes);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

} // namespace

QByteArray encodeJpegRows(std::int32_t width, std::int32_t height, const TopDownRow& row,
                          int quality, ChromaSampling sampling, const QByteArray& iccProfile) {
    Compressor k;
    if (!encode(width, height, row, quality, sampling, iccProfile, k.c, k.errors, k.out))
        throw Failure(
            QStringLiteral("cannot write JPEG: %1").arg(QString::fromLocal8Bit(k.errors.message)));
    return QByteArray(reinterpret_cast<const char*>(k.out.bytes), qsizetype(k.out.size));
}

QByteArray encodeJpeg(const PixelView& v, int quality, ChromaSampling sampling,
                      const QByteArray& iccProfile) {
    return encodeJpegRows(
        v.imageWidth, v.imageHeight, [&](std::int32_t y) { return v.row(v.imageHeight - 1 - y); },
        quality, sampling, iccProfile);
}

} // namespace kx::batch
