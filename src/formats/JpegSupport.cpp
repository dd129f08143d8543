#include "formats/JpegSupport.h"

#include <cstring>

// jpeglib.h first: jerror.h uses its types.
#include <jerror.h>

#include "files/Failure.h"
#include "formats/ByteReader.h"

namespace kx::jpeg {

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
        info->err->error_exit(info);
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

[[noreturn]] void throwFailure(const JpegErrors& errors) {
    // Sides beyond libjpeg's 65500 pixels, or no memory for the coefficients: a picture too
    // large, not a damaged file.
    const int message = errors.manager.msg_code;
    const FailureCode code = message == JERR_IMAGE_TOO_BIG || message == JERR_OUT_OF_MEMORY
                                 ? FailureCode::PictureTooLarge
                                 : FailureCode::Other;
    throw Failure(code, QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(errors.message)));
}

} // namespace kx::jpeg
