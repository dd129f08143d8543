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
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

namespace kx {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings on damaged scan data refuse the file: decoding on would show grey where the
// picture's data is missing. Other warnings (an unknown JFIF revision, a bad ICC marker) leave
// the picture whole, and so do stray bytes before a marker (JWRN_EXTRANEOUS_DATA), which some
// cameras and editors leave between segments: libjpeg skips them, and a scan they cut short
// still warns of the marker it hit. Nothing is printed.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;
    const int code = info->err->msg_code;
    const bool damaged = code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF ||
                         code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
                         code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL ||
                         code == JWRN_BOGUS_PROGRESSION;
    if (damaged)
        fail(info);
}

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

// The orientation tag of IFD0 in an APP1 "Exif" segment, 1 when there is none.
int exifOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 ||
            std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const std::uint8_t* tiff = m->data + 6;
        const std::size_t size = m->data_length - 6;
        const bool big = tiff[0] == 'M';
        ByteReader in(tiff, size);
        auto u16 = [&] {
            const std::uint16_t v = in.u16();
            return big ? std::uint16_t(v >> 8 | v << 8) : v;
        };
        auto u32 = [&] {
            const std::uint32_t lo = u16(), hi = u16();
            return big ? lo << 16 | hi : hi << 16 | lo;
        };
        in.skip(4);
        in.seek(u32());
        const int entries = u16();
        for (int i = 0; i < entries && in.ok(); ++i) {
            const std::uint16_t tag = u16(), type = u16();
            in.skip(4);
            const std::uint16_t value = u16();
            in.skip(2);
            if (in.ok() && tag == 0x0112 && type == 3)
                return value;
        }
    }
    return 1;
}

// Fewest bytes of entropy-coded data that can hold every block: a Huffman code is at least one
// bit, and a sequential scan codes each block's DC and at least an end-of-block; a progressive
// file codes at least the DC of its first component's blocks. Arithmetic coding has no such
// floor.
std::uint64_t fewestScanBytes(const jpeg_decompress_struct& info) {
    if (info.arith_code)
        return 0;
    std::uint64_t bits = 0;
    for (int c = 0; c < (info.progressive_mode ? 1 : info.num_components); ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const std::uint64_t blocks = std::uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
        bits += info.progressive_mode ? blocks : 2 * blocks;
    }
    return bits / 8;
}

struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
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
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = fail;
    d.errors.base.emit_message = onMessage;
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
    const Orientation o = orientationOf(exifOrientation(d.info));
    const int w = int(d.info.image_width), h = int(d.info.image_height);
    d.width = o.rotate ? h : w;
    d.height = o.rotate ? w : h;
    checkPictureSize(d.width, d.height);
    if (d.info.src->bytes_in_buffer < fewestScanBytes(d.info))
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

[[noreturn]] void throwLibjpegError(const Decoder& d) {
    // Sides beyond libjpeg's 65500 pixels, or no memory for the coefficients: a picture too
    // large, not a damaged file.
    const int message = d.errors.base.msg_code;
    const FailureCode code = message == JERR_IMAGE_TOO_BIG || message == JERR_OUT_OF_MEMORY
                                 ? FailureCode::PictureTooLarge
                                 : FailureCode::Other;
    throw Failure(code, QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(d.errors.message)));
}

} // namespace

QImage decodeJpeg(const QByteArray& data) {
    Decoder d;
    if (!run(d, data))
        throwLibjpegError(d);
    return d.memory->take();
}

void decodeJpegInto(const QByteArray& data, const JpegTarget& target) {
    Decoder d;
    d.target = &target;
    if (!run(d, data))
        throwLibjpegError(d);
}

} // namespace kx
