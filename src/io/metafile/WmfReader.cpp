// The WMF record reader: 16-bit records played on the shared device context.
#include <vector>

#include "document/Failure.h"
#include "io/ByteReader.h"
#include "io/metafile/MetafileSupport.h"
#include "io/metafile/Readers.h"

namespace kx::metafile {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("WMF: ") + why);
}

// Points in record parameters are stored y first: the values 5, 10 give the point (10, 5).
QPointF yx(ByteReader& r) {
    const double y = r.s16();
    const double x = r.s16();
    return {x, y};
}

// Rectangles are stored bottom, right, top, left.
QRectF brtl(ByteReader& r) {
    // Declarators are initialised left to right, so the reads follow the stored order. The corners
    // are kept as given, so a mirrored rectangle has a negative width or height.
    const double b = r.s16(), rt = r.s16(), t = r.s16(), l = r.s16();
    return QRectF(QPointF(l, t), QPointF(rt, b));
}

// Reads n points stored x first, unlike yx(). The count is checked against the record before
// memory is reserved, so a wrong count throws instead of causing a large allocation.
QPolygonF points(ByteReader& r, std::size_t n) {
    if (!r.has(4 * n))
        throw bad(QStringLiteral("point count beyond the record"));
    QPolygonF p;
    p.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x = r.s16();
        const double y = r.s16();
        p.append(QPointF(x, y));
    }
    return p;
}

// A DIB stored whole (header, colours, bits): split where the colour table ends.
QImage packedDib(ByteReader r, bool& topDown) {
    // The header is parsed through a copy, which leaves r at the start of the bitmap for the split
    // below.
    ByteReader h = r;
    const std::uint32_t headerSize = h.u32();
    std::size_t colours = 0;
    std::size_t masks = 0;
    if (headerSize == 12) {
        // Passes width, height and planes, two bytes each. This header has three-byte colours and
        // no count of them, so 8 bits means 256 * 3 = 768 bytes.
        h.skip(6);
        const int bits = h.u16();
        colours = bits <= 8 ? (std::size_t(1) << bits) * 3 : 0;
    } else if (headerSize >= 40 && headerSize <= 124) {
        // Passes width, height and planes to reach the bit depth; the later skip passes the image
        // size and both resolutions to reach the number of colours used.
        h.skip(10);
        const int bits = h.u16();
        const std::uint32_t compression = h.u32();
        h.skip(12);
        const std::uint32_t used = h.u32();
        if (!h.ok())
            throw bad(QStringLiteral("bitmap header beyond the record"));
        // Up to 8 bits, a count of zero or one above the maximum means the full table: 4 bits with
        // 0 used gives 16 * 4 = 64 bytes. Deeper bitmaps have a table only if the count says so.
        if (bits <= 8)
            colours = (used == 0 || used > (1u << bits) ? (1u << bits) : used) * 4;
        else
            colours = std::size_t(used) * 4;
        // A 40-byte header is followed by its channel masks, three of four bytes for compression 3
        // and four for compression 6. Longer headers hold the masks themselves, so nothing is
        // added for them.
        if (headerSize == 40 && compression == 3)
            masks = 12;
        if (headerSize == 40 && compression == 6)
            masks = 16;
    } else {
        throw bad(QStringLiteral("bitmap header of unknown size"));
    }
    // For a 40-byte header with 4 bits, no masks and a full table this is 40 + 0 + 64 = 104.
    const std::size_t infoSize = headerSize + masks + colours;
    if (infoSize > r.size())
        throw bad(QStringLiteral("bitmap colours beyond the record"));
    // The header part has to be cut off first, since whatever remains in r after it is taken as
    // the pixel bits.
    ByteReader info = r.sub(infoSize);
    return decodeDib(info, r.sub(r.remaining()), false, topDown);
}

// Bottom-up bitmaps count the source y from the lowest row, while QImage counts from the top. In
// an image 100 high, y 10 and h 20 become 100 - 10 - 20 = 70.
QRectF dibSource(const QImage& image, bool topDown, double x, double y, double w, double h) {
    if (topDown)
        return QRectF(x, y, w, h);
    return QRectF(x, image.height() - y - h, w, h);
}

// A region: scans of rectangles, logical units.
QPainterPath regionOf(ByteReader& r) {
    r.skip(2 + 2 + 4 + 2); // next in chain, object type, object count, region size
    const int scans = r.s16();
    r.skip(2 + 8); // max scan, bounding rectangle
    QPainterPath area;
    for (int s = 0; s < scans; ++s) {
        // The count is of x coordinates, not rectangles: 4 means two left and right pairs sharing
        // this top and bottom. The check then wants 4 * 2 + 2 = 10 bytes, the last two for the
        // count repeated after the scan.
        const int count = r.u16();
        const double top = r.s16(), bottom = r.s16();
        if (!r.has(std::size_t(count) * 2 + 2))
            throw bad(QStringLiteral("region scan beyond the record"));
        for (int i = 0; i + 1 < count; i += 2) {
            const double left = r.s16(), right = r.s16();
            area.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)).normalized());
        }
        // An odd count leaves one coordinate without a partner; it is passed over so that the next
        // scan starts at the right place.
        if (count % 2)
            r.skip(2);
        r.skip(2);
    }
    // With winding fill, overlapping rectangles join; the default odd-even rule would cut holes
    // where they overlap.
    area.setFillRule(Qt::WindingFill);
    return area;
}

// std::get_if returns null both for a null pointer and for an object of another type, so callers
// need a single test before using the result.
const Region* regionAt(GdiPlayer& player, std::uint32_t index) {
    return std::get_if<Region>(player.object(index));
}

const Brush* brushAt(GdiPlayer& player, std::uint32_t index) {
    return std::get_if<Brush>(player.object(index));
}

} // namespace

// Reads the optional placeable header and the standard header after it, and sets recordsStart
// behind both. Short reads are caught by the one r.ok() check near the end.
WmfInfo readWmfInfo(const QByteArray& data) {
    ByteReader r(data.constData(), std::size_t(data.size()));
    WmfInfo info;
    if (r.u32() == 0x9AC6CDD7u) {
        info.placeable = true;
        // The fields of this header add up to 4 + 2 + 8 + 2 + 6 = 22 bytes. The last six include
        // the checksum, which is not compared.
        r.skip(2);
        const double left = r.s16(), top = r.s16(), right = r.s16(), bottom = r.s16();
        info.inch = r.u16();
        r.skip(6);
        info.bounds = QRectF(QPointF(left, top), QPointF(right, bottom));
        // Bounds may be mirrored, so negative sizes pass; a zero width or height is refused.
        if (info.inch <= 0 || info.bounds.width() == 0 || info.bounds.height() == 0)
            throw bad(QStringLiteral("empty placeable bounds"));
        info.recordsStart = 22;
    } else {
        // The four bytes just read belong to the standard header when the key does not match, so
        // reading starts over.
        r.seek(0);
    }
    // The header length is given in 16-bit words: 9 words are the 18 bytes read here and added to
    // recordsStart below.
    const std::uint16_t type = r.u16(), headerWords = r.u16(), version = r.u16();
    r.skip(4);
    info.objects = r.u16();
    r.skip(6);
    if (!r.ok() || (type != 1 && type != 2) || headerWords != 9 ||
        (version != 0x100 && version != 0x300))
        throw bad(QStringLiteral("no metafile header"));
    if (info.objects > kMaxObjects)
        throw bad(QStringLiteral("object table too large"));
    info.recordsStart += 18;
    return info;
}

// Walks the records from recordsStart to the end record and turns each into calls on the player.
// It throws on malformed input, by which time earlier records have already been played. rasterOps
// in the result is set once an operation other than a plain copy appears.
PlayStats playWmf(const QByteArray& data, const WmfInfo& info, GdiPlayer& player) {
    PlayStats stats;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    std::size_t pos = info.recordsStart;
    std::size_t count = 0;
    for (;;) {
        // The smallest record is six bytes, a four-byte length and a two-byte function. Testing
        // pos > size first keeps the unsigned subtraction from wrapping.
        if (pos > size || size - pos < 6)
            throw bad(QStringLiteral("file ends without its end record"));
        ByteReader head(bytes + pos, 6);
        const std::uint32_t words = head.u32();
        const std::uint16_t function = head.u16();
        // The length counts 16-bit words including the three of the header. The lower limit also
        // guarantees that the loop moves forward, and halving the remaining size avoids an
        // overflow from doubling words.
        if (words < 3 || words > (size - pos) / 2)
            throw bad(QStringLiteral("record %1 has a bad length").arg(count));
        if (++count > kMaxRecords)
            throw bad(QStringLiteral("too many records"));
        // The end record stops playback; bytes behind it are not looked at.
        if (function == 0x0000)
            break;
        // The reader covers this record's parameters alone, so a short record cannot read into the
        // next one. A length of 5 words leaves 5 * 2 - 6 = 4 bytes.
        ByteReader r(bytes + pos + 6, std::size_t(words) * 2 - 6);
        switch (function) {
        case 0x0102:
            player.setBkMode(r.u16());
            break;
        case 0x0103:
            player.setMapMode(r.u16());
            break;
        case 0x0104: {
            const int rop = r.u16();
            // 13 is R2_COPYPEN, the plain overwrite; any other mode is reported to the caller
            // through the stats.
            stats.rasterOps |= rop != 13;
            player.setRop2(rop);
            break;
        }
        case 0x0106:
            player.setPolyFillMode(r.u16());
            break;
        case 0x0107:
            player.setStretchMode(r.u16());
            break;
        case 0x0108:
            player.setTextCharExtra(r.s16());
            break;
        case 0x0201:
            player.setBkColor(colorRef(r));
            break;
        case 0x0209:
            player.setTextColor(colorRef(r));
            break;
        case 0x012E:
            player.setTextAlign(r.u16());
            break;
        case 0x020B:
            player.setWindowOrg(yx(r));
            break;
        case 0x020C: {
            // Extents are stored height first, so yx() puts the width in x and the height in y.
            const QPointF e = yx(r);
            player.setWindowExt(QSizeF(e.x(), e.y()));
            break;
        }
        case 0x020D:
            player.setViewportOrg(yx(r));
            break;
        case 0x020E: {
            const QPointF e = yx(r);
            player.setViewportExt(QSizeF(e.x(), e.y()));
            break;
        }
        case 0x020F:
            player.offsetWindowOrg(yx(r));
            break;
        case 0x0211:
            player.offsetViewportOrg(yx(r));
            break;
        case 0x0410:
        case 0x0412: {
            // The four factors are stored in reverse of the parameter order, each denominator
            // ahead of its numerator, y ahead of x.
            const double yDen = r.s16(), yNum = r.s16(), xDen = r.s16(), xNum = r.s16();
            if (function == 0x0410)
                player.scaleWindowExt(xNum, xDen, yNum, yDen);
            else
                player.scaleViewportExt(xNum, xDen, yNum, yDen);
            break;
        }
        case 0x001E:
            player.saveDc();
            break;
        case 0x0127:
            player.restoreDc(r.s16());
            break;
        case 0x0214:
            player.moveTo(yx(r));
            break;
        case 0x0213:
            player.lineTo(yx(r));
            break;
        case 0x0325:
        case 0x0324: {
            const std::size_t n = r.u16();
            const QPolygonF p = points(r, n);
            if (function == 0x0325)
                player.polyline(p);
            else
                player.polygon(p);
            break;
        }
        case 0x0538: {
            const std::size_t polys = r.u16();
            // Checked before the vector is sized from the count. All the point counts come first
            // and the points follow in one run: counts 3 and 4 are followed by 7 points, checked
            // polygon by polygon in points().
            if (!r.has(2 * polys))
                throw bad(QStringLiteral("polygon count beyond the record"));
            std::vector<std::size_t> counts(polys);
            for (auto& c : counts)
                c = r.u16();
            std::vector<QPolygonF> all;
            all.reserve(polys);
            for (std::size_t c : counts)
                all.push_back(points(r, c));
            player.polyPolygon(all);
            break;
        }
        case 0x041B:
            player.rectangle(brtl(r));
            break;
        case 0x061C: {
            // The corner size comes ahead of the rectangle, height before width, so it is read
            // before brtl() runs.
            const double h = r.s16(), w = r.s16();
            player.roundRect(brtl(r), QSizeF(w, h));
            break;
        }
        case 0x0418:
            player.ellipse(brtl(r));
            break;
        case 0x0817:
        case 0x081A:
        case 0x0830: {
            // The end point is stored ahead of the start point, and both ahead of the box.
            const QPointF end = yx(r), start = yx(r);
            const QRectF box = brtl(r);
            player.arc(box, start, end,
                       function == 0x0817   ? GdiPlayer::ArcKind::Arc
                       : function == 0x081A ? GdiPlayer::ArcKind::Pie
                                            : GdiPlayer::ArcKind::Chord);
            break;
        }
        case 0x041F: {
            // The colour is stored first. Reading it inside the call would leave the order of the
            // two reads unspecified, as C++ does not fix the order of arguments.
            const QColor c = colorRef(r);
            player.setPixel(yx(r), c);
            break;
        }
        case 0x0521: {
            const int n = r.s16();
            // The string is padded to an even length and followed by its position: 5 characters
            // need 6 + 4 = 10 bytes.
            if (n < 0 || !r.has(std::size_t(n + (n & 1)) + 4))
                throw bad(QStringLiteral("text beyond the record"));
            const QByteArray text(reinterpret_cast<const char*>(r.here()), n);
            r.skip(std::size_t(n + (n & 1)));
            const QPointF at = yx(r);
            player.textOut(at, decodeText(text, player.font().charset), {}, {}, 0, {});
            break;
        }
        case 0x0A32: {
            const QPointF at = yx(r);
            const int n = r.s16();
            const int options = r.u16();
            QRectF rect;
            // The rectangle is present in the record only with one of these flags. Reading it
            // otherwise would swallow the start of the text. It is stored left, top, right,
            // bottom, unlike the order brtl() expects.
            if (options & (kEtoOpaque | kEtoClipped)) {
                const double l = r.s16(), t = r.s16(), rt = r.s16(), b = r.s16();
                rect = QRectF(QPointF(l, t), QPointF(rt, b));
            }
            if (n < 0 || !r.has(std::size_t(n)))
                throw bad(QStringLiteral("text beyond the record"));
            const QByteArray text(reinterpret_cast<const char*>(r.here()), n);
            r.skip(std::size_t(n));
            if (n & 1)
                r.skip(std::min<std::size_t>(1, r.remaining()));
            std::vector<double> dx;
            const QString unicode = decodeText(text, player.font().charset);
            // The spacing array is optional. If fewer than two bytes per text byte remain, dx
            // stays empty and textOut measures the string itself.
            if (r.remaining() >= std::size_t(n) * 2) {
                // Spacing is given per byte; a double-byte character takes the sum of its two.
                std::vector<double> perByte(static_cast<std::size_t>(n));
                for (auto& d : perByte)
                    d = r.s16();
                // As many units as bytes means a single-byte text, so the spacing applies
                // unchanged.
                if (unicode.size() == n) {
                    dx = perByte;
                } else {
                    // Otherwise the bytes are grouped by character. If three bytes with spacing 8,
                    // 8, 10 decode to a double-byte character and a single one, dx becomes 16, 10.
                    QByteArray probe;
                    std::size_t b = 0;
                    for (qsizetype i = 0; i < unicode.size() && b < perByte.size(); ++i) {
                        // Consume bytes until they decode to one more unit.
                        double sum = 0;
                        probe.clear();
                        while (b < perByte.size()) {
                            probe.append(text[qsizetype(b)]);
                            sum += perByte[b++];
                            // A lone lead byte decodes to nothing or to the replacement character,
                            // so another byte is added until a real character appears.
                            if (decodeText(probe, player.font().charset).size() >= 1 &&
                                !decodeText(probe, player.font().charset).contains(QChar(0xFFFD)))
                                break;
                        }
                        dx.push_back(sum);
                    }
                }
            }
            player.textOut(at, unicode, dx, {}, options, rect);
            break;
        }
        case 0x02FA: {
            Pen pen;
            pen.style = r.u16();
            pen.width = r.s16();
            // The pen width is stored as a point of which x is the width; y is passed over.
            r.skip(2);
            pen.color = colorRef(r);
            player.createObject(pen);
            break;
        }
        case 0x02FC: {
            Brush brush;
            brush.style = r.u16();
            brush.color = colorRef(r);
            brush.hatch = r.u16();
            if (brush.style > 2)
                brush.style = 0; // pattern styles without a pattern: the colour
            player.createObject(brush);
            break;
        }
        case 0x02FB: {
            Font font;
            font.height = r.s16();
            font.width = r.s16();
            font.escapement = r.s16();
            // Passes the orientation; the text is turned by the escapement alone.
            r.skip(2);
            font.weight = r.s16();
            font.italic = r.u8();
            font.underline = r.u8();
            font.strikeOut = r.u8();
            font.charset = r.u8();
            r.skip(4);
            // Checked here because the face name is taken straight from the reader's current
            // position.
            if (!r.ok())
                throw bad(QStringLiteral("font record too short"));
            QByteArray face(reinterpret_cast<const char*>(r.here()),
                            qsizetype(std::min<std::size_t>(32, r.remaining())));
            // The name ends at its first zero byte, or fills the whole field of up to 32 bytes if
            // there is none.
            face.truncate(face.indexOf('\0') < 0 ? face.size() : face.indexOf('\0'));
            r.skip(std::size_t(face.size()));
            // Decoding the name needs the charset, which is why it comes after the numeric fields.
            font.face = decodeText(face, font.charset);
            player.createObject(font);
            break;
        }
        case 0x00F7: {
            r.skip(2);
            const std::size_t n = r.u16();
            // An entry takes four bytes, red, green, blue and a flag byte that is passed over.
            if (!r.has(4 * n))
                throw bad(QStringLiteral("palette beyond the record"));
            Palette palette;
            for (std::size_t i = 0; i < n; ++i) {
                const int red = r.u8(), green = r.u8(), blue = r.u8();
                r.skip(1);
                palette.entries.emplace_back(red, green, blue);
            }
            player.createObject(palette);
            break;
        }
        case 0x0142: {
            r.skip(2);
            const int usage = r.u16();
            bool topDown = false;
            Brush brush;
            brush.style = 3;
            brush.color = Qt::black;
            // Usage 0 means the colour table holds RGB values. For other usages the pattern stays
            // null, but the brush is still created, because later records name objects by slot and
            // a missing one would shift them.
            if (usage == 0)
                brush.pattern = packedDib(r.sub(r.remaining()), topDown);
            player.createObject(brush);
            break;
        }
        case 0x01F9:
            // An old device-dependent pattern: kept as a gray brush so the table stays in step.
            r.skip(r.remaining());
            player.createObject(Brush{0, Qt::gray, 0, {}});
            break;
        case 0x06FF:
            player.createObject(Region{regionOf(r)});
            break;
        case 0x012D:
            player.selectObject(r.u16());
            break;
        case 0x01F0:
            player.deleteObject(r.u16());
            break;
        case 0x0234:
            player.selectPalette(r.u16());
            break;
        case 0x012C: {
            // Mode 5 is RGN_COPY, which replaces the clip. A slot that holds no region passes an
            // empty optional.
            const std::uint32_t index = r.u16();
            const Region* region = regionAt(player, index);
            player.selectClipRegion(
                region ? std::optional<QPainterPath>(region->area) : std::nullopt, 5);
            break;
        }
        case 0x0220: {
            const QPointF d = yx(r);
            player.offsetClip(d);
            break;
        }
        case 0x0415:
            player.excludeClipRect(brtl(r));
            break;
        case 0x0416:
            player.intersectClipRect(brtl(r));
            break;
        case 0x0228: {
            const std::uint32_t region = r.u16(), brush = r.u16();
            const Region* g = regionAt(player, region);
            const Brush* b = brushAt(player, brush);
            // A record naming a missing object, or one of the wrong type, is skipped without an
            // error.
            if (g && b)
                player.fillRegion(g->area, *b);
            break;
        }
        case 0x0429: {
            const std::uint32_t region = r.u16(), brush = r.u16();
            // The frame thickness is stored height first.
            const double h = r.s16(), w = r.s16();
            const Region* g = regionAt(player, region);
            const Brush* b = brushAt(player, brush);
            if (g && b)
                player.frameRegion(g->area, *b, QSizeF(w, h));
            break;
        }
        case 0x012A:
        case 0x012B: {
            const Region* g = regionAt(player, r.u16());
            if (g && function == 0x012A)
                player.invertRegion(g->area);
            // PAINTREGION fills with the selected brush: a copy-pen fill of the area.
            break;
        }
        case 0x061D: {
            const std::uint32_t rop = r.u32();
            const double h = r.s16(), w = r.s16();
            const QPointF at = yx(r);
            // The operation is the third byte of the code: 0x00F00021, PATCOPY, gives 0xF0, the
            // plain copy for a blit that has no source.
            stats.rasterOps |= ((rop >> 16) & 0xFF) != 0xF0;
            player.stretchBlt(QRectF(at, QSizeF(w, h)), QImage(), {}, rop);
            break;
        }
        case 0x0940:
        case 0x0B41:
        case 0x0F43:
        case 0x0D33: {
            // The bit-block transfers of device-independent bitmaps; a transfer without a
            // bitmap is a pattern blit.
            const bool withoutBitmap = words == std::uint32_t((function >> 8) + 3);
            // The high byte of the function is the number of parameter words without a bitmap, and
            // the record header adds 3: 0x0940 gives 9 + 3 = 12 words. The raster operation starts
            // as SRCCOPY because 0x0D33 carries none.
            std::uint32_t rop = 0x00CC0020;
            int usage = 0;
            double srcW = 0, srcH = 0, xSrc = 0, ySrc = 0, w = 0, h = 0;
            QPointF at;
            if (function == 0x0D33) {
                usage = r.u16();
                // Passes the scan count and the first scan.
                r.skip(4);
                ySrc = r.s16(), xSrc = r.s16();
                // This transfer does not scale, so one stored size serves as both source and
                // destination.
                h = srcH = r.s16(), w = srcW = r.s16();
                at = yx(r);
            } else {
                rop = r.u32();
                if (function == 0x0F43)
                    usage = r.u16();
                // 0x0940 stores no source size; it takes the destination size once that has been
                // read below.
                if (function != 0x0940)
                    srcH = r.s16(), srcW = r.s16();
                ySrc = r.s16(), xSrc = r.s16();
                // A reserved word sits here only when the bitmap is absent. Missing it would shift
                // the destination size and position by one field.
                if (withoutBitmap)
                    r.skip(2);
                h = r.s16(), w = r.s16();
                at = yx(r);
                if (function == 0x0940)
                    srcW = w, srcH = h;
            }
            const int op = (rop >> 16) & 0xFF;
            stats.rasterOps |= op != 0xCC;
            // This leaves the switch, and the check behind it throws for the short record before
            // any bitmap is decoded.
            if (!r.ok())
                break;
            if (withoutBitmap) {
                player.stretchBlt(QRectF(at, QSizeF(w, h)), QImage(), {}, rop);
                break;
            }
            bool topDown = false;
            const QImage image = usage == 0 ? packedDib(r.sub(r.remaining()), topDown) : QImage();
            // A bitmap that gave no image, for example one with a palette-based usage, is passed
            // on with the operation that keeps the destination unchanged.
            if (image.isNull()) {
                player.stretchBlt(QRectF(at, QSizeF(w, h)), QImage(), {}, 0x00AA0029);
                break;
            }
            player.stretchBlt(QRectF(at, QSizeF(w, h)), image,
                              dibSource(image, topDown, xSrc, ySrc, srcW, srcH), rop);
            break;
        }
        default:
            // Escapes, palette animation, flood fills and the old device-dependent bitmaps
            // draw nothing here.
            r.skip(r.remaining());
            break;
        }
        // The reads above are mostly unchecked, and this single test catches any that ran past the
        // record. The player may already have been called with values from such a read, but the
        // exception ends playback.
        if (!r.ok())
            throw bad(QStringLiteral("record %1 (function 0x%2) ends early")
                          .arg(count)
                          .arg(function, 4, 16, QLatin1Char('0')));
        // Moves by the declared length, not by what was read, so surplus parameters at the end of
        // a record are ignored.
        pos += std::size_t(words) * 2;
    }
    return stats;
}

} // namespace kx::metafile
