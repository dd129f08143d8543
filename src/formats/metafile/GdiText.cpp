// Text records as the device context sets them: font, alignment, background and spacing, for
// text given as characters and as glyph indices.
#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/MetafileSupport.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <fribidi.h>

namespace kx::metafile {
namespace {

// The Wingdings codes most pictures use (bullets, boxes, ticks, hands, arrows) and the Unicode
// signs of the same glyphs, for a machine without that face: its stand-in draws the sign
// instead of the letter of the same code.
constexpr std::pair<char16_t, char16_t> kWingdings[] = {
    {0x22, 0x2702}, {0x28, 0x260E}, {0x2A, 0x2709}, {0x41, 0x270C}, {0x4A, 0x263A}, {0x4C, 0x2639},
    {0x51, 0x2708}, {0x6C, 0x25CF}, {0x6D, 0x274D}, {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x71, 0x2751},
    {0x72, 0x2752}, {0x75, 0x25C6}, {0x76, 0x2756}, {0xA1, 0x25CB}, {0xA7, 0x25AA}, {0xD8, 0x27A2},
    {0xE8, 0x2794}, {0xFB, 0x2718}, {0xFC, 0x2714}, {0xFD, 0x2612}, {0xFE, 0x2611},
};

// A symbol font's text as this machine can show it: its private codes U+F020 to U+F0FF by
// their byte, as the byte records give them and the faces that stand in for it know them, and
// Wingdings, where that face is missing, by the signs of its glyphs.
QString symbolText(QString text, const QString& face) {
    for (QChar& c : text)
        if (c.unicode() >= 0xF020 && c.unicode() <= 0xF0FF)
            c = QChar(c.unicode() - 0xF000);
    static const bool haveWingdings = QFontDatabase::hasFamily(QStringLiteral("Wingdings"));
    if (haveWingdings || face.compare(QStringLiteral("Wingdings"), Qt::CaseInsensitive) != 0)
        return text;
    for (QChar& c : text) {
        const auto* it = std::lower_bound(
            std::begin(kWingdings), std::end(kWingdings), c.unicode(),
            [](const std::pair<char16_t, char16_t>& e, char16_t u) { return e.first < u; });
        if (it != std::end(kWingdings) && it->first == c.unicode())
            c = QChar(it->second);
    }
    return text;
}

// Where a glyph `offset` along from the run's `start` is drawn: where the run is upright and
// unscaled, the start on a whole pixel and the offset whole pixels from it, as glyphs are set
// on a pixel grid.
QPointF onPixel(const QPainter& painter, QPointF start, QPointF offset) {
    const QTransform t = painter.transform();
    if (t.type() > QTransform::TxTranslate)
        return start + offset;
    const QPointF device = t.map(start);
    return QPointF(std::round(device.x()) + std::round(offset.x()), device.y() + offset.y()) -
           QPointF(t.dx(), t.dy());
}

double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

// Where each unit of a run starts, in output pixels from the run's origin along its baseline,
// as the record's advances (logical units) place them; one entry more than advances, the end.
std::vector<QPointF> penOffsets(const std::vector<double>& advances,
                                const std::vector<double>& verticalAdvances, double sx) {
    std::vector<QPointF> at{QPointF(0, 0)};
    for (std::size_t k = 0; k < advances.size(); ++k) {
        QPointF next = at.back() + QPointF(advances[k] * sx, 0);
        if (k < verticalAdvances.size())
            next.ry() -= verticalAdvances[k] * sx;
        at.push_back(next);
    }
    return at;
}

// A character of a run as it shows: the UTF-16 units [first, first + units) of the text, one
// grapheme cluster (a base with its marks, a surrogate pair) drawn together as `text`, each
// code point its mirror image or joining form where the run's direction and script ask.
struct Shown {
    qsizetype first = 0, units = 1;
    QString text;
};

// The bidirectional algorithm over a run's code points: where each one shows, counted from the
// left, and what shows there (a bracket mirrored, Arabic in its joining form); the text's own
// order where the algorithm fails.
struct Bidi {
    std::vector<FriBidiChar> shown;        // in the order they show
    std::vector<FriBidiStrIndex> toVisual; // for each code point of the text
};

Bidi reorder(const std::vector<FriBidiChar>& chars, bool rightToLeft) {
    Bidi b{chars, std::vector<FriBidiStrIndex>(chars.size())};
    std::iota(b.toVisual.begin(), b.toVisual.end(), 0);
    const auto n = FriBidiStrIndex(chars.size());
    if (n <= 0 || std::size_t(n) != chars.size())
        return b;
    FriBidiParType base = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (fribidi_log2vis(chars.data(), n, &base, b.shown.data(), b.toVisual.data(), nullptr,
                        nullptr) == 0) {
        b.shown = chars;
        std::iota(b.toVisual.begin(), b.toVisual.end(), 0);
    }
    return b;
}

// The run's characters from left to right as the bidirectional algorithm orders them (of a
// left-to-right paragraph unless the record asks for right-to-left reading): the order GDI
// shows characters in before their advances, given in the text's order, place them.
std::vector<Shown> visualOrder(const QString& text, bool rightToLeft) {
    std::vector<FriBidiChar> chars;
    std::vector<qsizetype> unitOf; // where each code point starts
    for (qsizetype i = 0; i < text.size();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        unitOf.push_back(i);
        chars.push_back(pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode());
        i += pair ? 2 : 1;
    }
    const Bidi bidi = reorder(chars, rightToLeft);
    // Clusters in the text's order, each placed where the first of its code points shows.
    std::vector<std::pair<FriBidiStrIndex, Shown>> clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::size_t cp = 0;
    for (qsizetype start = 0, end = finder.toNextBoundary(); end > start;
         start = end, end = finder.toNextBoundary()) {
        Shown c{start, end - start, {}};
        FriBidiStrIndex place = std::numeric_limits<FriBidiStrIndex>::max();
        for (; cp < chars.size() && unitOf[cp] < end; ++cp) {
            const auto v = std::size_t(bidi.toVisual[cp]);
            const char32_t code = v < bidi.shown.size() ? bidi.shown[v] : chars[cp];
            c.text += QString::fromUcs4(&code, 1);
            place = std::min(place, bidi.toVisual[cp]);
        }
        clusters.emplace_back(place, c);
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Shown> shown;
    shown.reserve(clusters.size());
    for (auto& c : clusters)
        shown.push_back(std::move(c.second));
    return shown;
}

} // namespace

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
    font.setKerning(false);
    // The output image is set to 72 dots per inch, so a point is a pixel.
    double em = f.height < 0 ? -f.height * sy : 0;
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

void GdiPlayer::textOut(QPointF reference, const QString& given,
                        const std::vector<double>& advances,
                        const std::vector<double>& verticalAdvances, int options, QRectF rect) {
    const QString text =
        state().font.charset == kSymbolCharset ? symbolText(given, state().font.face) : given;
    // Glyph indices in a string of characters (the byte records) name glyphs we cannot tell
    // apart from characters; such text is left out.
    const bool glyphIndices = options & kEtoGlyphIndex;
    const bool rightToLeft = (options & kEtoRtlReading) || (state().textAlign & kTaRtlReading);
    const double extra = state().charExtra;
    auto natural = [&](const QFont& font, double sx) {
        if (glyphIndices)
            return 0.0;
        return QFontMetricsF(font, painter_ ? painter_->device() : nullptr)
                   .horizontalAdvance(text) +
               extra * sx * double(text.size());
    };
    auto draw = [&](const QFont& font, QPointF origin, double sx) {
        if (glyphIndices)
            return;
        if (advances.empty() && extra == 0) {
            painter_->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            painter_->drawText(onPixel(*painter_, origin, QPointF()), text);
            return;
        }
        // Each character on its own, in the order it shows (already mirrored where it reads
        // right to left), the advances (in the record's order) or the font's own placing it.
        painter_->setLayoutDirection(Qt::LeftToRight);
        const QFontMetricsF metrics(font, painter_->device());
        QPointF pen(0, 0);
        for (const Shown& c : visualOrder(text, rightToLeft)) {
            painter_->drawText(onPixel(*painter_, origin, pen), c.text);
            if (advances.empty()) {
                pen.rx() += metrics.horizontalAdvance(c.text) + extra * sx;
                continue;
            }
            for (qsizetype k = c.first; k < c.first + c.units; ++k) {
                if (std::size_t(k) < advances.size())
                    pen.rx() += advances[std::size_t(k)] * sx;
                if (std::size_t(k) < verticalAdvances.size())
                    pen.ry() -= verticalAdvances[std::size_t(k)] * sx;
            }
        }
    };
    placeText(reference, advances, options, rect, natural, draw);
}

void GdiPlayer::glyphOut(QPointF reference, const QString& indices,
                         const std::vector<double>& advances,
                         const std::vector<double>& verticalAdvances, int options, QRectF rect) {
    // An index is drawn as the character of the same code, in the record's order (the glyphs
    // were placed already), as LibreOffice shows them: the producer's font is seldom here, and
    // another font's glyph of that index is some other letter anyway. A C0 control shows
    // nothing; any other code without a glyph shows the font's box.
    const QString text =
        state().font.charset == kSymbolCharset ? symbolText(indices, state().font.face) : indices;
    auto shows = [&](qsizetype i) {
        return text[i].unicode() >= 0x20;
    };
    // Without advances, the codes that show, set by the font as a string of characters is but
    // kept in their order (a left-to-right override).
    QString shown(QChar(0x202D));
    for (qsizetype i = 0; i < text.size(); ++i)
        if (shows(i))
            shown += text[i];
    shown += QChar(0x202C);
    auto natural = [&](const QFont& font, double) {
        return QFontMetricsF(font, painter_ ? painter_->device() : nullptr)
            .horizontalAdvance(shown);
    };
    auto draw = [&](const QFont&, QPointF origin, double sx) {
        painter_->setLayoutDirection(Qt::LeftToRight);
        if (advances.empty()) {
            painter_->drawText(onPixel(*painter_, origin, QPointF()), shown);
            return;
        }
        const std::vector<QPointF> at = penOffsets(advances, verticalAdvances, sx);
        for (qsizetype i = 0; i < text.size() && std::size_t(i) < at.size(); ++i)
            if (shows(i))
                painter_->drawText(onPixel(*painter_, origin, at[std::size_t(i)]),
                                   QString(text[i]));
    };
    placeText(reference, advances, options, rect, natural, draw);
}

// A pass without a painter notes the run's cell, so that a picture of text alone has a size:
// as wide as its advances (`logicalWidth`, or the font's own where that is negative), as high as
// its font, above or below the reference point as the alignment puts it.
void GdiPlayer::noteTextCell(QPointF reference, double logicalWidth,
                             const TextWidth& naturalWidth) {
    double ascent = 0, descent = 0;
    const QFont font = qtFont(ascent, descent);
    const double width = logicalWidth >= 0 ? logicalWidth : naturalWidth(font, 1);
    const double height =
        std::abs(state().font.height) > 0 ? std::abs(state().font.height) : ascent + descent;
    const bool below = (state().textAlign & 24) == 0; // TA_TOP
    note(QRectF(reference.x(), below ? reference.y() : reference.y() - height, width, height));
}

void GdiPlayer::placeText(QPointF reference, const std::vector<double>& advances, int options,
                          QRectF rect, const TextWidth& naturalWidth, const TextDraw& draw) {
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
    if (!painter_ || sx == 0) {
        if (!painter_ && sx != 0)
            noteTextCell(reference, advances.empty() ? -1 : logicalWidth, naturalWidth);
        if (updateCp)
            state().position.rx() += logicalWidth;
        return;
    }
    if (state().rop2 == R2_NOP)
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
    double width = logicalWidth * sx;
    if (advances.empty()) {
        width = naturalWidth(font, sx);
        logicalWidth = width / sx;
    }
    const QPointF origin = t.map(reference);
    const QPointF xAxis = t.map(reference + QPointF(1, 0)) - origin;
    // Where the mapping mirrors the picture (y upwards), the escapement turns the other way on
    // the picture, as LibreOffice turns it: the charts that write such mappings turn their
    // axis labels a quarter clockwise to have them read upwards.
    const double escapement =
        t.determinant() < 0 ? -state().font.escapement : state().font.escapement;
    const double angle =
        -escapement / 10.0 + std::atan2(xAxis.y(), std::abs(xAxis.x())) * 180 / M_PI;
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
    draw(font, QPointF(x, y), sx);
    painter_->restore();
    clipDirty_ = true;
    if (updateCp)
        state().position.rx() += logicalWidth;
}

} // namespace kx::metafile
