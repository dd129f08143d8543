/*
 * Turns the bytes of one EMF+ object into Qt values that a player can draw with: brushes, pens,
 * paths, regions, images, fonts and string formats. readObject is the way in for a whole object;
 * it steps over the version and hands the reader to the function for the type. Objects nest, a pen
 * holding a brush, a texture brush an image and a region its paths. Fields must be read in stored
 * order, unused ones included, because each read moves the shared reader. Malformed data throws
 * Failure, while a picture that cannot be decoded comes back empty.
 */
#include "formats/metafile/EmfPlusObjects.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QLinearGradient>
#include <QRadialGradient>

#include "files/Failure.h"
#include "formats/FormatTable.h"
#include "formats/PictureFormats.h"
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/Readers.h"

namespace kx::metafile::emfplus {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("EMF+: ") + why);
}

// An overrun is noted by the reader rather than thrown, so a run of reads can be checked once at
// its end, before the values are relied on.
void need(const ByteReader& r, const char* what) {
    if (!r.ok())
        throw bad(QStringLiteral("%1 beyond its record").arg(QLatin1String(what)));
}

// Qt's geometry has no use for NaN or infinity, and a raw float can hold either, so coordinates
// and lengths pass through here as they are read.
double finite(double v) {
    if (!std::isfinite(v))
        throw bad(QStringLiteral("coordinate not finite"));
    return v;
}

// Bits of a gradient brush's data flags that announce optional fields.
namespace brushflag {
// Set when a path gradient's boundary is a sized path object; clear when it is a plain list of
// points.
constexpr std::uint32_t Path = 0x01;
constexpr std::uint32_t Transform = 0x02;
// Wins over BlendFactorsH if both are set; see linearGradient.
constexpr std::uint32_t PresetColors = 0x04;
constexpr std::uint32_t BlendFactorsH = 0x08;
} // namespace brushflag

// Bits of a pen's data flags, each announcing one optional field, in the order they follow.
namespace penflag {
constexpr std::uint32_t Transform = 0x0001;
constexpr std::uint32_t StartCap = 0x0002;
constexpr std::uint32_t EndCap = 0x0004;
constexpr std::uint32_t Join = 0x0008;
constexpr std::uint32_t MiterLimit = 0x0010;
constexpr std::uint32_t LineStyle = 0x0020;
constexpr std::uint32_t DashedLineCap = 0x0040;
constexpr std::uint32_t DashedLineOffset = 0x0080;
// Announces a list of dash lengths, which overrides the style given by LineStyle.
constexpr std::uint32_t DashedLine = 0x0100;
constexpr std::uint32_t NonCenter = 0x0200;
constexpr std::uint32_t CompoundLine = 0x0400;
constexpr std::uint32_t CustomStartCap = 0x0800;
constexpr std::uint32_t CustomEndCap = 0x1000;
} // namespace penflag

// 16,777,216 elements, a ceiling that holds however long the record is.
constexpr std::uint32_t kMaxCount = 1u << 24;

// Reads an element count and makes sure that many elements of bytesEach can still follow, so
// callers may reserve and loop by it: 10 elements of 8 bytes need 80 bytes left.
std::uint32_t count(ByteReader& r, std::size_t bytesEach) {
    const std::uint32_t n = r.u32();
    need(r, "count");
    if (n > kMaxCount || !r.has(std::size_t(n) * bytesEach))
        throw bad(QStringLiteral("count beyond its record"));
    return n;
}

QList<qreal> floats(ByteReader& r) {
    const std::uint32_t n = count(r, 4);
    QList<qreal> v;
    v.reserve(qsizetype(n));
    for (std::uint32_t i = 0; i < n; ++i)
        v.append(finite(r.f32()));
    return v;
}

QGradientStops presetStops(ByteReader& r) {
    // Positions come first and colours after them, in two arrays, so the positions are held until
    // the colours are reached. A pair takes 4 + 4 bytes.
    const std::uint32_t n = count(r, 8);
    QList<qreal> positions;
    for (std::uint32_t i = 0; i < n; ++i)
        positions.append(finite(r.f32()));
    QGradientStops stops;
    // Qt takes stops from 0 to 1, hence the clamp.
    for (std::uint32_t i = 0; i < n; ++i)
        stops.append({std::clamp<qreal>(positions[qsizetype(i)], 0, 1), readColor(r)});
    return stops;
}

// Blend factors reshape a two-colour gradient: at each position the share of the end colour.
QGradientStops blendStops(ByteReader& r, QColor start, QColor end) {
    const std::uint32_t n = count(r, 8);
    QList<qreal> positions, factors;
    for (std::uint32_t i = 0; i < n; ++i)
        positions.append(finite(r.f32()));
    for (std::uint32_t i = 0; i < n; ++i)
        factors.append(finite(r.f32()));
    // Interpolates each channel, alpha included: a factor of 0.25 between reds of 0.2 and 1.0
    // gives 0.4. Factors outside 0 to 1 are clamped to the nearer colour.
    auto mix = [&](qreal f) {
        f = std::clamp<qreal>(f, 0, 1);
        return QColor::fromRgbF(float(start.redF() + (end.redF() - start.redF()) * f),
                                float(start.greenF() + (end.greenF() - start.greenF()) * f),
                                float(start.blueF() + (end.blueF() - start.blueF()) * f),
                                float(start.alphaF() + (end.alphaF() - start.alphaF()) * f));
    };
    QGradientStops stops;
    for (std::uint32_t i = 0; i < n; ++i)
        stops.append(
            {std::clamp<qreal>(positions[qsizetype(i)], 0, 1), mix(factors[qsizetype(i)])});
    return stops;
}

// Qt repeats a gradient along its own line only, with no separate x and y, so the three flips
// become one reflection.
QGradient::Spread spreadOf(std::int32_t wrap) {
    switch (wrap) {
    case 0: // tile
        return QGradient::RepeatSpread;
    case 1: // flip in x
    case 2: // flip in y
    case 3: // flip in both
        return QGradient::ReflectSpread;
    default: // clamp
        return QGradient::PadSpread;
    }
}

Brush linearGradient(ByteReader& r) {
    const std::uint32_t flags = r.u32();
    const std::int32_t wrap = r.s32();
    const QRectF rect = readRect(r, false);
    const QColor start = readColor(r), end = readColor(r);
    r.skip(8); // reserved
    need(r, "linear gradient");
    // The ramp runs along the rectangle's top edge from left to right; a slant can come only from
    // the brush's transform.
    QLinearGradient g(rect.topLeft(), rect.topRight());
    g.setSpread(spreadOf(wrap));
    // The two end colours stand unless stops are read below, since setStops replaces them.
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    // The matrix is stored ahead of the stops, so it has to be read here although it is applied at
    // the end.
    QTransform transform;
    if (flags & brushflag::Transform)
        transform = readMatrix(r);
    if (flags & brushflag::PresetColors)
        g.setStops(presetStops(r));
    else if (flags & brushflag::BlendFactorsH)
        g.setStops(blendStops(r, start, end));
    // Checked again because the optional fields were read after the first check.
    need(r, "linear gradient");
    QBrush brush(g);
    brush.setTransform(transform);
    // The second member is a hatch's background colour; the other brushes leave it invalid.
    return {brush, QColor()};
}

// A path gradient is drawn as a radial gradient from its centre colour to its first surrounding
// colour over the boundary's extent: the common case of a single surrounding colour exactly for
// round boundaries, and close for the rest.
Brush pathGradient(ByteReader& r) {
    const std::uint32_t flags = r.u32();
    r.s32(); // wrap mode
    const QColor centre = readColor(r);
    const double cx = finite(r.f32()), cy = finite(r.f32());
    const std::uint32_t surrounding = count(r, 4);
    // With no surrounding colours the whole gradient keeps the centre colour.
    QColor outer = centre;
    // Just the first colour is kept, but the rest must be read too, for the boundary lies behind
    // them.
    for (std::uint32_t i = 0; i < surrounding; ++i) {
        const QColor c = readColor(r);
        if (i == 0)
            outer = c;
    }
    QRectF extent;
    if (flags & brushflag::Path) {
        const std::int32_t size = r.s32();
        need(r, "path gradient");
        if (size < 0 || !r.has(std::size_t(size)))
            throw bad(QStringLiteral("boundary beyond its record"));
        // A reader of its own keeps the path within its stated size and leaves r right after it,
        // whatever the path uses.
        ByteReader pathData = r.sub(std::size_t(size));
        pathData.u32(); // the path's version
        extent = readPath(pathData).boundingRect();
    } else {
        // Without the path flag the boundary is a count and absolute float points of 8 bytes each.
        extent = readPoints(r, count(r, 8), false, false).boundingRect();
    }
    QTransform transform;
    if (flags & brushflag::Transform)
        transform = readMatrix(r);
    need(r, "path gradient");
    const QPointF c(cx, cy);
    // Takes the farthest corner's distance divided by the square root of 2, which gives a circle
    // back its own radius: a box of 100 by 100 around its centre has corners 70.7 away, and so a
    // radius of 50. An off-centre focus gives a larger one.
    double radius = 0;
    for (const QPointF corner :
         {extent.topLeft(), extent.topRight(), extent.bottomLeft(), extent.bottomRight()})
        radius = std::max(radius, std::hypot(corner.x() - c.x(), corner.y() - c.y()) / M_SQRT2);
    // The floor keeps the radius above zero when the boundary shrinks to the centre point.
    QRadialGradient g(c, std::max(radius, 1e-6));
    g.setColorAt(0, centre);
    g.setColorAt(1, outer);
    QBrush brush(g);
    brush.setTransform(transform);
    return {brush, QColor()};
}

Qt::BrushStyle hatchStyle(std::uint32_t style) {
    switch (style) {
    case 0:
        return Qt::HorPattern;
    case 1:
        return Qt::VerPattern;
    case 2:
        return Qt::FDiagPattern;
    case 3:
        return Qt::BDiagPattern;
    case 4:
        return Qt::CrossPattern;
    case 5:
        return Qt::DiagCrossPattern;
    default:
        // The percentage hatches and the many decorative ones: a dot pattern of about the
        // same density keeps the area's tone.
        return Qt::Dense5Pattern;
    }
}

Brush textureBrush(ByteReader& r) {
    const std::uint32_t flags = r.u32();
    r.s32(); // wrap mode
    QTransform transform;
    if (flags & brushflag::Transform)
        transform = readMatrix(r);
    need(r, "texture");
    // The image is a complete object with its own version word, so it goes back through
    // readObject, and it takes up the rest of the record.
    const Object image = readObject(ObjectType::Image, r.sub(r.remaining()));
    const QImage* picture = std::get_if<QImage>(&image);
    // A texture that is a metafile or could not be decoded fills with plain grey, so the area
    // still shows.
    if (!picture || picture->isNull())
        return {QBrush(Qt::gray), QColor()};
    QBrush brush(*picture);
    brush.setTransform(transform);
    return {brush, QColor()};
}

Qt::PenCapStyle capOf(std::int32_t cap) {
    // Masking off the high bits turns the anchor caps into the plain cap with the same low digit:
    // 0x12 becomes 2, a round cap. Others, such as 3, end flat.
    switch (cap & 0x0F) {
    case 1:
        return Qt::SquareCap;
    case 2:
        return Qt::RoundCap;
    default:
        return Qt::FlatCap;
    }
}

Qt::PenJoinStyle joinOf(std::uint32_t join) {
    switch (join) {
    case 1:
        return Qt::BevelJoin;
    case 2:
        return Qt::RoundJoin;
    default:
        return Qt::SvgMiterJoin;
    }
}

Qt::PenStyle styleOf(std::int32_t style) {
    switch (style) {
    case 1:
        return Qt::DashLine;
    case 2:
        return Qt::DotLine;
    case 3:
        return Qt::DashDotLine;
    case 4:
        return Qt::DashDotDotLine;
    case 5:
        return Qt::CustomDashLine;
    default:
        return Qt::SolidLine;
    }
}

// Steps over a block that starts with its byte count; readPen uses it for custom caps, which are
// not drawn.
void skipSized(ByteReader& r) {
    const std::uint32_t size = r.u32();
    r.skip(size);
}

// Each flag adds one field, stored in the order of the tests below. Those with no member in Pen
// are still read, or the brush at the end would be looked for in the wrong place.
Pen readPen(ByteReader& r) {
    r.u32(); // type, always 0
    const std::uint32_t flags = r.u32();
    Pen pen;
    pen.unit = Unit(r.u32());
    pen.width = finite(r.f32());
    // Read to move on; the pen's own transform is not applied.
    if (flags & penflag::Transform)
        readMatrix(r);
    if (flags & penflag::StartCap)
        pen.cap = capOf(r.s32());
    // The start cap serves both ends, so the end cap is read and dropped.
    if (flags & penflag::EndCap)
        r.s32();
    if (flags & penflag::Join)
        pen.join = joinOf(r.u32());
    if (flags & penflag::MiterLimit)
        pen.miterLimit = finite(r.f32());
    if (flags & penflag::LineStyle)
        pen.style = styleOf(r.s32());
    if (flags & penflag::DashedLineCap)
        r.f32();
    if (flags & penflag::DashedLineOffset)
        r.f32();
    // Comes after LineStyle, so explicit lengths override a named style.
    if (flags & penflag::DashedLine) {
        pen.dashes = floats(r);
        pen.style = Qt::CustomDashLine;
    }
    if (flags & penflag::NonCenter)
        r.s32();
    if (flags & penflag::CompoundLine)
        floats(r);
    if (flags & penflag::CustomStartCap)
        skipSized(r);
    if (flags & penflag::CustomEndCap)
        skipSized(r);
    // The flagged fields are checked as a whole here, before the brush is read from what follows
    // them.
    need(r, "pen");
    r.u32(); // the brush's version
    pen.brush = readBrush(r);
    // A custom style needs at least one dash and one gap. Style 5 without a list, or a list of
    // fewer than two lengths, falls back to a solid line.
    if (pen.style == Qt::CustomDashLine && pen.dashes.size() < 2)
        pen.style = Qt::SolidLine;
    return pen;
}

// One coordinate of a relative point: 7 bits in one byte, or 15 bits in two when the first
// byte's high bit is set; both signed.
double relativeCoordinate(ByteReader& r) {
    // One byte: 0x05 is 5, and 0x7B has bit 0x40 set, so it is 123 - 128 = -5.
    const std::uint8_t first = r.u8();
    if (!(first & 0x80))
        return (first & 0x40) ? int(first) - 0x80 : int(first);
    // Two bytes, high part first: 0x81 0x00 is 256, and 0xFF 0x00 is 0x7F00 with bit 0x4000 set,
    // so 32512 - 32768 = -256.
    const int value = (first & 0x7F) << 8 | r.u8();
    return (value & 0x4000) ? value - 0x8000 : value;
}

// Returns exactly n types, either one byte each or as pairs of run length and type. The length is
// the low six bits of the first byte.
std::vector<std::uint8_t> pointTypes(ByteReader& r, std::uint32_t n, bool runLength) {
    std::vector<std::uint8_t> types;
    types.reserve(n);
    while (types.size() < n) {
        if (!runLength) {
            types.push_back(r.u8());
        } else {
            const std::uint8_t run = r.u8() & 0x3F;
            const std::uint8_t type = r.u8();
            // The last run is cut to what is still wanted: with n = 5 and 4 types held, a run of 3
            // adds 1. pathOf relies on the sizes matching.
            types.insert(types.end(), std::min<std::size_t>(run, n - types.size()), type);
            // An empty run would leave the loop no nearer its end.
            if (run == 0)
                throw bad(QStringLiteral("empty run of point types"));
        }
        need(r, "point types");
    }
    return types;
}

// Needs one type for each point. The first point starts a subpath whatever its kind, so a path
// never opens with a line or curve from nowhere.
QPainterPath pathOf(const QPolygonF& p, const std::vector<std::uint8_t>& types) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (qsizetype i = 0; i < p.size(); ++i) {
        const std::uint8_t type = types[std::size_t(i)];
        const std::uint8_t kind = type & pointtype::KindMask;
        std::uint8_t last = type;
        if (kind == pointtype::Start || path.elementCount() == 0) {
            path.moveTo(p[i]);
        } else if (kind == pointtype::Bezier && i + 2 < p.size()) {
            // A curve takes three points, two controls and the end. The close flag is looked for
            // on the end point, and i moves past the two extra points, with the loop adding the
            // third step.
            path.cubicTo(p[i], p[i + 1], p[i + 2]);
            last = types[std::size_t(i + 2)];
            i += 2;
        } else {
            // Also takes a curve with fewer than three points left, which would otherwise read
            // past the list.
            path.lineTo(p[i]);
        }
        if (last & pointtype::CloseSubpath)
            path.closeSubpath();
    }
    return path;
}

// The values 1 to 5 join two child nodes; those from 0x10000000 on are leaves.
constexpr std::uint32_t kRegionAnd = 1, kRegionOr = 2, kRegionXor = 3, kRegionExclude = 4,
                        kRegionComplement = 5, kRegionRect = 0x10000000, kRegionPath = 0x10000001,
                        kRegionEmpty = 0x10000002, kRegionInfinite = 0x10000003;
// Far beyond any picture's coordinates: stands in for an unbounded region in a combination.
const QRectF kEverywhere(-1e7, -1e7, 2e7, 2e7);

// Gives an unbounded region a path, since Qt's path operations need an outline to work on.
QPainterPath concrete(const Region& r) {
    if (!r.infinite)
        return r.path;
    QPainterPath all;
    all.addRect(kEverywhere);
    return all;
}

Region combine(std::uint32_t op, const Region& a, const Region& b) {
    switch (op) {
    case kRegionAnd:
        // Everything intersected with b is b, so the unbounded cases are settled exactly, without
        // kEverywhere.
        if (a.infinite)
            return b;
        if (b.infinite)
            return a;
        return {a.path.intersected(b.path), false};
    case kRegionOr:
        if (a.infinite || b.infinite)
            return {QPainterPath(), true};
        return {a.path.united(b.path), false};
    // Union less intersection. An unbounded operand becomes the large rectangle, so the result is
    // marked as finite; the two cases below do the same.
    case kRegionXor: {
        const QPainterPath pa = concrete(a), pb = concrete(b);
        return {pa.united(pb).subtracted(pa.intersected(pb)), false};
    }
    case kRegionExclude:
        return {concrete(a).subtracted(concrete(b)), false};
    // The mirror of exclude: what b has and a has not.
    case kRegionComplement:
        return {concrete(b).subtracted(concrete(a)), false};
    default:
        throw bad(QStringLiteral("unknown region node"));
    }
}

// Reads a tree stored in prefix order, each operator ahead of its left and right child. The depth
// limit protects the stack; nodes is shared by the whole tree, so it caps the total at 4096 even
// for a shallow, wide one.
Region regionNode(ByteReader& r, int depth, int& nodes) {
    if (depth > 64 || ++nodes > 4096)
        throw bad(QStringLiteral("region nested too deeply"));
    const std::uint32_t type = r.u32();
    need(r, "region");
    switch (type) {
    case kRegionRect: {
        QPainterPath p;
        // A rectangle with negative width or height is turned the right way round: x 10 and width
        // -4 cover 6 to 10.
        p.addRect(readRect(r, false).normalized());
        need(r, "region");
        return {p, false};
    }
    case kRegionPath: {
        const std::int32_t size = r.s32();
        if (size < 0 || !r.has(std::size_t(size)))
            throw bad(QStringLiteral("region path beyond its record"));
        ByteReader data = r.sub(std::size_t(size));
        data.u32(); // the path's version
        return {readPath(data), false};
    }
    case kRegionEmpty:
        return {QPainterPath(), false};
    case kRegionInfinite:
        return {QPainterPath(), true};
    default: {
        // Two statements, not two arguments of combine, because the left child must be read first.
        // An unknown node type also lands here and is refused by combine once its children are
        // read.
        const Region left = regionNode(r, depth + 1, nodes);
        const Region right = regionNode(r, depth + 1, nodes);
        return combine(type, left, right);
    }
    }
}

Region readRegion(ByteReader& r) {
    r.u32(); // node count; the nodes themselves say where they end
    int nodes = 0;
    return regionNode(r, 0, nodes);
}

Font readFont(ByteReader& r) {
    Font font;
    font.emSize = finite(r.f32());
    font.unit = Unit(r.u32());
    const std::int32_t style = r.s32();
    r.u32(); // reserved
    // Counts UTF-16 units, 2 bytes each. The string below starts uninitialized and relies on the
    // loop to fill every one.
    const std::uint32_t length = count(r, 2);
    QString family(qsizetype(length), Qt::Uninitialized);
    for (std::uint32_t i = 0; i < length; ++i)
        family[qsizetype(i)] = QChar(r.u16());
    need(r, "font");
    font.family = family;
    // Style is a set of bits: 5 is bold and underlined.
    font.bold = style & 1;
    font.italic = style & 2;
    font.underline = style & 4;
    font.strikeOut = style & 8;
    return font;
}

StringFormat readStringFormat(ByteReader& r) {
    StringFormat format;
    format.flags = r.u32();
    r.u32(); // language
    format.alignment = r.u32();
    format.lineAlignment = r.u32();
    // Fields after these are left unread, which does no harm as nothing else follows in the
    // object's own reader.
    need(r, "string format");
    return format;
}

// Pixel formats of an uncompressed bitmap: bits per pixel in bits 8-15, and the forms drawn.
constexpr std::uint32_t kIndexed1 = 0x00030101, kIndexed4 = 0x00030402, kIndexed8 = 0x00030803,
                        kRgb555 = 0x00021005, kRgb565 = 0x00021006, kArgb1555 = 0x00061007,
                        kRgb24 = 0x00021808, kRgb32 = 0x00022009, kArgb32 = 0x0026200A,
                        kPargb32 = 0x000E200B;
// Set in the three indexed formats, whose pixels are preceded by a palette.
constexpr std::uint32_t kIndexedFlag = 0x00010000;

// Reads the pixel at x with no bounds check of its own; pixelBitmap has made sure that a row holds
// width pixels.
QRgb pixelOf(std::uint32_t format, const std::uint8_t* row, int x, const QList<QRgb>& palette) {
    auto indexed = [&](int index) {
        // An index past the end of the palette gives black, so a short palette is allowed.
        return index < palette.size() ? palette[index] : qRgb(0, 0, 0);
    };
    // Repeats the top bits at the bottom so that the full range is reached: 31 gives 248 | 7 =
    // 255, and 16 gives 128 | 4 = 132.
    auto scale5 = [](int v) {
        return (v << 3) | (v >> 2);
    };
    switch (format) {
    case kIndexed1:
        // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 5.
        return indexed((row[x / 8] >> (7 - x % 8)) & 1);
    case kIndexed4:
        // An even x takes the high half of its byte, an odd one the low half.
        return indexed((row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF);
    case kIndexed8:
        return indexed(row[x]);
    case kRgb555:
    case kArgb1555: {
        const int v = row[2 * x] | row[2 * x + 1] << 8;
        // The top bit is alpha in kArgb1555 alone; kRgb555 is opaque whatever it holds.
        const int a = format == kArgb1555 && !(v & 0x8000) ? 0 : 255;
        return qRgba(scale5(v >> 10 & 31), scale5(v >> 5 & 31), scale5(v & 31), a);
    }
    case kRgb565: {
        const int v = row[2 * x] | row[2 * x + 1] << 8;
        // Green has six bits, so it is widened by its top two: 63 gives 252 | 3 = 255.
        const int g = v >> 5 & 63;
        return qRgb(scale5(v >> 11 & 31), (g << 2) | (g >> 4), scale5(v & 31));
    }
    case kRgb24:
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case kRgb32:
        return qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    default: // the two 32-bit forms with alpha
        // Premultiplied values pass through unchanged, because pixelBitmap gives the image a
        // format to match.
        return qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
    }
}

// Expects width, height and stride above zero, which readImage checks; negative ones would turn
// huge in the size_t products.
QImage pixelBitmap(ByteReader& r, std::int32_t width, std::int32_t height, std::int32_t stride,
                   std::uint32_t format) {
    const bool known = format == kIndexed1 || format == kIndexed4 || format == kIndexed8 ||
                       format == kRgb555 || format == kRgb565 || format == kArgb1555 ||
                       format == kRgb24 || format == kRgb32 || format == kArgb32 ||
                       format == kPargb32;
    // A format not drawn gives a null image, not an error, so the rest of the picture can still
    // play.
    if (!known)
        return QImage();
    QList<QRgb> palette;
    if (format & kIndexedFlag) {
        r.u32(); // palette style
        const std::uint32_t n = count(r, 4);
        for (std::uint32_t i = 0; i < n; ++i)
            palette.append(readColor(r).rgba());
    }
    // For 0x00021808 this is 0x18, 24 bits. A width of 10 then needs 240 bits, a stride of at
    // least 30 bytes.
    const std::int64_t bits = (format >> 8) & 0xFF;
    if (std::int64_t(stride) * 8 < std::int64_t(width) * bits ||
        !r.has(std::size_t(stride) * std::size_t(height)))
        throw bad(QStringLiteral("bitmap beyond its record"));
    QImage image(width, height,
                 format == kPargb32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = r.here() + std::size_t(y) * std::size_t(stride);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = pixelOf(format, row, x, palette);
    }
    return image;
}

// A compressed bitmap holds a whole picture file (PNG, JPEG, GIF, ...): one a picture may embed
// is decoded by its own row of the format table, any other by Qt's readers, within the surface's
// size limit.
QImage compressedBitmap(ByteReader& r) {
    // Wraps the record's memory without copying, so these bytes are good only while the record's
    // data lives.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(r.here()), qsizetype(r.remaining()));
    if (const PictureFormat* format = pictureFormat(bytes.left(64));
        format != nullptr && format->embeddedWhole != nullptr) {
        QImage image;
        // If decoding throws, the assignment does not happen and image stays null.
        ranWhole([&] { image = decodeEmbeddedPicture(bytes, format->kind); });
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the picture's header, so it can be checked before the pixels are
    // decoded.
    const QSize size = reader.size();
    if (size.isValid())
        checkPictureSize(size.width(), size.height());
    QImage image;
    if (!reader.read(&image))
        return QImage(); // an embedded picture that cannot be read is drawn as nothing
    return image;
}

// The metafile types: a WMF with a placeable header, an EMF, EMF+ only, EMF+ with GDI records.
constexpr std::uint32_t kWmfPlaceable = 2, kEmf = 3, kEmfPlusOnly = 4, kEmfPlusDual = 5;

// An embedded picture's image pixels: an EMF's are its reference device's, counted from its
// frame's corner; a WMF's its logical units, counted from its bounds' corner.
Object readMetafile(ByteReader& r) {
    const std::uint32_t type = r.u32(), bytes = r.u32();
    need(r, "metafile");
    Metafile m;
    m.wmf = type == kWmfPlaceable;
    if (!r.has(bytes))
        throw bad(QStringLiteral("metafile beyond its record"));
    // A WMF's size leaves out its placeable header, held as a structure of 24 bytes (the last
    // two padding) before it; a record that ends sooner holds what it holds.
    constexpr std::size_t kPlaceable = 22, kPlaceableHeld = 24;
    const std::size_t held =
        m.wmf ? std::min(std::size_t(bytes) + kPlaceableHeld, r.remaining()) : bytes;
    // A deep copy, so the metafile can outlive the record it came from.
    m.data = QByteArray(reinterpret_cast<const char*>(r.here()), qsizetype(held));
    // Takes out bytes 22 and 23, so that the metafile proper follows its 22-byte header directly,
    // as in a file.
    if (m.wmf && held >= kPlaceableHeld)
        m.data.remove(kPlaceable, kPlaceableHeld - kPlaceable);
    try {
        if (m.wmf) {
            if (!readWmfInfo(m.data).placeable)
                return std::monostate();
        } else if (type == kEmf || type == kEmfPlusOnly || type == kEmfPlusDual) {
            const EmfInfo info = readEmfInfo(m.data);
            const QSizeF perMm = emfDevicePerMm(info);
            // The frame is in hundredths of a millimetre: a left edge of 1000 at 4 pixels per
            // millimetre is 40 pixels, so the picture moves by -40.
            m.deviceToImage = QTransform::fromTranslate(-info.frame.left() * perMm.width() / 100,
                                                        -info.frame.top() * perMm.height() / 100);
        } else {
            return std::monostate(); // a WMF without its size
        }
    } catch (const Failure&) {
        return std::monostate(); // drawn as nothing, as a bitmap that cannot be read
    }
    return m;
}

// Type 1 is a bitmap and type 2 a metafile; others give a null image.
Object readImage(ByteReader& r) {
    const std::uint32_t type = r.u32();
    need(r, "image");
    if (type == 2)
        return readMetafile(r);
    if (type != 1)
        return QImage();
    const std::int32_t width = r.s32(), height = r.s32(), stride = r.s32();
    const std::uint32_t format = r.u32();
    const std::uint32_t kind = r.u32();
    need(r, "bitmap");
    // Returns before the size checks because a compressed picture brings its own dimensions, and
    // the fields just read are not used for it.
    if (kind == 1)
        return compressedBitmap(r);
    if (width <= 0 || height <= 0 || stride <= 0)
        throw bad(QStringLiteral("bitmap without pixels"));
    checkPictureSize(width, height);
    return pixelBitmap(r, width, height, stride, format);
}

} // namespace

// Does not check for an overrun; callers that need to know use need afterwards.
QColor readColor(ByteReader& r) {
    // Blue, green, red, alpha: as a little-endian word, the same layout as QRgb.
    return QColor::fromRgba(r.u32());
}

Brush readBrush(ByteReader& r) {
    const auto type = BrushType(r.u32());
    need(r, "brush");
    switch (type) {
    case BrushType::SolidColor:
        return {QBrush(readColor(r)), QColor()};
    case BrushType::HatchFill: {
        const std::uint32_t style = r.u32();
        const QColor fore = readColor(r), back = readColor(r);
        return {QBrush(fore, hatchStyle(style)), back};
    }
    case BrushType::TextureFill:
        return textureBrush(r);
    case BrushType::PathGradient:
        return pathGradient(r);
    case BrushType::LinearGradient:
        return linearGradient(r);
    }
    // Each known type returns above, so this is reached by a number outside the enum, which the
    // cast lets through.
    throw bad(QStringLiteral("unknown brush type"));
}

// The version word must already be consumed: readObject does that for a path object, and the
// region and gradient readers do it themselves.
QPainterPath readPath(ByteReader& r) {
    const std::uint32_t n = r.u32();
    const std::uint32_t flags = r.u32();
    need(r, "path");
    // A first bound of one byte per point; readPoints then applies the exact size for the
    // encoding.
    if (n > kMaxCount || !r.has(n))
        throw bad(QStringLiteral("path points beyond its record"));
    // Held in a local because the types are stored after the points, and argument order would not
    // guarantee that sequence.
    const QPolygonF points =
        readPoints(r, n, flags & pathflag::Compressed, flags & pathflag::Relative);
    return pathOf(points, pointTypes(r, n, flags & pathflag::RunLengthTypes));
}

QTransform readMatrix(ByteReader& r) {
    const double m11 = r.f32(), m12 = r.f32(), m21 = r.f32(), m22 = r.f32(), dx = r.f32(),
                 dy = r.f32();
    need(r, "matrix");
    for (double v : {m11, m12, m21, m22, dx, dy})
        finite(v);
    return QTransform(m11, m12, m21, m22, dx, dy);
}

// Four values: x, y, width and height. Negative sizes are passed on as they are, so a caller that
// minds must normalize.
QRectF readRect(ByteReader& r, bool compressed) {
    double v[4];
    for (double& c : v)
        c = compressed ? double(r.s16()) : finite(r.f32());
    need(r, "rectangle");
    return QRectF(v[0], v[1], v[2], v[3]);
}

QPolygonF readPoints(ByteReader& r, std::uint32_t n, bool compressed, bool relative) {
    // Two bytes is the least a relative point can take, one per coordinate. Longer ones that run
    // over are caught by the check after the loop.
    if (n > kMaxCount || !r.has(std::size_t(n) * (relative ? 2 : compressed ? 4 : 8)))
        throw bad(QStringLiteral("points beyond their record"));
    QPolygonF points;
    points.reserve(qsizetype(n));
    QPointF at(0, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (relative) {
            const double dx = relativeCoordinate(r);
            const double dy = relativeCoordinate(r);
            // Offsets add up from the origin: (5, 5) and then (3, -2) give points at (5, 5) and
            // (8, 3).
            at += QPointF(dx, dy);
        } else if (compressed) {
            const double x = r.s16();
            const double y = r.s16();
            at = QPointF(x, y);
        } else {
            const double x = finite(r.f32());
            const double y = finite(r.f32());
            at = QPointF(x, y);
        }
        points.append(at);
    }
    need(r, "points");
    return points;
}

// Takes the reader by value, so the caller's position does not move.
Object readObject(ObjectType type, ByteReader data) {
    data.u32(); // the graphics version
    need(data, "object");
    switch (type) {
    case ObjectType::Brush:
        return readBrush(data);
    case ObjectType::Pen:
        return readPen(data);
    case ObjectType::Path:
        return readPath(data);
    case ObjectType::Region:
        return readRegion(data);
    case ObjectType::Image:
        return readImage(data);
    case ObjectType::Font:
        return readFont(data);
    case ObjectType::StringFormat:
        return readStringFormat(data);
    // Known types that are not used: they give an empty object, where an unknown type throws.
    case ObjectType::ImageAttributes:
    case ObjectType::CustomLineCap:
        return std::monostate();
    case ObjectType::Invalid:
        break;
    }
    throw bad(QStringLiteral("unknown object type"));
}

// Gives pixels per unit: at 96 dpi a point is 1.33, a document unit 0.32 and a millimetre about
// 3.78.
double unitToPixels(Unit unit, double dpi) {
    switch (unit) {
    case Unit::Point:
        return dpi / 72;
    case Unit::Inch:
        return dpi;
    case Unit::Document:
        return dpi / 300;
    case Unit::Millimeter:
        return dpi / 25.4;
    case Unit::Display: // on a display, a pixel
    case Unit::Pixel:
    case Unit::World:
        return 1;
    }
    // Units are cast from raw numbers, so a value outside the enum can get here and counts as
    // pixels.
    return 1;
}

} // namespace kx::metafile::emfplus
