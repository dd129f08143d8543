#include "formats/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: jerror.h uses its types.
#include <jerror.h>

#include "document/Bmp.h"
#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/JpegCoefficientStore.h"
#include "formats/JpegSupport.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

namespace kx {
namespace {

// EXIF orientation as mirror (left-right), flip (top-bottom), then a quarter turn clockwise.
struct Orientation {
    bool mirror = false, flip = false, rotate = false;
};

Orientation orientationOf(int exif) {
    switch (exif) {
    case 2:
        return {true, false, false};
    case 3:
        return {true, true, false};
    case 4:
        return {false, true, false};
    case 5:
        return {false, true, true};
    case 6:
        return {false, false, true};
    case 7:
        return {true, false, true};
    case 8:
        return {true, true, true};
    default:
        return {};
    }
}

struct Decoder {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    // A progressive file's coefficients, compact: libjpeg's own arrays would take 3 to 6 bytes a
    // pixel beside the picture until the last scan.
    JpegCoefficientStore coefficients;
    bool created = false;
    // decodeJpeg's picture; decodeJpegInto's is the caller's memory.
    std::optional<PictureMemory> memory;
    uchar* pixels = nullptr;
    std::size_t rowBytes = 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> row;
    // Set by decodeJpegInto: the caller's memory, rows bottom-up.
    const JpegTarget* target = nullptr;

    ~Decoder() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
    uchar* line(int y) const {
        return pixels + rowBytes * std::size_t(target != nullptr ? height - 1 - y : y);
    }
};

// One decoded scan line, in libjpeg's output colour space, into the turned picture.
void placeRow(Decoder& d, int y, const Orientation& o) {
    const int w = int(d.info.output_width), h = int(d.info.output_height);
    const bool cmyk = d.info.out_color_space == JCS_CMYK;
    const std::uint8_t* in = d.row.data();
    for (int x = 0; x < w; ++x) {
        std::uint8_t b, g, r;
        if (cmyk) {
            // Adobe's inverted CMYK, as Photoshop writes it.
            const int k = in[4 * x + 3];
            r = std::uint8_t(k * in[4 * x] / 255), g = std::uint8_t(k * in[4 * x + 1] / 255),
            b = std::uint8_t(k * in[4 * x + 2] / 255);
        } else {
            b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
        }
        const int mx = o.mirror ? w - 1 - x : x, my = o.flip ? h - 1 - y : y;
        const int dx = o.rotate ? h - 1 - my : mx, dy = o.rotate ? mx : my;
        uchar* out = d.line(dy) + std::size_t(dx) * 3;
        out[0] = b, out[1] = g, out[2] = r;
    }
}

// Everything between setjmp and a possible longjmp is plain C data or lives in `d`, whose
// destructor runs in the caller: no destructor is skipped. False when libjpeg gave up.
bool run(Decoder& d, const QByteArray& data) {
    d.errors.install(d.info);
    d.errors.manager.emit_message = jpeg::onMessage;
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.coefficients.attach(reinterpret_cast<j_common_ptr>(&d.info));
    d.coefficients.releaseRowsAsRead();
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.info, TRUE);
    const Orientation o = orientationOf(jpeg::exifOrientation(d.info));
    const int w = int(d.info.image_width), h = int(d.info.image_height);
    d.width = o.rotate ? h : w;
    d.height = o.rotate ? w : h;
    checkPictureSize(d.width, d.height);
    if (d.info.src->bytes_in_buffer < jpeg::fewestScanBytes(d.info))
        throw Failure(QStringLiteral("JPEG: the scan data ends before the picture does"));
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    d.rowBytes = std::size_t(paddedRowBytes(d.width));
    if (d.target != nullptr) {
        try {
            d.pixels = (*d.target)(d.width, d.height);
        } catch (const std::bad_alloc&) {
            throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
        }
    } else {
        d.pixels = d.memory.emplace(d.width, d.height).data();
    }
    const std::size_t used = std::size_t(d.width) * 3;
    for (int y = 0; y < d.height; ++y)
        std::memset(d.pixels + d.rowBytes * std::size_t(y) + used, 0, d.rowBytes - used);
    jpeg_start_decompress(&d.info);
    const bool direct = !cmyk && !o.mirror && !o.flip && !o.rotate;
    d.row.resize(std::size_t(d.info.output_width) * (cmyk ? 4 : 3));
    while (d.info.output_scanline < d.info.output_height) {
        const int y = int(d.info.output_scanline);
        JSAMPROW line = direct ? d.line(y) : d.row.data();
        jpeg_read_scanlines(&d.info, &line, 1);
        if (!direct)
            placeRow(d, y, o);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray& data) {
    Decoder d;
    if (!run(d, data))
        jpeg::throwFailure(d.errors);
    return d.memory->take();
}

void decodeJpegInto(const QByteArray& data, const JpegTarget& target) {
    Decoder d;
    d.target = &target;
    if (!run(d, data))
        jpeg::throwFailure(d.errors);
}

} // namespace kx
