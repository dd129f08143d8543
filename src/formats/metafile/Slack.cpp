/*
 * Supports the metafile readers at record boundaries that are slightly off: it finds the next EMF
 * record after an unaligned size and recognises an EMF or WMF end record that the data cuts off.
 * The search tests its candidate places with a plausibility check, which falls back on the cut-off
 * test where fewer than 8 bytes remain. No state is kept, and positions are byte offsets into the
 * data.
 */
#include "formats/metafile/Slack.h"

#include "formats/ByteReader.h"
#include "formats/metafile/RecordTypes.h"

namespace kx::metafile::slack {
namespace {

bool plausibleEmfRecord(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    if (pos > size || size - pos < 8)
        return emfEndCutShort(data, size, pos);
    ByteReader head(data + pos, 8);
    const std::uint32_t type = head.u32(), recordSize = head.u32();
    // An end record may claim more bytes than are left, so a cut-off one still counts; other types
    // must fit.
    return type >= EMR_HEADER && type <= EMR_CREATECOLORSPACEW && recordSize >= 8 &&
           (recordSize <= size - pos || type == EMR_EOF);
}

} // namespace

std::size_t nextEmfRecord(const std::uint8_t* data, std::size_t size, std::size_t pos,
                          std::uint32_t recordSize) {
    const std::size_t exact = pos + recordSize;
    if (recordSize % 4 == 0)
        return exact;
    // At pos 100 a size of 22 gives 124 here and 122 for exact; the aligned place wins when both
    // look plausible.
    const std::size_t aligned = pos + (std::size_t(recordSize) + 3) / 4 * 4;
    if (plausibleEmfRecord(data, size, aligned))
        return aligned;
    if (plausibleEmfRecord(data, size, exact))
        return exact;
    return 0;
}

bool emfEndCutShort(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    if (pos > size || size - pos < 4)
        return false;
    ByteReader head(data + pos, size - pos);
    return head.u32() == EMR_EOF;
}

QByteArray withWholeEmfEnd(const QByteArray& data, std::size_t pos) {
    QByteArray whole = data.left(qsizetype(pos));
    // Type, size, palette count, palette offset and closing size, each written low byte first, so
    // 20 becomes 20, 0, 0, 0.
    for (std::uint32_t v : {std::uint32_t(EMR_EOF), 20u, 0u, 16u, 20u}) // no palette
        for (int i = 0; i < 4; ++i)
            whole.append(char((v >> (8 * i)) & 0xFF));
    return whole;
}

bool wmfEndCutShort(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    // Its size (3 words) and as much of its function, 0, as is there.
    if (pos > size || size - pos < 4)
        return false;
    ByteReader head(data + pos, size - pos);
    if (head.u32() != 3)
        return false;
    // With 4 bytes left the size alone decides. A whole end record passes too, which playWmf
    // relies on after an overrun record.
    return size - pos < 5 || (data[pos + 4] == 0 && (size - pos < 6 || data[pos + 5] == 0));
}

} // namespace kx::metafile::slack
