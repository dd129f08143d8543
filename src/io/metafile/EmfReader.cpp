// The EMF record reader: 32-bit GDI records played on the shared device context. EMF+ records
// travel in comment records and are skipped; the GDI records beside them draw the picture.
#include <cstring>
#include <vector>

#include "document/Failure.h"
#include "io/ByteReader.h"
#include "io/metafile/MetafileSupport.h"
#include "io/metafile/Readers.h"

namespace kx::metafile {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("EMF: ") + why);
}

// The two reads are separate statements because their order matters: x comes first in the file.
QPointF point32(ByteReader& r) {
    const double x = r.s32();
    const double y = r.s32();
    return {x, y};
}

// Two corners, kept as stored: (10, 20) and (4, 50) give a width of -6. Code that needs a positive
// size must normalise the result, as regionData does.
QRectF rect32(ByteReader& r) {
    const QPointF a = point32(r), b = point32(r);
    return QRectF(a, b);
}

QSizeF size32(ByteReader& r) {
    const double cx = r.s32();
    const double cy = r.s32();
    return {cx, cy};
}

QTransform xform(ByteReader& r) {
    // Declarators in one declaration are evaluated left to right, so the six floats are read in
    // file order. As arguments of one function call their order would be unspecified.
    const double m11 = r.f32(), m12 = r.f32(), m21 = r.f32(), m22 = r.f32(), dx = r.f32(),
                 dy = r.f32();
    if (!std::isfinite(m11) || !std::isfinite(m12) || !std::isfinite(m21) || !std::isfinite(m22) ||
        !std::isfinite(dx) || !std::isfinite(dy))
        throw bad(QStringLiteral("transform not finite"));
    return QTransform(m11, m12, m21, m22, dx, dy);
}

QPolygonF points(ByteReader& r, std::size_t n, bool wide) {
    // A point takes 8 bytes when wide and 4 otherwise, so three wide points need 24. Testing this
    // before reserve keeps a huge count in the file from asking for memory the record cannot fill.
    if (!r.has(n * (wide ? 8 : 4)))
        throw bad(QStringLiteral("point count beyond the record"));
    QPolygonF p;
    p.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x = wide ? r.s32() : r.s16();
        const double y = wide ? r.s32() : r.s16();
        p.append(QPointF(x, y));
    }
    return p;
}

// The part of a record at an offset from its start, which must lie inside it.
ByteReader part(const ByteReader& record, std::uint32_t offset, std::uint32_t bytes) {
    // Written as a subtraction because offset + bytes could wrap in 32 bits: 0xFFFFFFF0 + 0x20
    // would give 0x10 and pass. The first test keeps the subtraction from going below zero.
    if (offset > record.size() || bytes > record.size() - offset)
        throw bad(QStringLiteral("data outside its record"));
    return ByteReader(record.data() + offset, bytes);
}

QImage dibOf(const ByteReader& record, std::uint32_t offBmi, std::uint32_t cbBmi,
             std::uint32_t offBits, std::uint32_t cbBits, std::uint32_t usage, bool keepAlpha,
             bool& topDown) {
    // A null image is a normal answer that callers must handle, and topDown then keeps the value
    // the caller gave it.
    if (cbBmi == 0 || usage != 0)
        return QImage(); // no bitmap, or palette indices: drawn as nothing
    return decodeDib(part(record, offBmi, cbBmi), part(record, offBits, cbBits), keepAlpha,
                     topDown);
}

QRectF dibSource(const QImage& image, bool topDown, double x, double y, double w, double h) {
    // Records place the source rectangle from the bottom row of a bottom-up bitmap, while QImage
    // counts from the top. In an image 100 rows high, y = 10 and h = 20 become a top edge of 70.
    if (topDown)
        return QRectF(x, y, w, h);
    return QRectF(x, image.height() - y - h, w, h);
}

// RGNDATA: a header and its rectangles.
QPainterPath regionData(ByteReader r) {
    r.skip(8);
    const std::uint32_t n = r.u32();
    r.skip(4 + 16);
    // The count is compared with the bytes left, 16 for each rectangle, before the loop builds
    // anything from it.
    if (!r.ok() || !r.has(std::size_t(n) * 16))
        throw bad(QStringLiteral("region beyond its record"));
    QPainterPath area;
    for (std::uint32_t i = 0; i < n; ++i)
        area.addRect(rect32(r).normalized());
    // With the default odd-even rule, an area covered by two overlapping rectangles would become a
    // hole.
    area.setFillRule(Qt::WindingFill);
    return area;
}

QString utf16(ByteReader r, std::size_t units) {
    // The string is created uninitialised, so every unit has to be present: five units need 10
    // bytes. Units are copied as they are, surrogate pairs included.
    if (!r.has(units * 2))
        throw bad(QStringLiteral("text beyond its record"));
    QString s(qsizetype(units), Qt::Uninitialized);
    for (std::size_t i = 0; i < units; ++i)
        s[qsizetype(i)] = QChar(r.u16());
    return s;
}

} // namespace

// Reads the header fields in file order and judges them together afterwards. The result carries
// the bounds, frame and device sizes along with the counts that are held to the limits here.
EmfInfo readEmfInfo(const QByteArray& data) {
    ByteReader r(data.constData(), std::size_t(data.size()));
    const std::uint32_t type = r.u32(), headerSize = r.u32();
    EmfInfo info;
    info.bounds = rect32(r);
    info.frame = rect32(r);
    const std::uint32_t signature = r.u32();
    r.skip(4);
    const std::uint32_t bytes = r.u32();
    info.records = r.u32();
    info.objects = r.u16();
    r.skip(2 + 4 + 4 + 4);
    info.device = size32(r);
    info.millimetres = size32(r);
    // Header extension 2 states the device size in micrometres, the whole millimetres above
    // being a rounding of it.
    if (headerSize >= 108 && r.ok()) {
        // The two values occupy bytes 100 to 107, hence the test for a header of at least 108. A
        // width of 320500 becomes 320.5 mm; sizes that are not positive leave the whole
        // millimetres in place.
        r.seek(100);
        const QSizeF micrometres = size32(r);
        if (r.ok() && micrometres.width() > 0 && micrometres.height() > 0)
            info.millimetres = micrometres / 1000;
    }
    // The fields read in sequence above end exactly at byte 88, so a smaller header could not hold
    // them.
    if (!r.ok() || type != 1 || signature != 0x464D4520 || headerSize < 88 ||
        headerSize > data.size())
        throw bad(QStringLiteral("no metafile header"));
    // A file longer than stated is accepted, and playEmf goes by the real data size and its end
    // record rather than by this field.
    if (bytes > std::uint32_t(data.size()))
        throw bad(QStringLiteral("file shorter than its header says"));
    // This is only the number the header claims; playEmf counts the records it meets and applies
    // the same limit again.
    if (info.records > kMaxRecords)
        throw bad(QStringLiteral("too many records"));
    if (info.objects > kMaxObjects)
        throw bad(QStringLiteral("object table too large"));
    return info;
}

// Walks the records from the start of the data and plays each on the player as it is met, since
// drawing records depend on the state and objects set by earlier ones. The end record is the only
// way out of the loop without a throw. When a later record is refused, the player has already
// drawn the earlier ones, so the caller should not take its output as a finished picture.
PlayStats playEmf(const QByteArray& data, const EmfInfo& info, GdiPlayer& player) {
    (void)info;
    PlayStats stats;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    std::size_t pos = 0;
    std::size_t count = 0;
    for (;;) {
        // Each record opens with 8 bytes, its type and its size. Testing pos first keeps the
        // unsigned subtraction from wrapping.
        if (pos > size || size - pos < 8)
            throw bad(QStringLiteral("file ends without its end record"));
        ByteReader head(bytes + pos, 8);
        const std::uint32_t type = head.u32(), recordSize = head.u32();
        // The minimum of 8 makes the loop advance, as a size of 0 would read the same record again
        // and again, and it keeps recordSize - 8 below from wrapping.
        if (recordSize < 8 || recordSize % 4 != 0 || recordSize > size - pos)
            throw bad(QStringLiteral("record %1 has a bad length").arg(count));
        if (++count > kMaxRecords)
            throw bad(QStringLiteral("too many records"));
        // Two views of the same bytes: `record` starts at the type field, because offsets stored
        // in records count from there, and `r` starts after the 8-byte prefix for reading fields
        // in order.
        const ByteReader record(bytes + pos, recordSize);
        ByteReader r(bytes + pos + 8, recordSize - 8);
        // Tested outside the switch, where break leaves the loop; inside it, break would only end
        // the case.
        if (type == 14)
            break;
        switch (type) {
        case 1:
            // count has already been raised for this record, so it is 1 only for the first one.
            if (count != 1)
                throw bad(QStringLiteral("a second header"));
            r.skip(r.remaining());
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 85:
        case 86:
        case 87:
        case 88:
        case 89: {
            r.skip(16);
            // Types below 80 store 32-bit coordinates and the others 16-bit ones. Subtracting 83
            // maps the short forms onto the long ones, so 85 becomes 2 (polyBezier) and 89 becomes
            // 6 (polylineTo).
            const bool wide = type < 80;
            const QPolygonF p = points(r, r.u32(), wide);
            switch (wide ? type : type - 83) {
            case 2:
                player.polyBezier(p);
                break;
            case 3:
                player.polygon(p);
                break;
            case 4:
                player.polyline(p);
                break;
            case 5:
                player.polyBezierTo(p);
                break;
            default:
                player.polylineTo(p);
                break;
            }
            break;
        }
        case 7:
        case 8:
        case 90:
        case 91: {
            r.skip(16);
            const bool wide = type < 80;
            const std::uint32_t polys = r.u32(), total = r.u32();
            // Checked before the vector is sized, so the allocation stays in proportion to the
            // bytes the record really has.
            if (!r.has(std::size_t(polys) * 4))
                throw bad(QStringLiteral("polygon count beyond the record"));
            std::vector<std::uint32_t> counts(polys);
            // The sum has 64 bits because a 32-bit one could wrap and match by accident: two
            // counts of 0x80000000 would add up to 0.
            std::uint64_t sum = 0;
            for (auto& c : counts)
                sum += c = r.u32();
            if (sum != total)
                throw bad(QStringLiteral("polygon counts do not add up"));
            std::vector<QPolygonF> all;
            // All the counts come before the first point, so they are read completely before the
            // shapes are. Each call to points checks its own share of the record again.
            all.reserve(polys);
            for (std::uint32_t c : counts)
                all.push_back(points(r, c, wide));
            if (type == 7 || type == 90)
                player.polyPolyline(all);
            else
                player.polyPolygon(all);
            break;
        }
        case 56:
        case 92: {
            r.skip(16);
            const std::uint32_t n = r.u32();
            const QPolygonF p = points(r, n, type == 56);
            // One type byte for each point follows the points. The test must come before the
            // pointer range is formed, and copying through here() does not move the reader, hence
            // the skip after it.
            if (!r.has(n))
                throw bad(QStringLiteral("point types beyond the record"));
            std::vector<std::uint8_t> types(r.here(), r.here() + n);
            r.skip(n);
            player.polyDraw(p, types);
            break;
        }
        case 9:
            player.setWindowExt(size32(r));
            break;
        case 10:
            player.setWindowOrg(point32(r));
            break;
        case 11:
            player.setViewportExt(size32(r));
            break;
        case 12:
            player.setViewportOrg(point32(r));
            break;
        case 15: {
            // The point gets its own statement because two reads inside one argument list could
            // run in either order. Other cases below name their first value for the same reason.
            const QPointF p = point32(r);
            player.setPixel(p, colorRef(r));
            break;
        }
        case 17:
            player.setMapMode(int(r.u32()));
            break;
        case 18:
            player.setBkMode(int(r.u32()));
            break;
        case 19:
            player.setPolyFillMode(int(r.u32()));
            break;
        case 20: {
            const int rop = int(r.u32());
            // Any mode other than 13 sets the flag. It is only ever or-ed, so a later return to 13
            // does not clear it.
            stats.rasterOps |= rop != 13;
            player.setRop2(rop);
            break;
        }
        case 21:
            player.setStretchMode(int(r.u32()));
            break;
        case 22:
            player.setTextAlign(int(r.u32()));
            break;
        case 24:
            player.setTextColor(colorRef(r));
            break;
        case 25:
            player.setBkColor(colorRef(r));
            break;
        case 26:
            player.offsetClip(point32(r));
            break;
        case 27:
            player.moveTo(point32(r));
            break;
        case 29:
            player.excludeClipRect(rect32(r));
            break;
        case 30:
            player.intersectClipRect(rect32(r));
            break;
        case 31:
        case 32: {
            const double xNum = r.s32(), xDen = r.s32(), yNum = r.s32(), yDen = r.s32();
            if (type == 31)
                player.scaleViewportExt(xNum, xDen, yNum, yDen);
            else
                player.scaleWindowExt(xNum, xDen, yNum, yDen);
            break;
        }
        case 33:
            player.saveDc();
            break;
        case 34:
            // Read as signed because GDI takes negative values as counting back from the latest
            // save.
            player.restoreDc(r.s32());
            break;
        case 35:
            player.setWorldTransform(xform(r));
            break;
        case 36: {
            const QTransform t = xform(r);
            player.modifyWorldTransform(t, int(r.u32()));
            break;
        }
        case 37:
            player.selectObject(r.u32());
            break;
        case 38: {
            const std::uint32_t index = r.u32();
            Pen pen;
            pen.style = int(r.u32());
            pen.width = r.s32();
            // Only the first of the two stored width coordinates is used; the second is skipped.
            r.skip(4);
            pen.color = colorRef(r);
            // After a short read nothing is created, and the check behind the switch then throws.
            if (r.ok())
                player.createObjectAt(index, pen);
            break;
        }
        case 39: {
            const std::uint32_t index = r.u32();
            Brush brush;
            brush.style = int(r.u32());
            brush.color = colorRef(r);
            brush.hatch = int(r.u32());
            // Style 3 is what the bitmap brush records below set together with a pattern image.
            // This record carries no image, so styles above 2 fall back to 0.
            if (brush.style > 2)
                brush.style = 0;
            if (r.ok())
                player.createObjectAt(index, brush);
            break;
        }
        case 40:
            player.deleteObject(r.u32());
            break;
        case 41: {
            const QPointF c = point32(r);
            const double radius = r.u32();
            const double start = r.f32(), sweep = r.f32();
            // NaN or infinity is refused here, before it can enter the player's angle arithmetic.
            if (!std::isfinite(start) || !std::isfinite(sweep))
                throw bad(QStringLiteral("arc angle not finite"));
            player.angleArc(c, radius, start, sweep);
            break;
        }
        case 42:
            player.ellipse(rect32(r));
            break;
        case 43:
            player.rectangle(rect32(r));
            break;
        case 44: {
            const QRectF box = rect32(r);
            player.roundRect(box, size32(r));
            break;
        }
        case 45:
        case 46:
        case 47:
        case 55: {
            const QRectF box = rect32(r);
            const QPointF start = point32(r), end = point32(r);
            player.arc(box, start, end,
                       type == 45   ? GdiPlayer::ArcKind::Arc
                       : type == 46 ? GdiPlayer::ArcKind::Chord
                       : type == 47 ? GdiPlayer::ArcKind::Pie
                                    : GdiPlayer::ArcKind::ArcTo);
            break;
        }
        case 48:
            player.selectPalette(r.u32());
            break;
        case 49: {
            const std::uint32_t index = r.u32();
            r.skip(2);
            const std::size_t n = r.u16();
            // The count has 16 bits and each entry 4 bytes, of which the fourth is skipped.
            if (!r.has(4 * n))
                throw bad(QStringLiteral("palette beyond the record"));
            Palette palette;
            for (std::size_t i = 0; i < n; ++i) {
                const int red = r.u8(), green = r.u8(), blue = r.u8();
                r.skip(1);
                palette.entries.emplace_back(red, green, blue);
            }
            player.createObjectAt(index, palette);
            break;
        }
        case 54:
            player.lineTo(point32(r));
            break;
        case 57:
            player.setArcDirection(int(r.u32()));
            break;
        case 58: {
            // Written as an integer by some programs and as a float by others.
            const std::uint32_t raw = r.u32();
            float f;
            std::memcpy(&f, &raw, sizeof f);
            // A stored 10 is below 0x10000 and taken as an integer, while 10.0f has the bits
            // 0x41200000 and is taken as a float. The two cannot be confused for usable limits,
            // since floats from 1.0 up start at 0x3F800000. Values below 1 or not finite leave the
            // current limit alone, and larger ones are capped at 1000.
            const double limit = raw < 0x10000 ? double(raw) : double(f);
            if (std::isfinite(limit) && limit >= 1)
                player.setMiterLimit(std::min(limit, 1000.0));
            break;
        }
        case 59:
            player.beginPath();
            break;
        case 60:
            player.endPath();
            break;
        case 61:
            player.closeFigure();
            break;
        case 62:
            r.skip(16);
            player.fillPath();
            break;
        case 63:
            r.skip(16);
            player.strokeAndFillPath();
            break;
        case 64:
            r.skip(16);
            player.strokePath();
            break;
        case 65:
            player.flattenPath();
            break;
        case 66:
            player.widenPath();
            break;
        case 67:
            player.selectClipPath(int(r.u32()));
            break;
        case 68:
            player.abortPath();
            break;
        case 71:
        case 72:
        case 73:
        case 74: {
            r.skip(16);
            const std::uint32_t cb = r.u32();
            std::uint32_t brushIndex = 0;
            QSizeF frame;
            // The optional fields sit between the byte count and the region data, so they must be
            // read before r.sub takes the region: a brush index for 71 and 72, then a frame size
            // for 72 alone.
            if (type == 71 || type == 72)
                brushIndex = r.u32();
            if (type == 72)
                frame = size32(r);
            const QPainterPath area = regionData(r.sub(cb));
            if (type == 73) {
                stats.rasterOps = true;
                player.invertRegion(area);
            } else if (type != 74) {
                // get_if gives null both for a null object pointer and for an object of another
                // kind, such as a pen; in either case nothing is drawn.
                const Brush* brush = std::get_if<Brush>(player.object(brushIndex));
                if (brush && type == 71)
                    player.fillRegion(area, *brush);
                else if (brush)
                    player.frameRegion(area, *brush, frame);
            }
            break;
        }
        case 75: {
            const std::uint32_t cb = r.u32();
            const int mode = int(r.u32());
            // No region data means there is no region to combine, which the player is told with
            // nullopt and the mode.
            if (cb == 0)
                player.selectClipDeviceRegion(std::nullopt, mode);
            else
                player.selectClipDeviceRegion(regionData(r.sub(cb)), mode);
            break;
        }
        case 76:
        case 77:
        case 114:
        case 116: {
            r.skip(16);
            const double x = r.s32(), y = r.s32(), w = r.s32(), h = r.s32();
            const std::uint32_t ropOrBlend = r.u32();
            const double xs = r.s32(), ys = r.s32();
            r.skip(24 + 4);
            const std::uint32_t usage = r.u32(), offBmi = r.u32(), cbBmi = r.u32(),
                                offBits = r.u32(), cbBits = r.u32();
            // Type 76 stores no source size and copies at the destination's size; the other three
            // types carry their own two values at the end.
            double ws = w, hs = h;
            if (type != 76) {
                ws = r.s32();
                hs = r.s32();
            }
            // Leaves the switch before half-read offsets are used; the check after it then throws.
            if (!r.ok())
                break;
            const bool alphaBlend = type == 114;
            // The top byte selects per-pixel alpha and the one below it is the constant alpha.
            // 0x01800000 therefore means source alpha together with a constant of 128.
            const bool sourceAlpha = alphaBlend && ((ropOrBlend >> 24) & 0xFF) == 1;
            bool topDown = false;
            const QImage image =
                dibOf(record, offBmi, cbBmi, offBits, cbBits, usage, sourceAlpha, topDown);
            const QRectF destination(x, y, w, h);
            const QRectF source =
                image.isNull() ? QRectF() : dibSource(image, topDown, xs, ys, ws, hs);
            if (alphaBlend) {
                player.alphaBlend(destination, image, source, int((ropOrBlend >> 16) & 0xFF),
                                  sourceAlpha);
            } else if (type == 116) {
                // The same field holds the transparent colour here, red in the lowest byte:
                // 0x000000FF is pure red.
                const std::uint32_t c = ropOrBlend;
                player.transparentBlt(
                    destination, image, source,
                    QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
            } else {
                stats.rasterOps |= ((ropOrBlend >> 16) & 0xFF) != 0xCC;
                // No bitmap in the record is different from one that cannot be drawn. In the first
                // case the operation runs as stored, without a source. In the second it is
                // replaced by 0x00AA0029, the code the next case also uses for a null image, so an
                // operation that expects a source is not run without it.
                if (cbBmi == 0)
                    player.stretchBlt(destination, QImage(), {}, ropOrBlend);
                else
                    player.stretchBlt(destination, image, source,
                                      image.isNull() ? 0x00AA0029 : ropOrBlend);
            }
            break;
        }
        case 80:
        case 81: {
            r.skip(16);
            const double x = r.s32(), y = r.s32(), xs = r.s32(), ys = r.s32(), ws = r.s32(),
                         hs = r.s32();
            // The usage field comes after the offsets here, whereas the blits above store it
            // before them.
            const std::uint32_t offBmi = r.u32(), cbBmi = r.u32(), offBits = r.u32(),
                                cbBits = r.u32(), usage = r.u32();
            // Type 80 has neither an operation nor a destination size of its own, so it keeps this
            // default and is drawn at the source size. Type 81 overrides all three values.
            std::uint32_t rop = 0x00CC0020;
            double w = ws, h = hs;
            if (type == 81) {
                rop = r.u32();
                w = r.s32();
                h = r.s32();
            } else {
                r.skip(8); // start scan and scan count: the bits hold the whole band
            }
            if (!r.ok())
                break;
            stats.rasterOps |= ((rop >> 16) & 0xFF) != 0xCC;
            bool topDown = false;
            const QImage image =
                dibOf(record, offBmi, cbBmi, offBits, cbBits, usage, false, topDown);
            if (image.isNull())
                player.stretchBlt(QRectF(x, y, w, h), QImage(), {}, 0x00AA0029);
            else
                player.stretchBlt(QRectF(x, y, w, h), image,
                                  dibSource(image, topDown, xs, ys, ws, hs), rop);
            break;
        }
        case 82: {
            const std::uint32_t index = r.u32();
            Font font;
            font.height = r.s32();
            font.width = r.s32();
            font.escapement = r.s32();
            r.skip(4);
            font.weight = r.s32();
            font.italic = r.u8();
            font.underline = r.u8();
            font.strikeOut = r.u8();
            font.charset = r.u8();
            r.skip(4);
            QString face = utf16(r.sub(std::min<std::size_t>(64, r.remaining())),
                                 std::min<std::size_t>(32, r.remaining() / 2));
            // The name field has a fixed length, so whatever follows the first null is leftover
            // data. Without a null the whole field is the name.
            face.truncate(face.indexOf(QChar(0)) < 0 ? face.size() : face.indexOf(QChar(0)));
            font.face = face;
            r.skip(r.remaining());
            player.createObjectAt(index, font);
            break;
        }
        case 83:
        case 84: {
            r.skip(16 + 4 + 8);
            const QPointF reference = point32(r);
            const std::uint32_t chars = r.u32(), offString = r.u32(), options = r.u32();
            const QRectF rect = rect32(r);
            const std::uint32_t offDx = r.u32();
            if (!r.ok())
                break;
            // Even the byte form needs one byte for each character, so a count above the record
            // size cannot fit. The test comes before the count is multiplied below.
            if (chars > recordSize)
                throw bad(QStringLiteral("text beyond its record"));
            QString text;
            if (type == 84) {
                text = utf16(part(record, offString, chars * 2), chars);
            } else {
                const ByteReader s = part(record, offString, chars);
                // Byte strings depend on the charset of the font currently selected in the player,
                // so the earlier font records must have been played by now.
                text = decodeText(
                    QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(chars)),
                    player.font().charset);
            }
            std::vector<double> dx, dy;
            const bool pdy = options & kEtoPdy;
            // With the flag set, each character has a horizontal and a vertical step, stored as
            // pairs. Three characters then take 6 values, or 24 bytes, instead of 3 values and 12
            // bytes.
            const std::size_t values = std::size_t(chars) * (pdy ? 2 : 1);
            if (offDx != 0 && chars > 0) {
                ByteReader d = part(record, offDx, std::uint32_t(values * 4));
                for (std::uint32_t i = 0; i < chars; ++i) {
                    dx.push_back(d.s32());
                    if (pdy)
                        dy.push_back(d.s32());
                }
            }
            // EXTTEXTOUTA spaces bytes, not characters; without a match the font's own spacing
            // is used.
            if (dx.size() != std::size_t(text.size())) {
                dx.clear();
                dy.clear();
            }
            player.textOut(reference, text, dx, dy, int(options), rect);
            break;
        }
        case 93:
        case 94: {
            const std::uint32_t index = r.u32(), usage = r.u32(), offBmi = r.u32(), cbBmi = r.u32(),
                                offBits = r.u32(), cbBits = r.u32();
            if (!r.ok())
                break;
            bool topDown = false;
            Brush brush;
            brush.style = 3;
            brush.color = Qt::black;
            // Type 93 passes 0 in place of its usage field, so its bitmap is decoded whatever that
            // field says. Type 94 with a nonzero usage gets a null pattern, but the brush is still
            // created so that its index refers to something.
            brush.pattern = dibOf(record, offBmi, cbBmi, offBits, cbBits, type == 93 ? 0 : usage,
                                  false, topDown);
            player.createObjectAt(index, brush);
            break;
        }
        case 95: {
            const std::uint32_t index = r.u32();
            r.skip(16);
            Pen pen;
            pen.style = int(r.u32());
            pen.width = r.u32();
            const std::uint32_t brushStyle = r.u32();
            pen.color = colorRef(r);
            r.skip(4);
            const std::uint32_t entries = r.u32();
            // The dash lengths are read only once the record is known to hold them all, 4 bytes
            // each.
            if (!r.ok() || !r.has(std::size_t(entries) * 4))
                throw bad(QStringLiteral("pen style beyond the record"));
            for (std::uint32_t i = 0; i < entries; ++i)
                pen.dashes.push_back(r.u32());
            // Only the low four bits are replaced and the higher style bits stay: 0x10202 becomes
            // 0x10205.
            if (brushStyle == 1)
                pen.style = (pen.style & ~0xF) | 5;
            player.createObjectAt(index, pen);
            r.skip(r.remaining());
            break;
        }
        case 118: {
            r.skip(16);
            const std::uint32_t vertices = r.u32(), shapes = r.u32(), mode = r.u32();
            // A vertex takes 16 bytes: two 32-bit coordinates and four 16-bit channels, the last
            // of which is skipped.
            if (!r.has(std::size_t(vertices) * 16))
                throw bad(QStringLiteral("gradient beyond the record"));
            struct Vertex {
                QPointF at;
                QColor color;
            };
            std::vector<Vertex> v(vertices);
            for (auto& vertex : v) {
                vertex.at = point32(r);
                // Channels have 16 bits and QColor takes 8, so the high byte is kept: 0xFF00
                // becomes 255.
                const int red = r.u16() >> 8, green = r.u16() >> 8, blue = r.u16() >> 8;
                r.skip(2);
                vertex.color = QColor(red, green, blue);
            }
            // Mode 2 lists triangles with three vertex indices each; other modes list rectangles
            // by two corners.
            const std::size_t perShape = mode == 2 ? 3 : 2;
            if (!r.has(std::size_t(shapes) * perShape * 4))
                throw bad(QStringLiteral("gradient shapes beyond the record"));
            for (std::uint32_t s = 0; s < shapes; ++s) {
                std::uint32_t k[3] = {0, 0, 0};
                for (std::size_t i = 0; i < perShape; ++i) {
                    k[i] = r.u32();
                    // The index comes from the file and is used to subscript v below, so it has to
                    // be checked first.
                    if (k[i] >= vertices)
                        throw bad(QStringLiteral("gradient vertex outside the list"));
                }
                if (mode == 2) {
                    const QColor a = v[k[0]].color, b = v[k[1]].color, c = v[k[2]].color;
                    // A triangle is filled with one flat colour, the mean of its corners: red
                    // values of 255, 0 and 0 give 85.
                    player.gradientTriangle(QPolygonF{v[k[0]].at, v[k[1]].at, v[k[2]].at},
                                            QColor((a.red() + b.red() + c.red()) / 3,
                                                   (a.green() + b.green() + c.green()) / 3,
                                                   (a.blue() + b.blue() + c.blue()) / 3));
                } else {
                    player.gradientRect(QRectF(v[k[0]].at, v[k[1]].at), v[k[0]].color,
                                        v[k[1]].color, mode == 1);
                }
            }
            r.skip(r.remaining());
            break;
        }
        default:
            // Comments (EMF+ among them), colour management, layout and the blits we cannot
            // express draw nothing here.
            r.skip(r.remaining());
            break;
        }
        // One check for all the cases: a read past the record's end in any of them refuses the
        // file here, even if the player has already been called with the values.
        if (!r.ok())
            throw bad(QStringLiteral("record %1 (type %2) ends early").arg(count).arg(type));
        // Advances by the declared size, not by what the case consumed, so fields or padding a
        // case leaves unread do not shift the next record.
        pos += recordSize;
    }
    return stats;
}

} // namespace kx::metafile
