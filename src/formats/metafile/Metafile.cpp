#include "formats/metafile/Metafile.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <QPainter>

#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "formats/PictureFormats.h"
#include "formats/metafile/CountingDevice.h"
#include "formats/metafile/EmfPlus.h"
#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/Readers.h"
#include "formats/metafile/Slack.h"

namespace kx {
namespace {

using metafile::GdiPlayer;

constexpr double kScreenDpi = 96;
constexpr double kMmPerInch = 25.4;
// A WMF without a placeable header names no unit: its logical units are taken as pixels, and a
// picture larger than this on its long side is scaled down to it.
constexpr double kPlainWmfMaxSide = 2000;

// One picture size, checked against the surface's limit before anything is drawn.
QSize outputSize(double width, double height) {
    const double w = std::round(std::abs(width)), h = std::round(std::abs(height));
    if (!std::isfinite(w) || !std::isfinite(h))
        throw Failure(QStringLiteral("metafile: size out of range"));
    checkPictureSize(std::int64_t(std::min(w, 1e12)), std::int64_t(std::min(h, 1e12)));
    if (w < 1 || h < 1)
        throw Failure(QStringLiteral("metafile: empty picture"));
    return QSize(int(w), int(h));
}

QImage played(QSize size, QImage::Format format, QColor background,
              const std::function<void(QPainter&)>& play) {
    QImage image(size, format);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    // 72 dots per inch: a font's point size is then its size in pixels.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    image.fill(background);
    QPainter painter(&image);
    play(painter);
    painter.end();
    return image;
}

QImage withAlpha(QImage image) {
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
}

// Without raster operations the records play once onto transparency, which their plain
// copies cover as they would cover any background.
QImage paintOnce(QSize size, const std::function<void(QPainter&)>& play) {
    QImage image = played(size, QImage::Format_ARGB32_Premultiplied, Qt::transparent, play);
    for (int y = 0; y < size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return withAlpha(image);
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

// Plays the records onto white and onto black. Where both agree the picture is opaque; where
// they differ the difference is how much of the background shows through. This keeps the
// device's raster operations (an XOR drawn twice cancels whatever lies beneath) and still
// gives transparent areas their alpha. The result is written over the black pass, so two
// pictures' worth of pixels are the most held at once.
QImage paintWithAlpha(QSize size, bool rasterOps, const std::function<void(QPainter&)>& play) {
    if (!rasterOps)
        return paintOnce(size, play);
    QImage white = played(size, QImage::Format_RGB32, Qt::white, play);
    QImage black = played(size, QImage::Format_RGB32, Qt::black, play);
    bool opaque = true;
    for (int y = 0; y < size.height(); ++y) {
        const auto* w = reinterpret_cast<const QRgb*>(white.constScanLine(y));
        auto* b = reinterpret_cast<QRgb*>(black.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int through = std::max({qRed(w[x]) - qRed(b[x]), qGreen(w[x]) - qGreen(b[x]),
                                          qBlue(w[x]) - qBlue(b[x]), 0});
            const int a = 255 - through;
            opaque &= a == 255;
            b[x] = qRgba(std::min(qRed(b[x]), a), std::min(qGreen(b[x]), a),
                         std::min(qBlue(b[x]), a), a);
        }
    }
    if (opaque)
        return white;
    white = QImage();
    black.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return withAlpha(black);
}

// The records played onto a device of the picture's size that keeps nothing: every charge to the
// drawing-work budget runs as in the painting pass, so a file beyond it is refused before its
// picture is even allocated.
template <class Play> auto countingWork(QSize size, Play play) {
    metafile::CountingDevice counting(size);
    QPainter painter(&counting);
    return play(painter);
}

// The bounds a WMF is played from and its size in pixels. `probe` has played the records with
// nothing drawn: a picture without a placeable header is as large as what they reach.
struct WmfFrame {
    QRectF bounds;
    double width = 0, height = 0;
};

WmfFrame wmfFrame(const metafile::WmfInfo& info, const GdiPlayer& probe) {
    QRectF bounds = info.bounds;
    double width = 0, height = 0;
    if (info.placeable) {
        width = bounds.width() * kScreenDpi / info.inch;
        height = bounds.height() * kScreenDpi / info.inch;
    } else {
        bounds = probe.dc().windowWasSet() ? probe.dc().windowRect() : probe.logicalBounds();
        width = bounds.width();
        height = bounds.height();
        const double longest = std::max(std::abs(width), std::abs(height));
        if (longest > kPlainWmfMaxSide) {
            width *= kPlainWmfMaxSide / longest;
            height *= kPlainWmfMaxSide / longest;
        }
    }
    return {bounds, width, height};
}

// The pixels the frame spans.
QSize emfSpan(const QRectF& frame) {
    return outputSize(frame.width() * kScreenDpi / 2540, frame.height() * kScreenDpi / 2540);
}

// The frame holds both its corners: the picture is a pixel wider and higher than the frame
// spans, as LibreOffice sizes it, and shows what a writer drew along its right and bottom edges.
QSize emfSize(const QRectF& frame) {
    const QSize span = emfSpan(frame);
    return outputSize(span.width() + 1.0, span.height() + 1.0);
}

// A frame more than this many times as wide or high as the bounds, and too large for a picture,
// is a writer's mistake: the bounds give the size instead.
constexpr double kImpossibleFrameFactor = 1000;

// The frame (0.01 mm) gives the size; without one, or with one it cannot mean, the bounds in
// device pixels.
QRectF emfFrame(const metafile::EmfInfo& info, QSizeF devicePerMm) {
    const QRectF b = info.bounds;
    const QRectF fromBounds(
        b.left() * 100 / devicePerMm.width(), b.top() * 100 / devicePerMm.height(),
        b.width() * 100 / devicePerMm.width(), b.height() * 100 / devicePerMm.height());
    QRectF frame = info.frame;
    if (frame.width() <= 0 || frame.height() <= 0)
        frame = fromBounds;
    else if (fromBounds.width() > 0 && fromBounds.height() > 0 &&
             (frame.width() > kImpossibleFrameFactor * fromBounds.width() ||
              frame.height() > kImpossibleFrameFactor * fromBounds.height())) {
        try {
            emfSpan(frame);
        } catch (const Failure& failure) {
            if (failure.code() != FailureCode::PictureTooLarge)
                throw;
            frame = fromBounds;
        }
    }
    if (frame.width() <= 0 || frame.height() <= 0)
        throw Failure(QStringLiteral("EMF: empty frame"));
    return frame;
}

QImage emfAtSize(const QByteArray& data, std::optional<QSize> wanted);

// `draw` applied to the EMF a WMF carries, which shows the picture as its writer drew it (its
// fills, paths and gradients whole); nothing where there is none or it cannot be drawn, the
// WMF's own records then drawing the picture.
template <class Draw>
auto fromEmbeddedEmf(const QByteArray& data, const metafile::WmfInfo& info, Draw draw)
    -> std::optional<decltype(draw(QByteArray()))> {
    const QByteArray emf = metafile::embeddedEmf(data, info);
    if (emf.isEmpty())
        return std::nullopt;
    std::optional<decltype(draw(QByteArray()))> drawn;
    metafile::ranWhole([&] { drawn = draw(emf); });
    return drawn;
}

} // namespace

QSize wmfPictureSize(const QByteArray& data) {
    const metafile::WmfInfo info = metafile::readWmfInfo(data);
    GdiPlayer probe(nullptr, QTransform(), std::max<std::size_t>(info.objects, 1),
                    QSizeF(metafile::kScreenPerMm, metafile::kScreenPerMm), false);
    if (!info.placeable)
        metafile::playWmf(data, info, probe);
    const WmfFrame wmf = wmfFrame(info, probe);
    return outputSize(wmf.width, wmf.height);
}

QSize emfPictureSize(const QByteArray& data) {
    const metafile::EmfInfo info = metafile::readEmfInfo(data);
    return emfSize(emfFrame(info, metafile::emfDevicePerMm(info)));
}

QImage renderWmf(const QByteArray& data) {
    const metafile::WmfInfo info = metafile::readWmfInfo(data);
    const std::size_t table = std::max<std::size_t>(info.objects, 1);
    const QSizeF screenPerMm(metafile::kScreenPerMm, metafile::kScreenPerMm);

    // First pass: every record checked, nothing drawn; the bounds for a picture without a
    // placeable header.
    GdiPlayer probe(nullptr, QTransform(), table, screenPerMm, false);
    const metafile::PlayStats stats = metafile::playWmf(data, info, probe);

    const WmfFrame wmf = wmfFrame(info, probe);
    const QRectF& bounds = wmf.bounds;
    const double width = wmf.width, height = wmf.height;
    const QSize size = outputSize(width, height);
    if (auto image = fromEmbeddedEmf(data, info,
                                     [&](const QByteArray& emf) { return emfAtSize(emf, size); }))
        return std::move(*image);
    const double pxPerMm = size.width() / (std::abs(width) / kScreenDpi * kMmPerInch);

    const auto play = [&](QPainter& painter) {
        GdiPlayer player(&painter, QTransform(), table, QSizeF(pxPerMm, pxPerMm), !stats.rasterOps);
        metafile::playWmfInto(data, info, player, bounds, QSizeF(size.width(), size.height()));
    };
    countingWork(size, play);
    return paintWithAlpha(size, stats.rasterOps, play);
}

namespace {

// An EMF drawn at the size its frame gives, or at `wanted` (a WMF's carried copy, drawn at the
// WMF's own size).
QImage emfAtSize(const QByteArray& data, std::optional<QSize> wanted) {
    const metafile::EmfInfo info = metafile::readEmfInfo(data);
    const std::size_t table = std::max<std::size_t>(info.objects, 1);
    const QSizeF devicePerMm = metafile::emfDevicePerMm(info);
    const QRectF frame = emfFrame(info, devicePerMm);

    QSize size, span;
    try {
        size = wanted ? *wanted : emfSize(frame);
        span = wanted ? *wanted : emfSpan(frame);
    } catch (const Failure&) {
        // A file whose records break is the format's failure, whatever size it claims.
        GdiPlayer probe(nullptr, QTransform(), table, devicePerMm, false);
        metafile::playEmf(data, probe);
        throw;
    }
    // Device pixels to 0.01 mm, less the frame's origin, to the picture's pixels.
    const double sx = 100 / devicePerMm.width() * span.width() / frame.width();
    const double sy = 100 / devicePerMm.height() * span.height() / frame.height();
    const QTransform deviceToOutput(sx, 0, 0, sy, -frame.left() * span.width() / frame.width(),
                                    -frame.top() * span.height() / frame.height());

    // One pass checks every record and counts the drawing work before the picture is painted.
    const metafile::PlayStats stats = countingWork(size, [&](QPainter& painter) {
        GdiPlayer probe(&painter, deviceToOutput, table, devicePerMm, false);
        return metafile::playEmf(data, probe);
    });
    // EMF+-only files are drawn from their EMF+ records (EmfPlus.h), which walks the records
    // again: an end record cut short is made whole for it.
    const QByteArray whole =
        stats.endCutShortAt ? metafile::slack::withWholeEmfEnd(data, stats.endCutShortAt) : data;
    if (metafile::isEmfPlusOnly(whole)) {
        metafile::playEmfPlus(whole, nullptr, deviceToOutput);
        return paintWithAlpha(size, false, [&](QPainter& painter) {
            metafile::playEmfPlus(whole, &painter, deviceToOutput);
        });
    }
    return paintWithAlpha(size, stats.rasterOps, [&](QPainter& painter) {
        GdiPlayer player(&painter, deviceToOutput, table, devicePerMm, !stats.rasterOps);
        metafile::playEmf(data, player);
    });
}

} // namespace

QImage renderEmf(const QByteArray& data) {
    return emfAtSize(data, std::nullopt);
}

} // namespace kx
