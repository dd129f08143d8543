#include "formats/DeclaredSize.h"

#include <algorithm>
#include <climits>

#include <QBuffer>
#include <QImageReader>

#include "files/Failure.h"
#include "formats/BmpReader.h"
#include "formats/ByteReader.h"
#include "formats/PictureFormats.h"
#include "formats/metafile/Metafile.h"

namespace kx {
namespace {

std::uint32_t be32(const QByteArray& data, qsizetype at) {
    if (at < 0 || at + 4 > data.size())
        return 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const QByteArray& data, qsizetype at) {
    if (at < 0 || at + 2 > data.size())
        return 0;
    return std::uint16_t(std::uint8_t(data[at]) << 8 | std::uint8_t(data[at + 1]));
}

QSize pngSize(const QByteArray& data) {
    if (data.mid(12, 4) != "IHDR")
        return {};
    return {int(std::min<std::uint32_t>(be32(data, 16), INT_MAX)),
            int(std::min<std::uint32_t>(be32(data, 20), INT_MAX))};
}

// The first start-of-frame marker's sides; the markers before it are skipped by their lengths.
QSize jpegSize(const QByteArray& data) {
    qsizetype at = 2;
    while (at + 9 <= data.size()) {
        if (std::uint8_t(data[at]) != 0xFF)
            return {};
        const std::uint8_t marker = std::uint8_t(data[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return {be16(data, at + 7), be16(data, at + 5)};
        at += 2 + be16(data, at + 2);
    }
    return {};
}

QSize iconSize(const QByteArray& data) {
    const int entry = largestIconEntry(data);
    const QByteArray entryData = iconEntryData(data, entry);
    if (entryData.startsWith("\x89PNG\r\n\x1A\n"))
        return pngSize(entryData);
    const int w = std::uint8_t(data[6 + 16 * entry]), h = std::uint8_t(data[7 + 16 * entry]);
    return {w == 0 ? 256 : w, h == 0 ? 256 : h};
}

QSize sizeOf(const QByteArray& data, PictureKind kind) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    switch (kind) {
    case PictureKind::Bmp: {
        const BmpLayout layout = readBmpLayout(buffer);
        return {int(layout.width), int(layout.height)};
    }
    case PictureKind::Png:
        return pngSize(data);
    case PictureKind::Jpeg:
        return jpegSize(data);
    case PictureKind::Gif: {
        ByteReader in(data.constData(), std::size_t(data.size()));
        in.skip(6);
        const int width = in.u16(), height = in.u16();
        return in.ok() ? QSize(width, height) : QSize();
    }
    case PictureKind::Icon:
        return iconSize(data);
    case PictureKind::Emf:
        return emfPictureSize(data);
    case PictureKind::Wmf:
        return wmfPictureSize(data);
    case PictureKind::Tiff:
    case PictureKind::Webp:
    case PictureKind::Other:
        break;
    }
    return QImageReader(&buffer).size();
}

} // namespace

QSize declaredPictureSize(const QByteArray& data) {
    try {
        const QSize size = sizeOf(data, sniffPicture(data.left(64)));
        if (size.isEmpty())
            return {};
        checkPictureSize(size.width(), size.height());
        return size;
    } catch (const Failure&) {
        return {}; // refused by LoadPicture too, before it takes the picture's memory
    }
}

} // namespace kx
