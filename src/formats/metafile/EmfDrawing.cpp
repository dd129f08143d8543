// EMF records that draw lines, shapes, regions and gradients, and the path bracket.
#include <cmath>
#include <vector>

#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

// The 32-bit poly records are numbered below EMR_POLYBEZIER16 and their 16-bit twins from it on,
// so EMR_POLYGON (3) is wide and EMR_POLYGON16 (86) is not.
bool wide(std::uint32_t type) {
    return type < EMR_POLYBEZIER16;
}

void poly(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16); // bounds
    // The count stands right before the points, and the third argument is the size of one
    // coordinate: 4 bytes in the wide records, 2 in the others.
    const QPolygonF points = readPoints(r, r.u32(), wide(record.type) ? 4 : 2, Dialect::Emf);
    switch (record.type) {
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16:
        p.polyBezier(points);
        break;
    case EMR_POLYGON:
    case EMR_POLYGON16:
        p.polygon(points);
        break;
    case EMR_POLYLINE:
    case EMR_POLYLINE16:
        p.polyline(points);
        break;
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16:
        p.polyBezierTo(points);
        break;
    // By playEmfDrawing's dispatch this is EMR_POLYLINETO or EMR_POLYLINETO16; a new type routed
    // here without its own case would be drawn as one.
    default:
        p.polylineTo(points);
        break;
    }
}

void polyPoly(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16);
    const std::uint32_t polys = r.u32(), total = r.u32();
    // Has to come before the vector is sized: a count of 0xFFFFFFFF would otherwise ask for some
    // 16 GB.
    if (!r.has(std::size_t(polys) * 4))
        throw malformed(Dialect::Emf, QStringLiteral("polygon count beyond the record"));
    std::vector<std::uint32_t> counts(polys);
    // Summed in 64 bits so that large counts cannot wrap round to the total: two counts of
    // 0x80000000 would add up to 0 in 32.
    std::uint64_t sum = 0;
    for (auto& c : counts)
        sum += c = r.u32();
    if (sum != total)
        throw malformed(Dialect::Emf, QStringLiteral("polygon counts do not add up"));
    std::vector<QPolygonF> all;
    all.reserve(polys);
    // The points of the polygons follow one another without separators, so each call must take up
    // exactly where the last one stopped.
    for (std::uint32_t c : counts)
        all.push_back(readPoints(r, c, wide(record.type) ? 4 : 2, Dialect::Emf));
    if (record.type == EMR_POLYPOLYLINE || record.type == EMR_POLYPOLYLINE16)
        p.polyPolyline(all);
    else
        p.polyPolygon(all);
}

// The record holds n points and then n type bytes, one for each point, so the types can be found
// only once the points are read.
void polyDraw(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16);
    const std::uint32_t n = r.u32();
    const QPolygonF points = readPoints(r, n, record.type == EMR_POLYDRAW ? 4 : 2, Dialect::Emf);
    if (!r.has(n))
        throw malformed(Dialect::Emf, QStringLiteral("point types beyond the record"));
    // Copies straight from the reader's memory, which is why the check above must come first. The
    // copy does not move the reader; the skip after it does.
    std::vector<std::uint8_t> types(r.here(), r.here() + n);
    r.skip(n);
    p.polyDraw(points, types);
}

GdiPlayer::ArcKind arcKind(std::uint32_t type) {
    switch (type) {
    case EMR_ARC:
        return GdiPlayer::ArcKind::Arc;
    case EMR_CHORD:
        return GdiPlayer::ArcKind::Chord;
    case EMR_PIE:
        return GdiPlayer::ArcKind::Pie;
    default:
        return GdiPlayer::ArcKind::ArcTo;
    }
}

void angleArc(ByteReader& r, GdiPlayer& p) {
    const QPointF c = emfPoint(r);
    const double radius = r.u32();
    const double start = r.f32(), sweep = r.f32();
    // Any bit pattern can arrive as a float, NaN and infinity included. The radius needs no such
    // test, being read as an integer.
    if (!std::isfinite(start) || !std::isfinite(sweep))
        throw malformed(Dialect::Emf, QStringLiteral("arc angle not finite"));
    p.angleArc(c, radius, start, sweep);
}

// EMR_FILLRGN, EMR_FRAMERGN, EMR_INVERTRGN and EMR_PAINTRGN.
void region(const EmfRecord& record, ByteReader& r, Playback& play) {
    // The fields after the bounds depend on the type: the region's size in each, then a brush
    // index for fill and frame, then a frame size for frame alone. The region data comes last, so
    // these must be read first, in this order.
    r.skip(16);
    const std::uint32_t cb = r.u32();
    std::uint32_t brushIndex = 0;
    QSizeF frame;
    if (record.type == EMR_FILLRGN || record.type == EMR_FRAMERGN)
        brushIndex = r.u32();
    if (record.type == EMR_FRAMERGN)
        frame = emfSize(r);
    const QPainterPath area = emfRegion(r.sub(cb));
    GdiPlayer& p = play.player;
    if (record.type == EMR_INVERTRGN) {
        // drawEmbeddedEmf plays a file once without a painter to collect these stats and sets up
        // the drawing player by this flag, so it must be set in that first pass too.
        play.stats.rasterOps = true;
        p.invertRegion(area);
    } else if (record.type == EMR_PAINTRGN) {
        // This record names no brush; the one selected at the time paints the region.
        p.fillRegion(area, p.state().brush);
    } else if (const GdiObject o = p.objectOrStock(brushIndex);
               const Brush* brush = std::get_if<Brush>(&o)) {
        // Reached only if the index named a brush; any other object draws nothing. The object is
        // declared in the condition, which keeps it alive while brush points into it.
        if (record.type == EMR_FILLRGN)
            p.fillRegion(area, *brush);
        else
            p.frameRegion(area, *brush, frame);
    }
}

// Reads a table of coloured vertices, then shapes that are lists of indices into it: three for a
// triangle, two opposite corners for a rectangle.
void gradientFill(ByteReader& r, GdiPlayer& p) {
    r.skip(16);
    const std::uint32_t vertices = r.u32(), shapes = r.u32(), mode = r.u32();
    if (!r.has(std::size_t(vertices) * 16))
        throw malformed(Dialect::Emf, QStringLiteral("gradient beyond the record"));
    struct Vertex {
        QPointF at;
        QColor color;
    };
    std::vector<Vertex> v(vertices);
    for (auto& vertex : v) {
        vertex.at = emfPoint(r);
        // Channels are 16 bits wide and the high byte is kept: 0xFF00 gives 255 and 0x8000 gives
        // 128. The fourth channel, alpha, is skipped, so the colours are opaque.
        const int red = r.u16() >> 8, green = r.u16() >> 8, blue = r.u16() >> 8;
        r.skip(2);
        vertex.color = QColor(red, green, blue);
    }
    constexpr std::uint32_t kTriangle = 2, kRectV = 1;
    // A mode other than kTriangle is read as rectangles, and one other than kRectV runs them
    // horizontally.
    const std::size_t perShape = mode == kTriangle ? 3 : 2;
    if (!r.has(std::size_t(shapes) * perShape * 4))
        throw malformed(Dialect::Emf, QStringLiteral("gradient shapes beyond the record"));
    for (std::uint32_t s = 0; s < shapes; ++s) {
        std::uint32_t k[3] = {0, 0, 0};
        for (std::size_t i = 0; i < perShape; ++i) {
            k[i] = r.u32();
            // Must precede the lookups in v below. With an empty vertex table the first index of a
            // shape already fails here.
            if (k[i] >= vertices)
                throw malformed(Dialect::Emf, QStringLiteral("gradient vertex outside the list"));
        }
        if (mode == kTriangle) {
            const QColor a = v[k[0]].color, b = v[k[1]].color, c = v[k[2]].color;
            // A triangle gets one flat colour, the mean of its corners: reds of 255, 0 and 0 give
            // 85.
            p.gradientTriangle(QPolygonF{v[k[0]].at, v[k[1]].at, v[k[2]].at},
                               QColor((a.red() + b.red() + c.red()) / 3,
                                      (a.green() + b.green() + c.green()) / 3,
                                      (a.blue() + b.blue() + c.blue()) / 3));
        } else {
            p.gradientRect(QRectF(v[k[0]].at, v[k[1]].at), v[k[0]].color, v[k[1]].color,
                           mode == kRectV);
        }
    }
    r.skip(r.remaining());
}

} // namespace

void playEmfDrawing(const EmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    switch (record.type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
        poly(record, r, p);
        break;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
        polyPoly(record, r, p);
        break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16:
        polyDraw(record, r, p);
        break;
    case EMR_LINETO:
        p.lineTo(emfPoint(r));
        break;
    case EMR_SETPIXELV: {
        // Read into a local first because the order in which call arguments are evaluated is
        // unspecified, and both reads move the same reader. The round rectangle and the arcs below
        // do likewise.
        const QPointF at = emfPoint(r);
        p.setPixel(at, colorRef(r, p));
        break;
    }
    case EMR_ANGLEARC:
        angleArc(r, p);
        break;
    case EMR_ELLIPSE:
        p.ellipse(emfRect(r));
        break;
    case EMR_RECTANGLE:
        p.rectangle(emfRect(r));
        break;
    case EMR_ROUNDRECT: {
        const QRectF box = emfRect(r);
        p.roundRect(box, emfSize(r));
        break;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
        const QRectF box = emfRect(r);
        const QPointF start = emfPoint(r), end = emfPoint(r);
        p.arc(box, start, end, arcKind(record.type));
        break;
    }
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_INVERTRGN:
    case EMR_PAINTRGN:
        region(record, r, play);
        break;
    case EMR_GRADIENTFILL:
        gradientFill(r, p);
        break;
    }
}

// Only the three painting records carry bounds to step over. The path itself is held by the
// player, built up by the drawing records between the begin and end records.
void playEmfPaths(const EmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    switch (record.type) {
    case EMR_BEGINPATH:
        p.beginPath();
        break;
    case EMR_ENDPATH:
        p.endPath();
        break;
    case EMR_CLOSEFIGURE:
        p.closeFigure();
        break;
    case EMR_FILLPATH:
        r.skip(16);
        p.fillPath();
        break;
    case EMR_STROKEANDFILLPATH:
        r.skip(16);
        p.strokeAndFillPath();
        break;
    case EMR_STROKEPATH:
        r.skip(16);
        p.strokePath();
        break;
    case EMR_FLATTENPATH:
        p.flattenPath();
        break;
    case EMR_WIDENPATH:
        p.widenPath();
        break;
    case EMR_ABORTPATH:
        p.abortPath();
        break;
    }
}

} // namespace kx::metafile
