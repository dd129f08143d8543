// WMF records that draw lines, shapes and regions.
#include <vector>

#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

QPolygonF points(ByteReader& r, std::size_t n) {
    return readPoints(r, n, 2, Dialect::Wmf);
}

// All the point counts stand before the first point. Counts of 4 and 3 are followed by 7 points,
// 28 bytes, which the second loop shares out in order.
void polyPolygon(ByteReader& r, GdiPlayer& p) {
    const std::size_t polys = r.u16();
    // Checked before the vector is sized, so the count cannot ask for more entries than the record
    // holds.
    if (!r.has(2 * polys))
        throw malformed(Dialect::Wmf, QStringLiteral("polygon count beyond the record"));
    std::vector<std::size_t> counts(polys);
    for (auto& c : counts)
        c = r.u16();
    std::vector<QPolygonF> all;
    all.reserve(polys);
    for (std::size_t c : counts)
        all.push_back(points(r, c));
    p.polyPolygon(all);
}

GdiPlayer::ArcKind arcKind(std::uint16_t function) {
    switch (function) {
    case META_ARC:
        return GdiPlayer::ArcKind::Arc;
    case META_PIE:
        return GdiPlayer::ArcKind::Pie;
    default:
        return GdiPlayer::ArcKind::Chord;
    }
}

// Gives null when the slot holds another kind of object, so callers test the pointer before
// drawing.
const Brush* brushAt(GdiPlayer& player, std::uint32_t index) {
    return std::get_if<Brush>(player.object(index));
}

// META_FILLREGION, META_FRAMEREGION, META_INVERTREGION and META_PAINTREGION.
void region(const WmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    // The region index comes first in all four records. A missing region or brush makes the record
    // draw nothing but does not fail the file.
    const Region* g = wmfRegionAt(p, r.u16());
    if (record.function == META_INVERTREGION || record.function == META_PAINTREGION) {
        if (g && record.function == META_INVERTREGION)
            p.invertRegion(g->area);
        else if (g)
            p.fillRegion(g->area, p.state().brush);
        // Inverting and painting store no brush index, so reading has to end here: painting uses
        // the selected brush and inverting needs none.
        return;
    }
    const Brush* b = brushAt(p, r.u16());
    if (record.function == META_FILLREGION) {
        if (g && b)
            p.fillRegion(g->area, *b);
        return;
    }
    // The frame's size is read before the objects are tested, so a record that is too short is
    // noticed even when its region is missing.
    const double h = r.s16(), w = r.s16();
    if (g && b)
        p.frameRegion(g->area, *b, QSizeF(w, h));
}

} // namespace

// The player is called once per record, with coordinates still in logical units. Reads are kept in
// the order of the record's fields, which often runs opposite to the order of the player's
// arguments.
void playWmfDrawing(const WmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    switch (record.function) {
    case META_LINETO:
        p.lineTo(wmfPointYX(r));
        break;
    case META_POLYLINE:
        p.polyline(points(r, r.u16()));
        break;
    case META_POLYGON:
        p.polygon(points(r, r.u16()));
        break;
    case META_POLYPOLYGON:
        polyPolygon(r, p);
        break;
    case META_RECTANGLE:
        p.rectangle(wmfRectBRTL(r));
        break;
    case META_ROUNDRECT: {
        // The corner size is stored ahead of the rectangle, so it has to be read first although it
        // is passed last.
        const double h = r.s16(), w = r.s16();
        p.roundRect(wmfRectBRTL(r), QSizeF(w, h));
        break;
    }
    case META_ELLIPSE:
        p.ellipse(wmfRectBRTL(r));
        break;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        // The record stores the end point, then the start point, then the box. Swapping the two
        // reads would draw the complementary part of the ellipse.
        const QPointF end = wmfPointYX(r), start = wmfPointYX(r);
        const QRectF box = wmfRectBRTL(r);
        p.arc(box, start, end, arcKind(record.function));
        break;
    }
    case META_SETPIXEL: {
        // The colour precedes the point in the record; reading it inside the call would leave the
        // order of the two reads open.
        const QColor c = colorRef(r, p);
        p.setPixel(wmfPointYX(r), c);
        break;
    }
    case META_FILLREGION:
    case META_FRAMEREGION:
    case META_INVERTREGION:
    case META_PAINTREGION:
        region(record, r, play);
        break;
    }
}

} // namespace kx::metafile
