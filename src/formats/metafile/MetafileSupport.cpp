#include "formats/metafile/MetafileSupport.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <QBuffer>
#include <QPainterPath>

#include "files/Failure.h"
#include "formats/BmpReader.h"
#include "formats/FormatTable.h"

namespace kx::metafile {
namespace {

Failure bad(const char* why) {
    return Failure(QStringLiteral("metafile bitmap: %1").arg(why));
}

const char* codePage(int charset) {
    switch (charset) {
    case 2:
        return "ISO-8859-1"; // symbol fonts: the byte is the glyph
    case 77:
        return "MACINTOSH";
    case 128:
        return "CP932";
    case 129:
        return "CP949";
    case 130:
        return "JOHAB";
    case 134:
        return "GBK";
    case 136:
        return "BIG5";
    case 161:
        return "CP1253";
    case 162:
        return "CP1254";
    case 163:
        return "CP1258";
    case 177:
        return "CP1255";
    case 178:
        return "CP1256";
    case 186:
        return "CP1257";
    case 204:
        return "CP1251";
    case 222:
        return "CP874";
    case 238:
        return "CP1250";
    case 255:
        return "CP437";
    default:
        return "CP1252";
    }
}

// The union of rects[first, last): halves at a time, so that each union stays small.
QRegion unite(const QList<QRect>& rects, qsizetype first, qsizetype last) {
    if (last - first == 1)
        return QRegion(rects[first]);
    const qsizetype middle = first + (last - first) / 2;
    return unite(rects, first, middle) | unite(rects, middle, last);
}

} // namespace

QByteArray knownDibHeader(ByteReader info) {
    const QByteArray whole(reinterpret_cast<const char*>(info.data()), qsizetype(info.size()));
    const std::uint32_t headerSize = info.u32();
    info.seek(16);
    const std::uint32_t compression = info.u32();
    constexpr std::uint32_t kKnown[] = {12, 40, 52, 56, 108, 124};
    if (!info.ok() || headerSize < 40 || headerSize > whole.size() ||
        std::find(std::begin(kKnown), std::end(kKnown), headerSize) != std::end(kKnown))
        return whole;
    QByteArray known = whole.left(40);
    known[0] = 40;
    known[1] = known[2] = known[3] = 0;
    // BI_BITFIELDS and BI_ALPHABITFIELDS: masks after a 40-byte header, inside a longer one.
    const qsizetype masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;
    if (masks > 0 && headerSize >= 40 + masks)
        known += whole.mid(40, masks);
    return known + whole.mid(qsizetype(headerSize));
}

std::size_t dibPixelBytes(ByteReader info) {
    const std::uint32_t headerSize = info.u32();
    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
        width = info.u16();
        height = info.u16();
        info.skip(2);
        bits = info.u16();
    } else {
        width = info.s32();
        height = info.s32();
        info.skip(2);
        bits = info.u16();
        compression = info.u32();
    }
    if (!info.ok() || width <= 0 || width > (1 << 24) || height == 0 || bits == 0 || bits > 32 ||
        (compression != 0 && compression != 3 && compression != 6))
        return 0;
    const std::int64_t rows = height < 0 ? -height : height;
    return std::size_t((width * bits + 31) / 32 * 4 * std::min<std::int64_t>(rows, 1 << 24));
}

bool embedsPicture(ByteReader info) {
    const std::uint32_t headerSize = info.u32();
    info.seek(16);
    const std::uint32_t compression = info.u32();
    return info.ok() && headerSize >= 40 && (compression == 4 || compression == 5);
}

QImage decodeDib(ByteReader info, ByteReader bits, bool keepAlpha, bool& topDown) {
    ByteReader head = info;
    const std::uint32_t headerSize = head.u32();
    if (!head.ok() || headerSize < 12 || headerSize > info.size())
        throw bad("header outside the record");
    std::uint32_t compression = 0;
    topDown = false;
    if (headerSize >= 40) {
        head.seek(8);
        topDown = head.s32() < 0;
        head.skip(4);
        compression = head.u32();
    }
    const QByteArray bitBytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bits.data()), qsizetype(bits.size()));
    try {
        if (compression == 4 || compression == 5) {
            // The bits are a whole JPEG or PNG file, and nothing else: no picture nests another
            // through here.
            QImage image;
            ranWhole([&] {
                image = decodeEmbeddedPicture(bitBytes, compression == 4 ? PictureKind::Jpeg
                                                                         : PictureKind::Png);
            });
            return image;
        }
        // The BITMAPINFO and the bits one after the other, as a packed DIB: where the record
        // holds them so already, a view of it.
        QByteArray dib;
        if (info.data() + info.size() == bits.data())
            dib = QByteArray::fromRawData(reinterpret_cast<const char*>(info.data()),
                                          qsizetype(info.size() + bits.size()));
        else
            dib = QByteArray(reinterpret_cast<const char*>(info.data()), qsizetype(info.size())) +
                  bitBytes;
        QBuffer buffer(&dib);
        buffer.open(QIODevice::ReadOnly);
        BmpLayout layout = readDibLayout(buffer, std::uint32_t(info.size()));
        checkBmpData(buffer, layout);
        const int bitCount = layout.bitCount;
        if (keepAlpha && bitCount == 32 && layout.compression == kBiRgb) {
            layout.masks[3] = 0xFF000000;
            QImage image = decodeBmp(buffer, layout);
            // The device's alpha is premultiplied; keep colours within it.
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const int a = qAlpha(row[x]);
                    row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a),
                                   std::min(qBlue(row[x]), a), a);
                }
            }
            image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
            return image;
        }
        // Only a blend reads alpha: every other transfer copies colour alone, whatever mask the
        // header gives the fourth byte (often nought, which read as alpha leaves nothing drawn).
        if (!keepAlpha)
            layout.masks[3] = 0;
        // Bitmaps of 1, 4 and 8 bits stay indexed and those of 24 and 32 bits come as 32-bit
        // pixels: the painter draws them as the device does.
        if (layout.encoding == BmpEncoding::Rgb &&
            (bitCount == 1 || bitCount == 4 || bitCount == 8))
            return decodeBmpIndices(buffer, layout);
        QImage image = decodeBmp(buffer, layout);
        if ((bitCount == 24 || bitCount == 32) && image.format() == QImage::Format_BGR888)
            image = image.convertToFormat(QImage::Format_RGB32);
        return image;
    } catch (const Failure& failure) {
        // Only the decoders called above throw here (this function's own refusals come before),
        // and each of their failures, whatever its code, is this file's fault: a bitmap too
        // large for the surface is not a picture too large.
        throw bad(qPrintable(failure.message()));
    }
}

QString decodeText(const QByteArray& bytes, int charset) {
    if (bytes.isEmpty())
        return QString();
    iconv_t cd = iconv_open("UTF-16LE", codePage(charset));
    if (cd == iconv_t(-1))
        return QString::fromLatin1(bytes);
    QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    std::size_t inLeft = std::size_t(bytes.size());
    char* o = out.data();
    std::size_t outLeft = std::size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == std::size_t(-1)) {
            if (outLeft < 2)
                break;
            // An undecodable byte becomes the replacement character and is stepped over.
            o[0] = char(0xFD);
            o[1] = char(0xFF);
            o += 2;
            outLeft -= 2;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    const qsizetype units = (out.size() - qsizetype(outLeft)) / 2;
    return QString(reinterpret_cast<const QChar*>(out.constData()), units);
}

std::uint32_t glyphCount(const QRawFont& font) {
    const QByteArray maxp = font.fontTable("maxp");
    if (maxp.size() < 6)
        return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(std::uint8_t(maxp[4])) << 8 | std::uint8_t(maxp[5]);
}

std::optional<QRegion> pixelsOfRectangles(const QPainterPath& path, bool snap, bool sampled) {
    if (path.elementCount() % 5 != 0)
        return std::nullopt;
    QList<QRect> rects;
    rects.reserve(path.elementCount() / 5);
    for (int i = 0; i < path.elementCount(); i += 5) {
        QPointF p[5];
        for (int k = 0; k < 5; ++k)
            p[k] = path.elementAt(i + k);
        if (!path.elementAt(i).isMoveTo() || p[4] != p[0])
            return std::nullopt;
        for (int k = 1; k < 5; ++k)
            if (!path.elementAt(i + k).isLineTo() ||
                (p[k].x() != p[k - 1].x() && p[k].y() != p[k - 1].y()))
                return std::nullopt;
        const QRectF r = QRectF(p[0], p[2]).normalized();
        // Qt's rasteriser puts a path without smoothing on a grid of 1/64 pixel and takes the
        // pixels whose centres lie inside, a centre on a left or top edge out and on a right or
        // bottom one in: as rounding half up from the grid.
        // Edges far beyond any picture (or not numbers) are held there, so that they still fit
        // an int.
        const auto edge = [sampled](double e) {
            constexpr double kFar = double(1 << 24);
            e = !(e > -kFar) ? -kFar : std::min(e, kFar);
            return int(sampled ? std::floor(std::round(e * 64) / 64 + 0.5) : std::lround(e));
        };
        const QRect whole(QPoint(edge(r.left()), edge(r.top())),
                          QPoint(edge(r.right()), edge(r.bottom())));
        if (!snap && !sampled && QRectF(whole.topLeft(), whole.bottomRight()) != r)
            return std::nullopt;
        if (whole.right() > whole.left() && whole.bottom() > whole.top())
            rects.append(whole.adjusted(0, 0, -1, -1));
    }
    return rects.isEmpty() ? QRegion() : unite(rects, 0, rects.size());
}

} // namespace kx::metafile
