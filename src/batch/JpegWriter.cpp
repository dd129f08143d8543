#include "batch/JpegWriter.h"

#include <exception>
#include <vector>

#include "files/Failure.h"
#include "formats/JpegErrors.h"

namespace kx::batch {
namespace {

// Where libjpeg's bytes go, a buffer at a time, and what stopped them: a throw must not cross
// libjpeg's frames, so it is kept, libjpeg is left through its own error road, and the throw is
// made again outside.
struct Destination {
    jpeg_destination_mgr manager{};
    const EncodedSink& sink;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t(64) << 10);
    std::exception_ptr failure;

    explicit Destination(const EncodedSink& s) : sink(s) {
        manager.init_destination = [](j_compress_ptr c) {
            self(c).restart();
        };
        manager.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            self(c).give(c, self(c).buffer.size());
            self(c).restart();
            return TRUE;
        };
        manager.term_destination = [](j_compress_ptr c) {
            self(c).give(c, self(c).buffer.size() - self(c).manager.free_in_buffer);
        };
    }
    static Destination& self(j_compress_ptr c) { return *reinterpret_cast<Destination*>(c->dest); }
    void restart() {
        manager.next_output_byte = buffer.data();
        manager.free_in_buffer = buffer.size();
    }
    void give(j_compress_ptr c, std::size_t bytes) {
        try {
            sink(buffer.data(), bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
    }
};

// Everything between setjmp and a possible longjmp is plain C data or outlives the function.
bool encode(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
            ChromaSampling sampling, const QByteArray& iccProfile, jpeg_compress_struct& c,
            JpegErrors& errors, Destination& out) {
    if (setjmp(errors.jump))
        return false;
    c.dest = &out.manager;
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

// libjpeg's state, freed however the encoding ends.
struct Compressor {
    jpeg_compress_struct c{};
    JpegErrors errors;
    Compressor() {
        errors.install(c);
        jpeg_create_compress(&c);
    }
    ~Compressor() { jpeg_destroy_compress(&c); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

} // namespace

void writeJpegRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
                   ChromaSampling sampling, const QByteArray& iccProfile, const EncodedSink& out) {
    Compressor k;
    Destination destination(out);
    if (encode(width, height, row, quality, sampling, iccProfile, k.c, k.errors, destination))
        return;
    if (destination.failure)
        std::rethrow_exception(destination.failure);
    throw Failure(
        QStringLiteral("cannot write JPEG: %1").arg(QString::fromLocal8Bit(k.errors.message)));
}

} // namespace kx::batch
