#include "formats/metafile/EmfPlus.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/metafile/DrawingWork.h"
#include "formats/metafile/EmfPlusPlayer.h"
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/Readers.h"
#include "formats/metafile/RecordTypes.h"

namespace kx::metafile {
namespace {

using emfplus::RecordType;

Failure bad(const QString& why) {
    return Failure(QStringLiteral("EMF+: ") + why);
}

// GDI records that put something on the page; the rest only set state. The families of the
// record list that draw, the three path paints, and the blits that this player leaves out.
bool drawsSomething(std::uint32_t type) {
    switch (type) {
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH:
    case EMR_MASKBLT:
    case EMR_PLGBLT:
        return true;
    default:
        break;
    }
    const RecordFamily family = emfRecordFamily(type);
    return family == RecordFamily::Drawing || family == RecordFamily::Text ||
           family == RecordFamily::Bitmaps;
}

// Calls `onGdi` with each GDI record type and `onPlus` with each EMF+ record, in file order, up
// to the end record. Throws for a record that leaves the file or its comment.
void walk(const QByteArray& data, const std::function<void(std::uint32_t)>& onGdi,
          const std::function<void(const emfplus::Record&)>& onPlus) {
    ByteReader file(data.constData(), std::size_t(data.size()));
    file.seek(4);
    std::size_t offset = file.u32(); // the header record's size
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const std::uint32_t type = file.u32(), size = file.u32();
        if (size < 8 || size > file.size() - offset)
            throw bad(QStringLiteral("record beyond the file"));
        if (type == EMR_EOF)
            return;
        if (type == EMR_COMMENT && size >= 16) {
            const std::uint32_t bytes = file.u32();
            if (bytes > size - 12)
                throw bad(QStringLiteral("comment beyond its record"));
            ByteReader comment = file.sub(bytes);
            if (comment.u32() == emfplus::kCommentSignature) {
                while (comment.remaining() >= 12) {
                    const auto plusType = RecordType(comment.u16());
                    const std::uint16_t flags = comment.u16();
                    const std::uint32_t plusSize = comment.u32(), dataSize = comment.u32();
                    if (plusSize < 12 || plusSize - 12 > comment.remaining() ||
                        dataSize > plusSize - 12)
                        throw bad(QStringLiteral("record beyond its comment"));
                    ByteReader record = comment.sub(plusSize - 12);
                    onPlus({plusType, flags, ByteReader(record.data(), dataSize)});
                }
            }
        } else {
            onGdi(type);
        }
        offset += size;
    }
}

} // namespace

bool isEmfPlusOnly(const QByteArray& data) {
    bool plus = false, gdi = false;
    try {
        walk(
            data, [&](std::uint32_t type) { gdi |= drawsSomething(type); },
            [&](const emfplus::Record& r) { plus |= r.type == RecordType::Header; });
    } catch (const Failure&) {
        // Broken EMF+ records after an EMF+ header are the EMF+ player's to refuse; a file
        // broken before any is the GDI reader's.
        return plus;
    }
    return plus && !gdi;
}

void playEmfPlus(const QByteArray& data, QPainter* painter, const QTransform& deviceToOutput,
                 bool nested) {
    emfplus::Player player(painter, deviceToOutput, nested);
    // The pictures the records draw (a nested file draws none) count their work against this
    // file's.
    std::optional<DrawingWork> work;
    if (painter && painter->device() && !nested)
        work.emplace(QRectF(0, 0, painter->device()->width(), painter->device()->height()));
    if (painter)
        painter->save();
    walk(
        data, [](std::uint32_t) {}, [&](const emfplus::Record& r) { player.play(r); });
    if (painter)
        painter->restore();
}

void drawEmbeddedEmf(const QByteArray& data, QPainter& painter, const QTransform& deviceToOutput) {
    ranWhole([&] {
        const EmfInfo info = readEmfInfo(data);
        const std::size_t table = std::max<std::size_t>(info.objects, 1);
        const QSizeF perMm = emfDevicePerMm(info);
        GdiPlayer probe(nullptr, deviceToOutput, table, perMm, false);
        const PlayStats stats = playEmf(data, probe);
        if (isEmfPlusOnly(data)) {
            playEmfPlus(data, &painter, deviceToOutput, true);
            return;
        }
        GdiPlayer player(&painter, deviceToOutput, table, perMm, !stats.rasterOps);
        playEmf(data, player);
    });
}

void drawEmbeddedWmf(const QByteArray& data, QPainter& painter, const QTransform& imageToOutput) {
    ranWhole([&] {
        const WmfInfo info = readWmfInfo(data);
        const std::size_t table = std::max<std::size_t>(info.objects, 1);
        const QSizeF screenPerMm(kScreenPerMm, kScreenPerMm);
        GdiPlayer probe(nullptr, imageToOutput, table, screenPerMm, false);
        const PlayStats stats = playWmf(data, info, probe);
        GdiPlayer player(&painter, imageToOutput, table, screenPerMm, !stats.rasterOps);
        playWmfInto(data, info, player, info.bounds, info.bounds.size());
    });
}

} // namespace kx::metafile
