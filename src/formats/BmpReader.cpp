#include "formats/BmpReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "files/Failure.h"
#include "formats/BmpReaderSupport.h"
#include "formats/ByteReader.h"
#include "formats/PictureFormats.h"

namespace kx {
namespace {

bool isWindowsHeader(int size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The compression field means different things in Windows and OS/2 2.x headers, and the bit
// count tells BI_JPEG from OS/2's 24-bit RLE.
BmpEncoding encodingOf(const BmpLayout& l, bool os2v2) {
    const int bits = l.bitCount;
    switch (l.compression) {
    case kBiRgb:
        if (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
            bits == 32 || bits == 64)
            return BmpEncoding::Rgb;
        break;
    case kBiRle8:
        if (bits == 8)
            return BmpEncoding::Rle8;
        break;
    case kBiRle4:
        if (bits == 4)
            return BmpEncoding::Rle4;
        break;
    case kBiBitfields:
        if (os2v2)
            throw bmpFailure("OS/2 Huffman compression");
        [[fallthrough]];
    case kBiAlphaBitfields:
        if (bits == 16 || bits == 32)
            return BmpEncoding::Rgb;
        break;
    case kBiJpeg:
        if (bits == 24)
            return BmpEncoding::Rle24;
        if (bits == 0 && !os2v2)
            return BmpEncoding::Jpeg;
        break;
    case kBiPng:
        if (bits == 0 && !os2v2)
            return BmpEncoding::Png;
        break;
    default:
        break;
    }
    throw bmpFailure("unsupported bit count or compression");
}

void setDefaultMasks(BmpLayout& l) {
    const bool fields = l.compression == kBiBitfields || l.compression == kBiAlphaBitfields;
    if (l.bitCount == 16 && !fields) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F, l.masks[3] = 0;
    } else if (l.bitCount == 32 && !fields) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF, l.masks[3] = 0;
    }
    if (l.bitCount == 16) {
        for (auto m : l.masks)
            if (m > 0xFFFF)
                throw bmpFailure("mask wider than the pixel");
    }
}

// The colour table after the headers. OS/2 1.x tables hold 3-byte entries and may be shorter
// than the bit count allows; other tables hold 4-byte entries, unless the pixel offset leaves room
// for exactly 3-byte ones (as some OS/2 2.x writers give them).
std::int64_t readPalette(QIODevice& device, BmpLayout& l, std::int64_t pos, std::uint32_t clrUsed,
                         std::uint32_t offBits) {
    const std::uint32_t full = 1u << l.bitCount;
    std::int64_t entries = clrUsed == 0 ? full : clrUsed;
    int entryBytes = l.os2 ? 3 : 4;
    const std::int64_t gap = std::int64_t(offBits) - pos;
    if (l.os2 && gap > 0 && gap < 3 * entries)
        entries = gap / 3;
    if (!l.os2 && gap == 3 * entries)
        entryBytes = 3;
    const std::int64_t used = std::min<std::int64_t>(entries, full);
    if (!device.seek(pos))
        throw bmpFailure("cannot seek");
    const QByteArray table = device.read(used * entryBytes);
    if (table.size() != used * entryBytes)
        throw bmpFailure("file ends in the colour table");
    l.palette.assign(full, qRgb(0, 0, 0));
    l.paletteEntries = int(used);
    // A 1-bit table of one colour: the other is white, as a painter completes such a table.
    if (full == 2 && used == 1)
        l.palette[1] = qRgb(255, 255, 255);
    for (std::int64_t i = 0; i < used; ++i) {
        const auto* e = reinterpret_cast<const std::uint8_t*>(table.constData()) + i * entryBytes;
        l.palette[std::size_t(i)] = qRgb(e[2], e[1], e[0]);
    }
    // Data placed inside the table it cannot be: it follows the whole table.
    return std::int64_t(offBits) >= pos + used * entryBytes ? std::int64_t(offBits)
                                                            : pos + entries * entryBytes;
}

} // namespace

Failure bmpFailure(const char* why) {
    return Failure(QStringLiteral("BMP: %1").arg(QLatin1String(why)));
}

namespace {

// The headers from `infoStart` on, the pixel data at `offBits` (both from the device's start).
// `shortTable`: a colour table that ends before the bit count's number of entries, at the pixel
// data, holds just the entries before it.
BmpLayout readLayout(QIODevice& device, std::int64_t infoStart, std::uint32_t offBits,
                     bool shortTable) {
    if (!device.seek(0))
        throw bmpFailure("cannot seek");
    const QByteArray head = device.peek(infoStart + 124 + 16);
    ByteReader in(head.constData(), std::size_t(head.size()));
    in.seek(std::size_t(infoStart));
    const std::uint32_t headerSize = in.u32();
    if (!in.ok())
        throw bmpFailure("file ends in the header");

    BmpLayout l;
    l.headerSize = int(std::min<std::uint32_t>(headerSize, 0xFFFF));
    std::uint32_t clrUsed = 0;
    int planes = 0;
    bool os2v2 = false;
    if (headerSize == 12) {
        l.os2 = true;
        l.width = in.u16();
        l.height = in.u16();
        planes = in.u16();
        l.bitCount = in.u16();
        if (!in.ok())
            throw bmpFailure("file ends in the header");
    } else if (headerSize >= 16 && headerSize <= 124) {
        // Shortened headers (OS/2 2.x writes any length from 16 bytes) read as 0 beyond their end.
        std::uint8_t h[124] = {};
        if (!in.has(headerSize - 4))
            throw bmpFailure("file ends in the header");
        std::memcpy(h, in.here(), headerSize - 4);
        in.skip(headerSize - 4);
        ByteReader f(h, sizeof h);
        os2v2 = !isWindowsHeader(int(headerSize));
        l.width = f.s32();
        const std::int32_t height = f.s32();
        planes = f.u16();
        l.bitCount = f.u16();
        l.compression = f.u32();
        l.dataBytes = f.u32();
        f.skip(8);
        clrUsed = f.u32();
        if (height == std::numeric_limits<std::int32_t>::min())
            throw bmpFailure("height out of range");
        l.topDown = height < 0;
        l.height = height < 0 ? -std::int64_t(height) : height;
        if (!os2v2 && headerSize >= 52) {
            f.seek(36);
            for (int i = 0; i < 4; ++i)
                l.masks[i] = f.u32();
        }
        if (headerSize < 56)
            l.masks[3] = 0;
    } else {
        throw bmpFailure("unknown header size");
    }
    if (l.width <= 0 || l.height <= 0)
        throw bmpFailure("empty picture");
    checkPictureSize(l.width, l.height);
    if (planes != 1)
        throw bmpFailure("unsupported bit count or compression");
    l.encoding = encodingOf(l, os2v2);
    if (l.topDown && (l.encoding == BmpEncoding::Rle4 || l.encoding == BmpEncoding::Rle8 ||
                      l.encoding == BmpEncoding::Rle24))
        throw bmpFailure("top-down RLE");

    std::int64_t pos = infoStart + std::int64_t(headerSize);
    if (headerSize == 40 && (l.compression == kBiBitfields || l.compression == kBiAlphaBitfields)) {
        const int n = l.compression == kBiBitfields ? 3 : 4;
        for (int i = 0; i < n; ++i)
            l.masks[i] = in.u32();
        if (!in.ok())
            throw bmpFailure("file ends in the masks");
        pos += 4 * n;
    }
    setDefaultMasks(l);

    if (shortTable && headerSize >= 40 && clrUsed == 0 && l.bitCount <= 8) {
        const std::int64_t entries =
            (std::int64_t(offBits) - std::min<std::int64_t>(offBits, pos)) / 4;
        if (entries > 0 && entries < (std::int64_t(1) << l.bitCount))
            clrUsed = std::uint32_t(entries);
    }
    if (l.bitCount >= 1 && l.bitCount <= 8)
        pos = readPalette(device, l, pos, clrUsed, offBits);
    // Some writers leave the offset 0 or let it point into the headers; the data then follows
    // the colour table.
    l.dataOffset = offBits >= pos ? std::int64_t(offBits) : pos;
    l.stride = (l.width * l.bitCount + 31) / 32 * 4;
    if (l.encoding == BmpEncoding::Jpeg || l.encoding == BmpEncoding::Png) {
        const std::int64_t rest = device.size() - l.dataOffset;
        if (l.dataBytes == 0 || l.dataBytes > rest)
            l.dataBytes = std::max<std::int64_t>(rest, 0);
    }
    return l;
}

} // namespace

BmpLayout readBmpLayout(QIODevice& device) {
    if (!device.seek(0))
        throw bmpFailure("cannot seek");
    const QByteArray head = device.peek(14);
    ByteReader in(head.constData(), std::size_t(head.size()));
    if (in.u16() != 0x4D42)
        throw bmpFailure("no BM signature");
    in.skip(8);
    const std::uint32_t offBits = in.u32();
    if (!in.ok())
        throw bmpFailure("file ends in the header");
    return readLayout(device, 14, offBits, false);
}

BmpLayout readDibLayout(QIODevice& device, std::uint32_t bitsOffset) {
    return readLayout(device, 0, bitsOffset, true);
}

void checkBmpData(QIODevice& device, const BmpLayout& layout) {
    const std::int64_t size = device.size();
    switch (layout.encoding) {
    case BmpEncoding::Rle4:
    case BmpEncoding::Rle8:
    case BmpEncoding::Rle24:
        walkBmpRle(device, layout, nullptr);
        return;
    case BmpEncoding::Jpeg:
    case BmpEncoding::Png:
        if (layout.dataBytes == 0)
            throw bmpFailure("no pixel data");
        return;
    case BmpEncoding::Rgb:
        break;
    }
    // The last row may lack its padding.
    const std::int64_t lastRow = (layout.width * layout.bitCount + 7) / 8;
    if (layout.dataOffset + layout.stride * (layout.height - 1) + lastRow > size)
        throw bmpFailure("pixel data ends early");
}

} // namespace kx
