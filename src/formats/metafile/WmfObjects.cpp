// WMF records that create, select and delete objects. Each new object takes the lowest free slot.
#include <algorithm>

#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

Pen createPen(ByteReader& r, const GdiPlayer& p) {
    Pen pen;
    pen.style = r.u16();
    pen.width = r.s16();
    // The width is stored as a point, and its y is not used.
    r.skip(2);
    pen.color = colorRef(r, p);
    return pen;
}

Brush createBrush(ByteReader& r, const GdiPlayer& p) {
    const int style = r.u16();
    const QColor color = colorRef(r, p);
    const int hatch = r.u16();
    return logBrush(style, color, hatch);
}

Font createFont(ByteReader& r) {
    Font font;
    font.height = r.s16();
    font.width = r.s16();
    font.escapement = r.s16();
    r.skip(2); // orientation
    font.weight = r.s16();
    readFontFlags(r, font);
    // The fixed fields must be there before the name is taken straight from the record's bytes.
    if (!r.ok())
        throw malformed(Dialect::Wmf, QStringLiteral("font record too short"));
    // The name may take up to 32 bytes but ends earlier at a zero byte or at the record's end;
    // without a zero byte, all the bytes taken are kept.
    QByteArray face(reinterpret_cast<const char*>(r.here()),
                    qsizetype(std::min<std::size_t>(32, r.remaining())));
    face.truncate(face.indexOf('\0') < 0 ? face.size() : face.indexOf('\0'));
    r.skip(std::size_t(face.size()));
    // The charset decides how the name's bytes are read, so readFontFlags has to run before this.
    font.face = decodeText(face, font.charset);
    return font;
}

Brush dibPatternBrush(ByteReader& r, const GdiPlayer& p) {
    r.skip(2); // style
    const int usage = r.u16();
    bool topDown = false;
    Brush brush;
    brush.style = kBsPattern;
    brush.color = Qt::black;
    // With an unknown usage the pattern is a null image, yet the brush is still returned and so
    // still takes its slot.
    brush.pattern = wmfPackedDib(r.sub(r.remaining()), topDown, usage, p);
    return brush;
}

// A region: scans of rectangles, logical units.
QPainterPath region(ByteReader& r) {
    r.skip(2 + 2 + 4 + 2); // next in chain, object type, object count, region size
    const int scans = r.s16();
    r.skip(2 + 8); // max scan, bounding rectangle
    QPainterPath area;
    for (int s = 0; s < scans; ++s) {
        // The count is of 16-bit values, not of rectangles: 4 means two left and right pairs that
        // share this scan's top and bottom.
        const int count = r.u16();
        const double top = r.s16(), bottom = r.s16();
        // Covers the values and the count repeated after them, so a count of 4 needs 10 bytes.
        // This also ends the loop early when the scan count is larger than the record.
        if (!r.has(std::size_t(count) * 2 + 2))
            throw malformed(Dialect::Wmf, QStringLiteral("region scan beyond the record"));
        for (int i = 0; i + 1 < count; i += 2) {
            const double left = r.s16(), right = r.s16();
            area.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)).normalized());
        }
        // The loop takes whole pairs, so an odd last value is passed over to reach the repeated
        // count.
        if (count % 2)
            r.skip(2);
        r.skip(2);
    }
    // With the path's default odd-even rule, areas where rectangles overlap would become holes.
    area.setFillRule(Qt::WindingFill);
    return area;
}

} // namespace

// Later records name objects only by slot number, so each create record has to add exactly one
// object, even if it cannot be reproduced. Dropping one would give its slot to the next object,
// and selections after it would pick the wrong one.
void playWmfObjects(const WmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    ObjectTable& table = p.objects();
    // Runs for selections and deletions as well, before any fields are read.
    p.chargeObjectRecord();
    switch (record.function) {
    case META_CREATEPENINDIRECT:
        table.create(createPen(r, p));
        break;
    case META_CREATEBRUSHINDIRECT:
        table.create(createBrush(r, p));
        break;
    case META_CREATEFONTINDIRECT:
        table.create(createFont(r));
        break;
    case META_CREATEPALETTE: {
        r.skip(2); // version
        const std::size_t n = r.u16();
        table.create(readPaletteEntries(r, n, Dialect::Wmf));
        break;
    }
    case META_DIBCREATEPATTERNBRUSH:
        table.create(dibPatternBrush(r, p));
        break;
    case META_CREATEPATTERNBRUSH:
        // An old device-dependent pattern: kept as a gray brush so the table stays in step.
        r.skip(r.remaining());
        table.create(Brush{kBsSolid, Qt::gray, 0, {}});
        break;
    case META_CREATEREGION:
        table.create(Region{region(r)});
        break;
    case META_SELECTOBJECT:
        p.selectObject(r.u16());
        break;
    case META_DELETEOBJECT:
        p.deleteObject(r.u16());
        break;
    case META_SELECTPALETTE:
        p.selectPalette(r.u16());
        break;
    case META_SETPALENTRIES:
    case META_ANIMATEPALETTE: {
        // Both change entries of the selected palette.
        const std::size_t start = r.u16(), n = r.u16();
        p.setPaletteEntries(p.state().palette, start, readPaletteEntries(r, n, Dialect::Wmf));
        break;
    }
    case META_RESIZEPALETTE:
        p.resizePalette(p.state().palette, r.u16());
        break;
    }
}

// Null when the slot holds another kind of object. The pointer leads into the object the player
// hands out, so use it before the table changes.
const Region* wmfRegionAt(GdiPlayer& player, std::uint32_t index) {
    return std::get_if<Region>(player.object(index));
}

} // namespace kx::metafile
