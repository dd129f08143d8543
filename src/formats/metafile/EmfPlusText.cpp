// The text records of the EMF+ player: strings laid out in a rectangle, and glyphs placed one by
// one.
#include <cmath>

#include <QGlyphRun>
#include <QRawFont>

#include "files/Failure.h"
#include "formats/metafile/EmfPlusPlayer.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile::emfplus {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("EMF+: ") + why);
}

// Bits of a string format's flags and of a driver string's options.
constexpr std::uint32_t kRightToLeft = 0x0001;
constexpr std::uint32_t kNoWrap = 0x1000;
constexpr std::uint32_t kCmapLookup = 0x0001;
constexpr std::uint32_t kRealizedAdvance = 0x0004;
constexpr std::uint32_t kNoFormat = 0xFFFFFFFF;

QString utf16(ByteReader& r, std::uint32_t length) {
    if (!r.has(std::size_t(length) * 2))
        throw bad(QStringLiteral("text beyond its record"));
    QString s(qsizetype(length), Qt::Uninitialized);
    for (std::uint32_t i = 0; i < length; ++i)
        s[qsizetype(i)] = QChar(r.u16());
    return s;
}

// Font sizes come in world units, or in a unit of the page; text is drawn in a coordinate system
// scaled so that its em is about 100 units, where QFont's sizes keep their precision.
struct TextSpace {
    double scale = 1;
    QFont font;
};

TextSpace textSpace(const Font& f, double emWorld) {
    TextSpace space;
    space.scale = emWorld > 0 ? 100 / emWorld : 1;
    space.font = QFont(f.family);
    space.font.setPointSizeF(100);
    space.font.setBold(f.bold);
    space.font.setItalic(f.italic);
    space.font.setUnderline(f.underline);
    space.font.setStrikeOut(f.strikeOut);
    return space;
}

int horizontal(std::uint32_t alignment, bool rightToLeft) {
    switch (alignment) {
    case 1:
        return Qt::AlignHCenter;
    case 2:
        return rightToLeft ? Qt::AlignLeft : Qt::AlignRight;
    default:
        return rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    }
}

int vertical(std::uint32_t alignment) {
    switch (alignment) {
    case 1:
        return Qt::AlignVCenter;
    case 2:
        return Qt::AlignBottom;
    default:
        return Qt::AlignTop;
    }
}

} // namespace

void Player::playText(const Record& record) {
    applyClip();
    if (record.type == RecordType::DrawString)
        drawString(record);
    else
        drawDriverString(record);
}

void Player::drawString(const Record& record) {
    ByteReader r = record.data;
    const Brush brush = brushOf(record.flags, r.u32());
    const std::uint32_t formatId = r.u32();
    const std::uint32_t length = r.u32();
    const QRectF layout = readRect(r, false);
    const QString text = utf16(r, length);
    spend(length);
    const Font* font = object<Font>(std::uint8_t(record.flags & 0xFF));
    if (!painter_ || !font || text.isEmpty())
        return;
    StringFormat format;
    if (formatId != kNoFormat && formatId < std::uint32_t(kObjectSlots))
        if (const StringFormat* f = object<StringFormat>(std::uint8_t(formatId)))
            format = *f;
    const double em = font->unit == Unit::World
                          ? font->emSize
                          : font->emSize * unitToPixels(font->unit, dpi_) / worldScale();
    const TextSpace space = textSpace(*font, em);
    const bool rtl = format.flags & kRightToLeft;
    int flags =
        horizontal(format.alignment, rtl) | vertical(format.lineAlignment) | Qt::TextDontClip;
    const bool box = layout.width() > 0 && layout.height() > 0;
    if (box && !(format.flags & kNoWrap))
        flags |= Qt::TextWordWrap;
    const QRectF scaled(layout.x() * space.scale, layout.y() * space.scale,
                        layout.width() * space.scale, layout.height() * space.scale);
    painter_->setTransform(QTransform::fromScale(1 / space.scale, 1 / space.scale) * full());
    painter_->setFont(space.font);
    painter_->setPen(QPen(brush.brush, 0));
    painter_->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    painter_->drawText(scaled, flags, text);
}

void Player::drawDriverString(const Record& record) {
    ByteReader r = record.data;
    const Brush brush = brushOf(record.flags, r.u32());
    const std::uint32_t options = r.u32();
    const std::uint32_t matrixPresent = r.u32();
    const std::uint32_t count = r.u32();
    if (!r.ok() || !r.has(std::size_t(count) * 10))
        throw bad(QStringLiteral("glyphs beyond their record"));
    std::vector<std::uint16_t> glyphs(count);
    for (auto& g : glyphs)
        g = r.u16();
    const QPolygonF positions = readPoints(r, count, false, false);
    QTransform glyphTransform;
    if (matrixPresent)
        glyphTransform = readMatrix(r);
    spend(count);
    const Font* font = object<Font>(std::uint8_t(record.flags & 0xFF));
    if (!painter_ || !font || count == 0)
        return;
    const double em = font->unit == Unit::World
                          ? font->emSize
                          : font->emSize * unitToPixels(font->unit, dpi_) / worldScale();
    TextSpace space = textSpace(*font, em);
    // Glyphs placed by the font's advances go by each glyph's own: no kerning between them.
    space.font.setKerning(false);
    painter_->setTransform(QTransform::fromScale(1 / space.scale, 1 / space.scale) *
                           glyphTransform * full());
    painter_->setFont(space.font);
    painter_->setPen(QPen(brush.brush, 0));
    auto at = [&](qsizetype i) {
        return positions[i] * space.scale;
    };
    if (options & kCmapLookup) {
        // The glyphs are characters: each at its own origin on the baseline, or all from the
        // first one's where the font's own advances place them.
        if (options & kRealizedAdvance) {
            QString text;
            for (std::uint16_t g : glyphs)
                text.append(QChar(g));
            painter_->drawText(at(0), text);
        } else {
            for (qsizetype i = 0; i < qsizetype(count); ++i)
                painter_->drawText(at(i), QString(QChar(glyphs[std::size_t(i)])));
        }
        return;
    }
    // Glyph indices of the writer's font, drawn from the font that stands in for it here as
    // drawText would draw it on the picture; an index past its glyphs draws nothing. With
    // realized advances the glyphs go on from the first origin by the font's own advances.
    const QRawFont raw = QRawFont::fromFont(QFont(space.font, painter_->device()));
    const std::uint32_t known = glyphCount(raw);
    QGlyphRun run;
    run.setRawFont(raw);
    QList<quint32> indexes;
    QList<QPointF> origins;
    QPointF pen = at(0);
    for (qsizetype i = 0; i < qsizetype(count); ++i) {
        const std::uint32_t g = glyphs[std::size_t(i)];
        if (g >= known)
            continue;
        indexes.append(g);
        if (!(options & kRealizedAdvance)) {
            origins.append(at(i));
            continue;
        }
        origins.append(pen);
        const QList<QPointF> advance = raw.advancesForGlyphIndexes(QList<quint32>{g});
        if (!advance.isEmpty())
            pen.rx() += advance.front().x();
    }
    run.setGlyphIndexes(indexes);
    run.setPositions(origins);
    painter_->drawGlyphRun(QPointF(0, 0), run);
}

} // namespace kx::metafile::emfplus
