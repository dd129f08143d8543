/*
 * Reads the fields EMF and WMF records have in common and prepares their bitmaps for the player.
 * The readers take a ByteReader by reference and leave it after the bytes they used, so calls must
 * follow the record's layout. For a bitmap, withPaletteColours comes before decoding, dibSource
 * and blitDib after it.
 */
#include "formats/metafile/RecordFields.h"

#include <algorithm>

#include "formats/metafile/DeviceContext.h"

namespace kx::metafile {

Failure malformed(Dialect dialect, const QString& why) {
    return Failure((dialect == Dialect::Emf ? QStringLiteral("EMF: ") : QStringLiteral("WMF: ")) +
                   why);
}

QPolygonF readPoints(ByteReader& r, std::size_t n, int coordinateBytes, Dialect dialect) {
    // Checked before reserve, so a false count cannot ask for a huge allocation: 3 points need 12
    // bytes at width 2, 24 at width 4.
    if (!r.has(n * 2 * std::size_t(coordinateBytes)))
        throw malformed(dialect, QStringLiteral("point count beyond the record"));
    QPolygonF p;
    p.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x = coordinateBytes == 4 ? r.s32() : r.s16();
        const double y = coordinateBytes == 4 ? r.s32() : r.s16();
        p.append(QPointF(x, y));
    }
    return p;
}

Palette readPaletteEntries(ByteReader& r, std::size_t n, Dialect dialect) {
    if (!r.has(4 * n))
        throw malformed(dialect, QStringLiteral("palette beyond the record"));
    Palette palette;
    palette.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Separate declarators fix the order of the reads; as arguments of one call they could run
        // in any order.
        const int red = r.u8(), green = r.u8(), blue = r.u8();
        r.skip(1);
        palette.entries.emplace_back(red, green, blue);
    }
    return palette;
}

void readFontFlags(ByteReader& r, Font& font) {
    font.italic = r.u8();
    font.underline = r.u8();
    font.strikeOut = r.u8();
    font.charset = r.u8();
    r.skip(4);
}

Brush logBrush(int style, QColor color, int hatch) {
    return Brush{style > kBsHatched ? kBsSolid : style, color, hatch, {}};
}

QByteArray withPaletteColours(const QByteArray& info, const GdiPlayer& player) {
    ByteReader r(info.constData(), std::size_t(info.size()));
    const std::uint32_t headerSize = r.u32();
    const bool core = headerSize == 12;
    // The bit count's offset: a 12-byte header has 16-bit width and height, the longer ones
    // 32-bit.
    r.seek(core ? 10 : 14);
    const int bits = r.u16();
    if (!r.ok() || headerSize < 12 || headerSize > info.size() || bits > 8)
        return info;
    // A short table gives fewer colours: 20 bytes after a 4-bit header make 10 entries, not 16.
    const std::size_t entries =
        std::min((std::size_t(info.size()) - headerSize) / 2, std::size_t(1) << bits);
    QByteArray out = info.left(qsizetype(headerSize));
    r.seek(headerSize);
    for (std::size_t i = 0; i < entries; ++i) {
        // The high byte marks the COLORREF as a palette index.
        const QColor c = player.color(0x01000000u | r.u16());
        out.append(char(c.blue()));
        out.append(char(c.green()));
        out.append(char(c.red()));
        if (!core)
            out.append('\0');
    }
    return out;
}

QRectF dibSource(const QImage& image, bool topDown, double x, double y, double w, double h) {
    if (topDown)
        return QRectF(x, y, w, h);
    // Bottom-up rows count from the lower edge: height 100, y 10, h 30 start at row 60.
    return QRectF(x, image.height() - y - h, w, h);
}

void blitDib(GdiPlayer& player, QRectF destination, const QImage& image, QRectF source,
             std::uint32_t rop) {
    if (image.isNull())
        player.stretchBlt(destination, QImage(), {}, DSTCOPY);
    else
        player.stretchBlt(destination, image, source, rop);
}

void noteRop2(PlayStats& stats, int rop2) {
    // XOR is noted where it fills (GdiPlayer::filledInXor).
    stats.rasterOps |= rop2 != R2_COPYPEN && rop2 != R2_XORPEN;
}

// Compares operations, not raw codes; once set, the flag stays set.
void noteRop3(PlayStats& stats, std::uint32_t rop, std::uint32_t plain) {
    stats.rasterOps |= rop3Operation(rop) != rop3Operation(plain);
}

} // namespace kx::metafile
