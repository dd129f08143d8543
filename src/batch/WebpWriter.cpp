#include "batch/WebpWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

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

// libwebp's picture, freed however the encoding ends.
struct Picture {
    WebPPicture p;
    Picture(std::int32_t width, std::int32_t height, bool argb) {
        if (!WebPPictureInit(&p))
            throw webpFailure("library version mismatch");
        p.use_argb = argb;
        p.width = width;
        p.height = height;
    }
    ~Picture() { WebPPictureFree(&p); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

WebPConfig configFor(int quality, int compression) {
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw webpFailure("library version mismatch");
    // A second thread for the analysis (lossy) or the trial of a second setting (lossless):
    // the same bytes, sooner.
    config.thread_level = 1;
    if (quality >= 100) {
        WebPConfigLosslessPreset(&config, compression);
    } else {
        config.quality = float(quality);
        config.method = (compression * 6 + 4) / 9;
    }
    return config;
}

// Why libwebp refused `picture`: memory, or its own reason (a side beyond its limit, ...).
[[noreturn]] void refused(const WebPPicture& picture) {
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    throw webpFailure("the encoder failed");
}

// `picture`, its planes filled, encoded by `config`, its bytes given to `out` as libwebp writes
// them; with a profile, once whole, which libwebpmux needs.
void encodeFilled(const WebPConfig& config, WebPPicture& picture, const QByteArray& iccProfile,
                  const EncodedSink& out) {
    if (!iccProfile.isEmpty()) {
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        struct Freed {
            WebPMemoryWriter& w;
            ~Freed() { WebPMemoryWriterClear(&w); }
        } freed{writer};
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        if (!WebPEncode(&config, &picture))
            refused(picture);
        const QByteArray bytes = withProfile(writer, iccProfile);
        out(bytes.constData(), std::size_t(bytes.size()));
        return;
    }
    // A throw must not cross libwebp's frames: it is kept, and made again outside.
    struct Streaming {
        const EncodedSink& out;
        std::exception_ptr failure;
    } streaming{out, {}};
    picture.writer = [](const uint8_t* data, std::size_t size, const WebPPicture* p) -> int {
        auto* s = static_cast<Streaming*>(p->custom_ptr);
        try {
            s->out(data, size);
            return 1;
        } catch (...) {
            s->failure = std::current_exception();
            return 0;
        }
    };
    picture.custom_ptr = &streaming;
    if (WebPEncode(&config, &picture))
        return;
    if (streaming.failure)
        std::rethrow_exception(streaming.failure);
    refused(picture);
}

// Rows taken into the planes at once: an even number, since lossy chroma is made from pairs of
// rows, and a band's import then gives the whole picture's bytes.
constexpr std::int32_t kImportRows = 64;

// Copies `n` rows of `bytes` each from `from` to `to`.
void copyRows(const std::uint8_t* from, int fromStride, std::uint8_t* to, int toStride,
              std::int32_t n, std::size_t bytes) {
    for (std::int32_t i = 0; i < n; ++i)
        std::memcpy(to + std::ptrdiff_t(i) * toStride, from + std::ptrdiff_t(i) * fromStride,
                    bytes);
}

} // namespace

QByteArray encodeWebp(const PixelView& v, int quality, int compression,
                      const QByteArray& iccProfile) {
    const WebPConfig config = configFor(quality, compression);
    Picture picture(v.imageWidth, v.imageHeight, config.lossless);
    // From the top row up: a negative stride reads the bottom-up rows top-down.
    if (!WebPPictureImportBGR(&picture.p, v.row(v.imageHeight - 1), -int(v.rowStride)))
        refused(picture.p);
    QByteArray out;
    encodeFilled(config, picture.p, iccProfile, [&](const void* data, std::size_t bytes) {
        out.append(static_cast<const char*>(data), qsizetype(bytes));
    });
    return out;
}

void writeWebpRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
                   int compression, const QByteArray& iccProfile, const EncodedSink& out) {
    const WebPConfig config = configFor(quality, compression);
    Picture picture(width, height, config.lossless);
    if (!WebPPictureAlloc(&picture.p))
        refused(picture.p);
    const auto rowBytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> rows(rowBytes * std::size_t(std::min(kImportRows, height)));
    WebPPicture& whole = picture.p;
    for (std::int32_t top = 0; top < height; top += kImportRows) {
        const std::int32_t n = std::min(kImportRows, height - top);
        for (std::int32_t i = 0; i < n; ++i)
            std::memcpy(rows.data() + std::size_t(i) * rowBytes, row(top + i), rowBytes);
        Picture part(width, n, config.lossless);
        if (!WebPPictureImportBGR(&part.p, rows.data(), int(rowBytes)))
            refused(part.p);
        const WebPPicture& p = part.p;
        if (config.lossless) {
            copyRows(reinterpret_cast<const std::uint8_t*>(p.argb), p.argb_stride * 4,
                     reinterpret_cast<std::uint8_t*>(whole.argb +
                                                     std::ptrdiff_t(top) * whole.argb_stride),
                     whole.argb_stride * 4, n, std::size_t(width) * 4);
            continue;
        }
        copyRows(p.y, p.y_stride, whole.y + std::ptrdiff_t(top) * whole.y_stride, whole.y_stride, n,
                 std::size_t(width));
        const std::int32_t chromaRows = (n + 1) / 2;
        const auto chromaBytes = std::size_t((width + 1) / 2);
        const std::ptrdiff_t chromaAt = std::ptrdiff_t(top / 2) * whole.uv_stride;
        copyRows(p.u, p.uv_stride, whole.u + chromaAt, whole.uv_stride, chromaRows, chromaBytes);
        copyRows(p.v, p.uv_stride, whole.v + chromaAt, whole.uv_stride, chromaRows, chromaBytes);
    }
    encodeFilled(config, whole, iccProfile, out);
}

} // namespace kx::batch
