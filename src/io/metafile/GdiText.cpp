// Text records as the device context sets them: font, alignment, background and spacing.
#include "io/metafile/GdiPlayer.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

namespace kx::metafile {
namespace {

// Measures a mapped unit vector, so the scale comes out right under rotation and is positive under
// mirroring.
double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

} // namespace

// Builds the font in output pixels, so the text is later drawn under a transform without scale.
// Ascent and descent come back in the same pixels.
QFont GdiPlayer::qtFont(double& ascent, double& descent) const {
    const Font& f = state().font;
    const QTransform t = fullTransform();
    const double sy = length(t.map(QPointF(0, 1)) - t.map(QPointF(0, 0)));
    const double sx = length(t.map(QPointF(1, 0)) - t.map(QPointF(0, 0)));
    QFont font(f.face.isEmpty() ? QStringLiteral("Sans Serif") : f.face);
    font.setWeight(QFont::Weight(std::clamp(f.weight == 0 ? 400 : f.weight, 100, 900)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    // Without kerning, the advances of single characters add up to the width measured for the
    // whole string, which textOut relies on when it spaces characters one by one.
    font.setKerning(false);
    // The output image is set to 72 dots per inch, so a point is a pixel.
    double em = f.height < 0 ? -f.height * sy : 0;
    // A negative height gives the em size directly, a positive one the cell height, ascent plus
    // descent. The cell is measured at size 100 and scaled: height 20 at scale 2 with a cell of
    // 125 gives 20 * 2 * 100 / 125 = 32.
    if (f.height > 0) {
        font.setPointSizeF(100);
        const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
        const double cell = m.ascent() + m.descent();
        em = cell > 0 ? f.height * sy * 100 / cell : f.height * sy;
    } else if (f.height == 0) {
        em = 13;
    }
    // Beyond a few thousand pixels a glyph is no longer text one reads, only a cost.
    em = std::clamp(em, 0.5, 4000.0);
    font.setPointSizeF(em);
    // The wanted average width becomes a percentage of the font's natural one, so the size must be
    // set first: 10 pixels wanted against an average of 8 gives a stretch of 125.
    if (f.width != 0) {
        const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
        const double average = m.averageCharWidth();
        if (average > 0)
            font.setStretch(
                std::clamp(int(std::lround(100 * std::abs(f.width) * sx / average)), 1, 4000));
    }
    const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
    ascent = m.ascent();
    descent = m.descent();
    return font;
}

// Sets one string: bounds first, then the opaque or clipping rectangle in logical units, then the
// glyphs in a rotated pixel frame whose origin is the mapped reference point. With TA_UPDATECP the
// current position replaces the reference and moves on by the text's logical width.
void GdiPlayer::textOut(QPointF reference, const QString& text, const std::vector<double>& advances,
                        const std::vector<double>& verticalAdvances, int options, QRectF rect) {
    const bool updateCp = state().textAlign & 1;
    if (updateCp)
        reference = state().position;
    note(QRectF(reference, QSizeF(0, 0)));
    if (options & kEtoOpaque)
        note(rect);
    const QTransform t = fullTransform();
    const double sx = length(t.map(QPointF(1, 0)) - t.map(QPointF(0, 0)));
    double logicalWidth = 0;
    for (double a : advances)
        logicalWidth += a;
    // A pass without a painter moves the position by the given advances alone, since no font is
    // measured. A zero scale leaves here too, because the width is divided by sx below.
    if (!painter_ || sx == 0) {
        if (updateCp)
            state().position.rx() += logicalWidth;
        return;
    }
    if (state().rop2 == kR2Nop)
        return;
    applyClip();
    painter_->save();
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (options & (kEtoOpaque | kEtoClipped)) {
        painter_->setTransform(t);
        if (options & kEtoOpaque) {
            painter_->setRenderHint(QPainter::Antialiasing, false);
            painter_->fillRect(rect.normalized(), state().bkColor);
        }
        if (options & kEtoClipped)
            painter_->setClipRect(rect.normalized(), Qt::IntersectClip);
    }
    double ascent = 0, descent = 0;
    const QFont font = qtFont(ascent, descent);
    const QFontMetricsF metrics(font, painter_->device());
    const bool glyphIndices = options & kEtoGlyphIndex;
    // width is in output pixels, logicalWidth in logical units. Advances 10 and 12 at sx 2 give 44
    // pixels; a measured 40 pixels gives 20 logical units.
    double width = 0;
    if (!advances.empty()) {
        width = logicalWidth * sx;
    } else if (!glyphIndices) {
        width = metrics.horizontalAdvance(text) + state().charExtra * sx * text.size();
        logicalWidth = width / sx;
    }
    const QPointF origin = t.map(reference);
    // The baseline follows the mapped x axis. The absolute value keeps a mirrored mapping from
    // turning the text upside down, and escapement is negated because it runs counter-clockwise:
    // 900 becomes -90 degrees.
    const QPointF xAxis = t.map(reference + QPointF(1, 0)) - origin;
    const double angle =
        -state().font.escapement / 10.0 + std::atan2(xAxis.y(), std::abs(xAxis.x())) * 180 / M_PI;
    QTransform place;
    place.translate(origin.x(), origin.y());
    place.rotate(angle);
    chargeArea(place.mapRect(QRectF(0, -ascent, width, ascent + descent)));
    painter_->setTransform(place);
    double x = 0;
    if ((state().textAlign & 6) == 6)
        x = -width / 2;
    else if ((state().textAlign & 6) == 2)
        x = -width;
    // drawText expects the baseline, so top alignment moves it down by the ascent, bottom
    // alignment up by the descent, and baseline alignment (24) leaves it at 0.
    double y = 0;
    if ((state().textAlign & 24) == 8)
        y = -descent;
    else if ((state().textAlign & 24) == 0)
        y = ascent;
    if (state().bkMode == kOpaque && !(options & kEtoOpaque)) {
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->fillRect(QRectF(x, y - ascent, width, ascent + descent), state().bkColor);
    }
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setRenderHint(QPainter::TextAntialiasing, true);
    painter_->setFont(font);
    painter_->setPen(state().textColor);
    // Glyph indices name glyphs of a font we may not have; such text is left out.
    if (!glyphIndices) {
        if (advances.empty()) {
            if (state().charExtra == 0) {
                painter_->drawText(QPointF(x, y), text);
            } else {
                for (QChar ch : text) {
                    painter_->drawText(QPointF(x, y), QString(ch));
                    x += metrics.horizontalAdvance(ch) + state().charExtra * sx;
                }
            }
        } else {
            double dy = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                // A surrogate pair is drawn as one character and takes the advances of both its
                // units. Where the advances run out, x stays put.
                qsizetype n = 1;
                if (text[i].isHighSurrogate() && i + 1 < text.size() &&
                    text[i + 1].isLowSurrogate())
                    n = 2;
                painter_->drawText(QPointF(x, y + dy), text.mid(i, n));
                for (qsizetype k = i; k < i + n && std::size_t(k) < advances.size(); ++k) {
                    x += advances[std::size_t(k)] * sx;
                    if (std::size_t(k) < verticalAdvances.size())
                        dy -= verticalAdvances[std::size_t(k)] * sx;
                }
                i += n - 1;
            }
        }
    }
    painter_->restore();
    clipDirty_ = true;
    if (updateCp)
        state().position.rx() += logicalWidth;
}

} // namespace kx::metafile
