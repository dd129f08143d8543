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
bool encode(const PixelView& v, int quality, ChromaSampling sampling, const QByteArray& iccProfile,
            jpeg_compress_struct& c, JpegErrors& errors, Encoded& out) {
    if (setjmp(errors.jump))
        return false;
    jpeg_mem_dest(&c, &out.bytes, &out.size);
    c.image_width = JDIMENSION(v.imageWidth);
    c.image_height = JDIMENSION(v.imageHeight);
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
    for (std::int32_t y = v.imageHeight - 1; y >= 0; --y) {
        JSAMPROW row = const_cast<JSAMPROW>(v.row(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

} // namespace

QByteArray encodeJpeg(const PixelView& v, int quality, ChromaSampling sampling,
                      const QByteArray& iccProfile) {
    jpeg_compress_struct c{};
    JpegErrors errors;
    errors.install(c);
    jpeg_create_compress(&c);
    Encoded out;
    const bool ok = encode(v, quality, sampling, iccProfile, c, errors, out);
    jpeg_destroy_compress(&c);
    QByteArray bytes;
    if (ok)
        bytes = QByteArray(reinterpret_cast<const char*>(out.bytes), qsizetype(out.size));
    std::free(out.bytes);
    if (!ok)
        throw Failure(
            QStringLiteral("cannot write JPEG: %1").arg(QString::fromLocal8Bit(errors.message)));
    return bytes;
}

} // namespace kx::batch
