/*
 * Decodes a JPEG with libjpeg straight into picture memory, laid out as padded BGR rows, and wraps
 * that in a QImage without copying. A null QImage is returned for data this path does not take: an
 * orientation to apply, CMYK or YCCK colours, a picture beyond the limit, no memory, or a libjpeg
 * error. onError leads those errors back to the setjmp in decode.
 */
#include "io/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include <QBuffer>
#include <QImageReader>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"

namespace kx {
namespace {

struct ErrorManager {
    // base has to stay first: info->err points to it, and onError casts that pointer back to the
    // whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {} // warnings on recoverable damage: decoded as Qt's reader does

bool hasOrientationToApply(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.transformation() != QImageIOHandler::TransformationNone;
}

// Everything between setjmp and a possible longjmp is plain C data: no destructor is skipped.
bool decode(const QByteArray& data, jpeg_decompress_struct& info, ErrorManager& errors,
            uchar*& pixels, std::size_t& rowBytes) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.output_message = onMessage;
    // Control comes back here with a non-zero value when onError jumps. pixels refers to the
    // caller's variable, so an address stored after setjmp can still be read here and its memory
    // released.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (pixels != nullptr)
            freePictureMemory(pixels);
        pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Beyond the surface's limit, or memory that cannot be had: Qt's reader gives the verdict.
    if (paddedRowBytes(info.image_width) * info.image_height > kMaxPixelBytes) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGR;
    rowBytes = std::size_t(paddedRowBytes(info.image_width));
    try {
        pixels = static_cast<uchar*>(allocatePictureMemory(rowBytes * info.image_height));
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + rowBytes * info.output_scanline;
        // The padding holds no pixels, so it is zeroed to give the whole row defined content.
        std::memset(row + std::size_t(info.output_width) * 3, 0,
                    rowBytes - std::size_t(info.output_width) * 3);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage decodeJpegToSurfaceLayout(const QByteArray& data) {
    if (hasOrientationToApply(data))
        return QImage();
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    uchar* pixels = nullptr;
    std::size_t rowBytes = 0;
    if (!decode(data, info, errors, pixels, rowBytes))
        return QImage();
    // The image now owns pixels and frees them through the callback when its last copy goes. The
    // output sizes stay readable in info after jpeg_destroy_decompress.
    return QImage(
        pixels, int(info.output_width), int(info.output_height), qsizetype(rowBytes),
        QImage::Format_BGR888, [](void* p) { freePictureMemory(p); }, pixels);
}

} // namespace kx
