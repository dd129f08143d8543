// Bit-block transfers, blends and gradients.
#include "formats/metafile/GdiPlayer.h"

#include <QLinearGradient>

namespace kx::metafile {
namespace {

// The ternary raster operations of the blit records that our painter can express. `source`
// tells whether the operation reads the source picture; `pattern` whether it paints the brush.
struct BlitOp {
    // When `nothing` is set, stretchBlt returns before reading the other fields. `source` and
    // `pattern` are not set together; with neither, the mode alone decides the result from the
    // destination.
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    bool source = true;
    bool pattern = false;
    bool nothing = false;
};

BlitOp blitOp(std::uint32_t rop) {
    using C = QPainter::CompositionMode;
    switch (rop3Operation(rop)) {
    case rop3Operation(SRCCOPY):
        return {C::CompositionMode_SourceOver, true, false, false};
    case rop3Operation(SRCPAINT):
        return {C::RasterOp_SourceOrDestination, true, false, false};
    case rop3Operation(SRCAND):
        return {C::RasterOp_SourceAndDestination, true, false, false};
    case rop3Operation(SRCINVERT):
        return {C::RasterOp_SourceXorDestination, true, false, false};
    case rop3Operation(SRCERASE):
        return {C::RasterOp_SourceAndNotDestination, true, false, false};
    case rop3Operation(NOTSRCCOPY):
        return {C::RasterOp_NotSource, true, false, false};
    case rop3Operation(NOTSRCERASE):
        return {C::RasterOp_NotSourceAndNotDestination, true, false, false};
    case rop3Operation(MERGEPAINT):
        return {C::RasterOp_NotSourceOrDestination, true, false, false};
    case rop3Operation(PATCOPY):
        return {C::CompositionMode_SourceOver, false, true, false};
    case rop3Operation(PATINVERT):
        return {C::RasterOp_SourceXorDestination, false, true, false};
    case rop3Operation(DSTINVERT):
        return {C::RasterOp_NotDestination, false, false, false};
    case rop3Operation(BLACKNESS):
        return {C::RasterOp_ClearDestination, false, false, false};
    case rop3Operation(WHITENESS):
        return {C::RasterOp_SetDestination, false, false, false};
    case rop3Operation(DSTCOPY):
        return {C::CompositionMode_SourceOver, false, false, true};
    default: {
        // Anything else: copy the source if the operation reads one, else paint the pattern.
        const int r = rop3Operation(rop);
        // The operation is a truth table indexed by pattern (4), source (2) and destination (1).
        // Shifting by two lines up the results for source 1 with those for source 0, and 0x33
        // keeps the four pairs; the source matters if a pair differs. For 0xC0 that compares 0x30
        // with 0x00, so the source is copied; for 0xA0 it compares 0x20 with 0x20, so the brush is
        // painted.
        const bool readsSource = ((r >> 2) & 0x33) != (r & 0x33);
        return {C::CompositionMode_SourceOver, readsSource, !readsSource, false};
    }
    }
}

} // namespace

void GdiPlayer::stretchBlt(QRectF destination, const QImage& image, QRectF source,
                           std::uint32_t rop) {
    // Noted before the early return, so the destination counts even for an operation that paints
    // nothing or when there is no painter.
    note(destination);
    const BlitOp op = blitOp(rop);
    if (op.nothing || !painter_)
        return;
    chargeArea(fullTransform().mapRect(destination));
    applyClip();
    // Set after the clip, so the blit does not depend on a transform that clipping may leave on
    // the painter.
    painter_->setTransform(fullTransform());
    painter_->setCompositionMode(op.mode);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    // An operation that needs a source but got a null image falls through both branches below and
    // paints nothing.
    if (!op.source || image.isNull()) {
        const QRectF r = destination.normalized();
        if (op.pattern)
            painter_->fillRect(r, qtBrush(state().brush));
        else if (!op.source)
            painter_->fillRect(r, Qt::white); // the operation ignores the colour
        return;
    }
    // Both sides are divisors in the scale below.
    if (source.width() == 0 || source.height() == 0)
        return;
    // True as well for the fallback operations that read a source, since blitOp gives them the
    // same mode.
    const bool copy = op.mode == QPainter::CompositionMode_SourceOver;
    // Only the halftone stretching mode blends neighbouring pixels; the others keep or drop
    // whole ones.
    painter_->setRenderHint(
        QPainter::SmoothPixmapTransform,
        copy && state().stretchMode == kHalftone &&
            (destination.width() != source.width() || destination.height() != source.height()));
    // Source rectangle onto destination rectangle, mirrored where either has a negative side.
    const QTransform fit = QTransform::fromTranslate(-source.x(), -source.y()) *
                           QTransform::fromScale(destination.width() / source.width(),
                                                 destination.height() / source.height()) *
                           QTransform::fromTranslate(destination.x(), destination.y());
    painter_->setTransform(fit * fullTransform());
    // A plain copy keeps the image's alpha, which alphaBlend and transparentBlt rely on; the
    // raster operations combine opaque colours.
    const QImage picture = copy ? image : image.convertToFormat(QImage::Format_RGB32);
    // The image is drawn at its own source coordinates, because `fit` does the moving and
    // mirroring; normalising here only names the same pixels with positive sides.
    painter_->drawImage(source.normalized().topLeft(), picture, source.normalized());
}

void GdiPlayer::alphaBlend(QRectF destination, const QImage& image, QRectF source,
                           int constantAlpha, bool sourceAlpha) {
    note(destination);
    if (!painter_ || image.isNull() || source.width() == 0 || source.height() == 0)
        return;
    painter_->save();
    // 255 gives full opacity and 128 about 0.5; the painter multiplies this with the alpha of each
    // pixel.
    painter_->setOpacity(constantAlpha / 255.0);
    // Without source alpha the fourth byte must not count, so the conversion makes the pixels
    // opaque.
    const QImage picture = sourceAlpha ? image : image.convertToFormat(QImage::Format_RGB32);
    stretchBlt(destination, picture, source, SRCCOPY);
    painter_->restore();
    // The restore also takes back a clip set inside stretchBlt, so the next drawing has to apply
    // it again.
    clipDirty_ = true;
}

void GdiPlayer::transparentBlt(QRectF destination, const QImage& image, QRectF source, QColor key) {
    if (image.isNull()) {
        note(destination);
        return;
    }
    // The conversion gives the loop 32-bit pixels to compare, and the caller's image stays
    // unchanged. Keying comes before scaling, since blended pixels would no longer match the key
    // exactly.
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb k = key.rgb() & 0xFFFFFF;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        // Alpha is masked off on both sides, so 0x80FF00FF matches a key of FF00FF. A match
        // becomes fully transparent, and the source-over copy leaves the destination there as it
        // was.
        for (int x = 0; x < keyed.width(); ++x)
            if ((row[x] & 0xFFFFFF) == k)
                row[x] = 0;
    }
    stretchBlt(destination, keyed, source, SRCCOPY);
}

void GdiPlayer::gradientRect(QRectF r, QColor from, QColor to, bool vertical) {
    note(r);
    if (!prepare(R2_COPYPEN))
        return;
    // Built from the rectangle as given, before normalising, so a negative side reverses the
    // gradient: with x 100 and width -100, `from` sits at 100 and `to` at 0.
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    chargeArea(fullTransform().mapRect(r));
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->fillRect(r.normalized(), g);
}

void GdiPlayer::gradientTriangle(const QPolygonF& triangle, QColor mean) {
    note(triangle.boundingRect());
    if (!prepare(R2_COPYPEN))
        return;
    QPainterPath path;
    path.addPolygon(triangle);
    chargeFill(path, fullTransform());
    // The whole triangle gets the one colour the caller passes; nothing is interpolated between
    // its corners.
    painter_->fillPath(path, mean);
}

} // namespace kx::metafile
