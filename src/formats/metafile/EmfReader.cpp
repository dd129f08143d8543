// The EMF record reader: the header, the walk over the records, and the dispatch of each record
// to the handler of the family that the record list names (RecordTypes.h, EmfRecords.h). EMF+
// records travel in comment records and are skipped; the GDI records beside them draw the
// picture.
#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileLog.h"
#include "formats/metafile/Readers.h"
#include "formats/metafile/Slack.h"

namespace kx::metafile {
namespace {

Failure bad(const QString& why) {
    return malformed(Dialect::Emf, why);
}

// The header's fields are read by readEmfInfo, and the end record ends the walk.
void playEmfWalk(const EmfRecord&, ByteReader& r, Playback&) {
    r.skip(r.remaining());
}

// Records that change nothing drawn here (comments, EMF+ among them; colour management, layout,
// palettes being realised, escapes and the blits we cannot express), and types no list names.
void playEmfIgnored(const EmfRecord& record, ByteReader& r, Playback& play) {
    logNotDrawn(play.stats.notDrawn, "EMF", record.type, emfRecordName(record.type));
    r.skip(r.remaining());
}

void playRecord(const EmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.type) {
#define KX_DISPATCH(name, number, family)                                                          \
    case name:                                                                                     \
        return playEmf##family(record, r, play);
        KX_EMF_RECORDS(KX_DISPATCH)
#undef KX_DISPATCH
    }
    playEmfIgnored(record, r, play);
}

} // namespace

QPointF emfPoint(ByteReader& r) {
    const double x = r.s32();
    const double y = r.s32();
    return {x, y};
}

QRectF emfRect(ByteReader& r) {
    const QPointF a = emfPoint(r), b = emfPoint(r);
    return QRectF(a, b);
}

QSizeF emfSize(ByteReader& r) {
    const double cx = r.s32();
    const double cy = r.s32();
    return {cx, cy};
}

ByteReader emfPart(const ByteReader& record, std::uint32_t offset, std::uint32_t bytes) {
    if (offset > record.size() || bytes > record.size() - offset)
        throw bad(QStringLiteral("data outside its record"));
    return ByteReader(record.data() + offset, bytes);
}

QPainterPath emfRegion(ByteReader r) {
    r.skip(8); // header size and type
    const std::uint32_t n = r.u32();
    r.skip(4 + 16); // size and bounds
    if (!r.ok() || !r.has(std::size_t(n) * 16))
        throw bad(QStringLiteral("region beyond its record"));
    QPainterPath area;
    for (std::uint32_t i = 0; i < n; ++i)
        area.addRect(emfRect(r).normalized());
    area.setFillRule(Qt::WindingFill);
    return area;
}

QString emfUtf16(ByteReader r, std::size_t units) {
    if (!r.has(units * 2))
        throw bad(QStringLiteral("text beyond its record"));
    QString s(qsizetype(units), Qt::Uninitialized);
    for (std::size_t i = 0; i < units; ++i)
        s[qsizetype(i)] = QChar(r.u16());
    return s;
}

EmfInfo readEmfInfo(const QByteArray& data) {
    ByteReader r(data.constData(), std::size_t(data.size()));
    const std::uint32_t type = r.u32(), headerSize = r.u32();
    EmfInfo info;
    info.bounds = emfRect(r);
    info.frame = emfRect(r);
    const std::uint32_t signature = r.u32();
    r.skip(4);
    r.skip(4); // the file's bytes: the records say where it ends (Slack.h)
    info.records = r.u32();
    info.objects = r.u16();
    r.skip(2);  // reserved
    r.skip(12); // description and palette entries
    info.device = emfSize(r);
    // The device's size in whole millimetres places the frame on it, as LibreOffice places it,
    // even where header extension 2 states the size in micrometres: a frame far from the
    // device's origin lands pixels away by the other.
    info.millimetres = emfSize(r);
    if (!r.ok() || type != EMR_HEADER || signature != 0x464D4520 || headerSize < 88 ||
        headerSize > data.size())
        throw bad(QStringLiteral("no metafile header"));
    if (info.records > kMaxRecords)
        throw bad(QStringLiteral("too many records"));
    if (info.objects > kMaxObjects)
        throw bad(QStringLiteral("object table too large"));
    return info;
}

bool deviceKnown(const EmfInfo& info) {
    return info.device.width() > 0 && info.device.height() > 0 && info.millimetres.width() > 0 &&
           info.millimetres.height() > 0;
}

QSizeF emfDevicePerMm(const EmfInfo& info) {
    return deviceKnown(info) ? QSizeF(info.device.width() / info.millimetres.width(),
                                      info.device.height() / info.millimetres.height())
                             : QSizeF(kScreenPerMm, kScreenPerMm);
}

PlayStats playEmf(const QByteArray& data, GdiPlayer& player) {
    const EmfInfo info = readEmfInfo(data);
    if (deviceKnown(info))
        player.dc().setDeviceSize(info.device);
    PlayStats stats;
    Playback play{player, stats};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    std::size_t pos = 0;
    std::size_t count = 0;
    for (;;) {
        if (pos > size || size - pos < 8) {
            if (slack::emfEndCutShort(bytes, size, pos)) {
                stats.endCutShortAt = pos;
                break;
            }
            throw bad(QStringLiteral("file ends without its end record"));
        }
        ByteReader head(bytes + pos, 8);
        const std::uint32_t type = head.u32(), recordSize = head.u32();
        if (type == EMR_EOF && recordSize > size - pos && slack::emfEndCutShort(bytes, size, pos)) {
            stats.endCutShortAt = pos;
            break;
        }
        if (recordSize < 8 || recordSize > size - pos)
            throw bad(QStringLiteral("record %1 has a bad length").arg(count));
        if (++count > kMaxRecords)
            throw bad(QStringLiteral("too many records"));
        if (type == EMR_EOF)
            break;
        if (type == EMR_HEADER && count != 1)
            throw bad(QStringLiteral("a second header"));
        const EmfRecord record{type, ByteReader(bytes + pos, recordSize)};
        ByteReader r(bytes + pos + 8, recordSize - 8);
        playRecord(record, r, play);
        const std::size_t next = slack::nextEmfRecord(bytes, size, pos, recordSize);
        if (!r.ok() && !(next != 0 && slack::emfEndCutShort(bytes, size, next)))
            throw bad(QStringLiteral("record %1 (type %2) ends early").arg(count).arg(type));
        pos = next;
        if (pos == 0)
            throw bad(QStringLiteral("record %1 has a bad length").arg(count));
    }
    stats.rasterOps |= player.filledInXor();
    return stats;
}

} // namespace kx::metafile
