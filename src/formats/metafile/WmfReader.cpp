// The WMF record reader: the headers, the walk over the records, and the dispatch of each record
// to the handler of the family that the record list names (RecordTypes.h, WmfRecords.h).
#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/metafile/MetafileLog.h"
#include "formats/metafile/Readers.h"
#include "formats/metafile/Slack.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

Failure bad(const QString& why) {
    return malformed(Dialect::Wmf, why);
}

// The end record ends the walk.
void playWmfWalk(const WmfRecord&, ByteReader& r, Playback&) {
    r.skip(r.remaining());
}

// Records that change nothing drawn here (escapes, palette changes, flood fills, the old
// device-dependent bitmaps, justification and layout), and functions no list names.
void playWmfIgnored(const WmfRecord& record, ByteReader& r, Playback& play) {
    logNotDrawn(play.stats.notDrawn, "WMF", record.function, wmfRecordName(record.function));
    r.skip(r.remaining());
}

// The record list expands to one case per function, and the family is pasted onto playWmf to name
// the handler: the family Text calls playWmfText. A function without a case leaves the switch and
// is logged as not drawn.
void playRecord(const WmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.function) {
#define KX_DISPATCH(name, number, family)                                                          \
    case name:                                                                                     \
        return playWmf##family(record, r, play);
        KX_WMF_RECORDS(KX_DISPATCH)
#undef KX_DISPATCH
    }
    playWmfIgnored(record, r, play);
}

} // namespace

QPointF wmfPointYX(ByteReader& r) {
    const double y = r.s16();
    const double x = r.s16();
    return {x, y};
}

QRectF wmfRectBRTL(ByteReader& r) {
    // Initializers in one declaration run left to right, which keeps the stored order. The
    // rectangle is not normalized: left 50 and right 10 give a width of -40.
    const double b = r.s16(), rt = r.s16(), t = r.s16(), l = r.s16();
    return QRectF(QPointF(l, t), QPointF(rt, b));
}

// Joins an EMF that is spread over escape comments and returns it only when the pieces add up to
// the announced size; otherwise the result is empty. It walks the records on its own, plays
// nothing, and stops at a bad record length where playWmf would throw.
QByteArray embeddedEmf(const QByteArray& data, const WmfInfo& info) {
    constexpr std::uint16_t kMfComment = 0x000F;
    constexpr std::uint32_t kWmfComment = 0x43464D57, kEmfComment = 1, kVersion = 0x00010000;
    constexpr std::size_t kPieceHeader = 34; // the comment's fields before its piece
    QByteArray emf;
    std::uint32_t total = 0;
    ByteReader file(data.constData(), std::size_t(data.size()));
    std::size_t pos = info.recordsStart;
    while (file.size() >= pos + 6) {
        file.seek(pos);
        const std::uint32_t words = file.u32();
        const std::uint16_t function = file.u16();
        // Lengths count 16-bit words, so 20 bytes left allow at most 10. The minimum of 3 keeps
        // the subtraction of 6 below from wrapping and the walk moving forward.
        if (words < 3 || words > (file.size() - pos) / 2 || function == META_EOF)
            break;
        ByteReader r = ByteReader(data.constData() + pos + 6, std::size_t(words) * 2 - 6);
        // Moved on before the comment is examined, so that each continue below reaches the next
        // record.
        pos += std::size_t(words) * 2;
        if (function != META_ESCAPE || r.u16() != kMfComment)
            continue;
        const std::size_t bytes = r.u16();
        // At least 34 bytes are required, so that bytes - kPieceHeader cannot wrap, and has(bytes)
        // also covers the piece copied later.
        if (bytes < kPieceHeader || !r.has(bytes) || r.u32() != kWmfComment ||
            r.u32() != kEmfComment || r.u32() != kVersion)
            continue;
        r.skip(2 + 4 + 4); // checksum, flags, pieces in all
        const std::uint32_t piece = r.u32();
        r.skip(4); // bytes remaining after this piece
        const std::uint32_t size = r.u32();
        // Each piece repeats the full size. With a size of 10000, pieces of 8000 and 2000 are
        // joined, while 8000 and 3000 would overrun it and give up the whole EMF.
        if ((total != 0 && size != total) || piece > bytes - kPieceHeader ||
            emf.size() + qsizetype(piece) > qsizetype(size))
            return {};
        total = size;
        emf.append(reinterpret_cast<const char*>(r.here()), qsizetype(piece));
    }
    return total != 0 && emf.size() == qsizetype(total) ? emf : QByteArray();
}

// Reads an optional placeable header of 22 bytes and the standard one of 18, and throws if either
// is unusable. In a placeable file the records start at 22 + 18 = 40.
WmfInfo readWmfInfo(const QByteArray& data) {
    ByteReader r(data.constData(), std::size_t(data.size()));
    WmfInfo info;
    if (r.u32() == 0x9AC6CDD7u) {
        info.placeable = true;
        r.skip(2);
        const double left = r.s16(), top = r.s16(), right = r.s16(), bottom = r.s16();
        info.inch = r.u16();
        r.skip(6);
        info.bounds = QRectF(QPointF(left, top), QPointF(right, bottom));
        // Only a zero width or height is refused; bounds stored with right before left have a
        // negative width and are kept as they are.
        if (info.inch <= 0 || info.bounds.width() == 0 || info.bounds.height() == 0)
            throw bad(QStringLiteral("empty placeable bounds"));
        info.recordsStart = 22;
    } else {
        // The four bytes just tested belong to the standard header, so they are read again.
        r.seek(0);
    }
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

// Plays the records in file order up to the end record. Each handler gets a reader confined to its
// record's fields, and pos then moves by the stated length, not by what was read, so fields a
// handler leaves unread do not disturb the walk.
PlayStats playWmf(const QByteArray& data, const WmfInfo& info, GdiPlayer& player) {
    PlayStats stats;
    Playback play{player, stats};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    std::size_t pos = info.recordsStart;
    std::size_t count = 0;
    for (;;) {
        // Testing pos > size first keeps the unsigned subtraction from wrapping.
        if (pos > size || size - pos < 6) {
            if (slack::wmfEndCutShort(bytes, size, pos))
                break;
            throw bad(QStringLiteral("file ends without its end record"));
        }
        ByteReader head(bytes + pos, 6);
        const std::uint32_t words = head.u32();
        const std::uint16_t function = head.u16();
        if (words < 3 || words > (size - pos) / 2)
            throw bad(QStringLiteral("record %1 has a bad length").arg(count));
        if (++count > kMaxRecords)
            throw bad(QStringLiteral("too many records"));
        if (function == META_EOF)
            break;
        ByteReader r(bytes + pos + 6, std::size_t(words) * 2 - 6);
        playRecord(WmfRecord{function, words}, r, play);
        // A record whose fields ran past its end is accepted only directly before an end record,
        // whole or cut short. By now the handler has already played it.
        if (!r.ok() && !slack::wmfEndCutShort(bytes, size, pos + std::size_t(words) * 2))
            throw bad(QStringLiteral("record %1 (function 0x%2) ends early")
                          .arg(count)
                          .arg(function, 4, 16, QLatin1Char('0')));
        pos += std::size_t(words) * 2;
    }
    // Asked for after the walk, when all the fills have been made.
    stats.rasterOps |= player.filledInXor();
    return stats;
}

PlayStats playWmfInto(const QByteArray& data, const WmfInfo& info, GdiPlayer& player,
                      const QRectF& bounds, QSizeF viewport) {
    DeviceContext& dc = player.dc();
    // The mode goes first because GDI heeds extents only in its scalable modes. A window 1000 wide
    // on a viewport 500 wide makes a logical unit half a device unit, until a record sets another
    // mapping.
    dc.setMapMode(MM_ANISOTROPIC);
    dc.setWindowOrg(bounds.topLeft());
    dc.setWindowExt(bounds.size());
    dc.setViewportOrg(QPointF(0, 0));
    dc.setViewportExt(viewport);
    return playWmf(data, info, player);
}

} // namespace kx::metafile
