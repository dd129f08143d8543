#include "batch/WebpWriter.h"

#include <memory>

#include <webp/encode.h>
#include <webp/mux.h>

#include "files/Failure.h"

namespace kx::batch {
namespace {

Failure webpFailure(const char* why) {
    return Failure(QStringLiteral("cannot write WEBP: %1").arg(QLatin1String(why)));
}

// The picture's bytes with an ICCP chunk: libwebpmux turns the simple format into the extended
// one that can hold it.
QByteArray withProfile(const WebPMemoryWriter& encoded, const QByteArray& iccProfile) {
    const WebPData image{encoded.mem, encoded.size};
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 0),
                                                                 WebPMuxDelete);
    const WebPData profile{reinterpret_cast<const uint8_t*>(iccProfile.constData()),
                           std::size_t(iccProfile.size())};
    WebPData assembled{};
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &profile, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw webpFailure("cannot add the colour profile");
    QByteArray bytes(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return bytes;
}

} // namespace

QByteArray encodeWebp(const PixelView& v, int quality, int compression,
                      const QByteArray& iccProfile) {
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw webpFailure("library version mismatch");
    if (quality >= 100) {
        WebPConfigLosslessPreset(&config, compression);
    } else {
        config.quality = float(quality);
        config.method = (compression * 6 + 4) / 9;
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw webpFailure("library version mismatch");
    picture.use_argb = config.lossless;
    picture.width = v.imageWidth;
    picture.height = v.imageHeight;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // From the top row up: a negative stride reads the bottom-up rows top-down.
    const bool ok = WebPPictureImportBGR(&picture, v.row(v.imageHeight - 1), -int(v.rowStride)) &&
                    WebPEncode(&config, &picture);
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    struct Freed {
        WebPMemoryWriter& w;
        ~Freed() { WebPMemoryWriterClear(&w); }
    } freed{writer};
    if (!ok && error == VP8_ENC_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (!ok)
        throw webpFailure("the encoder failed");
    if (!iccProfile.isEmpty())
        return withProfile(writer, iccProfile);
    return QByteArray(reinterpret_cast<const char*>(writer.mem), qsizetype(writer.size));
}

} // namespace kx::batch
