/*
 * Turns BMP headers into a checked BmpLayout, confirms that the pixel data is complete and decodes
 * it into a QImage. readBmpLayout must run first: the other functions take its sizes, masks,
 * palette, offset and stride as given. checkBmpData and decodeBmp share walkRle, once without an
 * image to test the stream and once with one to paint it. Rows are counted in file order and
 * flipped on writing unless the layout is top-down. Trouble is reported by throwing Failure.
 */
#include "io/BmpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "document/Failure.h"
#include "document/PictureSurface.h"
#include "io/ByteReader.h"
#include "io/PictureFormats.h"

namespace kx {
namespace {

// Qt's BMP reader refuses pictures of more than 16384 x 16384 pixels.
constexpr std::int64_t kQtBmpPixelLimit = std::int64_t(16384) * 16384;

Failure bad(const char* why) {
    return Failure(QStringLiteral("BMP: %1").arg(QLatin1String(why)));
}

QByteArray readExactly(QIODevice& device, std::int64_t offset, std::int64_t bytes) {
    if (!device.seek(offset))
        throw bad("cannot seek");
    QByteArray data = device.read(bytes);
    if (data.size() != bytes)
        throw bad("file ends early");
    return data;
}

// decodeBmp relies on these pairs: it treats up to 8 bits as palette indices, 24 as BGR bytes, and
// the rest as 16- or 32-bit masked pixels.
bool validBitCount(int bits, std::uint32_t compression) {
    switch (compression) {
    case kBiRgb:
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kBiRle8:
        return bits == 8;
    case kBiRle4:
        return bits == 4;
    case kBiBitfields:
    case kBiAlphaBitfields:
        return bits == 16 || bits == 32;
    default:
        return false;
    }
}

// One colour channel of a bitfields pixel scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        // A zero mask leaves max at 0, which value() takes as an absent channel; going on would
        // shift by 32, the full width. For 0x07E0, shift is 5 and max is 63.
        if (m == 0)
            return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    int value(std::uint32_t pixel, int absent) const {
        if (max == 0)
            return absent;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Adding max / 2 rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The product
        // needs 64 bits because a mask may be up to 32 bits wide.
        return int((std::uint64_t(v) * 255 + max / 2) / max);
    }
};

// Walks an RLE4 or RLE8 stream; with a target image it also paints the indices it decodes.
// Returns false when the stream ends before its end-of-bitmap code (and before the last row).
bool walkRle(const QByteArray& data, const BmpLayout& layout, QImage* target) {
    ByteReader in(data.constData(), std::size_t(data.size()));
    const bool four = layout.compression == kBiRle4;
    std::int64_t x = 0, y = 0; // y counts rows in file order
    auto put = [&](std::uint8_t index) {
        // Pixels past the right edge or the last row are dropped while x still advances, so an
        // overlong run does not write outside the image.
        if (target && x < layout.width && y < layout.height) {
            const std::int64_t row = layout.topDown ? y : layout.height - 1 - y;
            target->scanLine(int(row))[x] = index;
        }
        ++x;
    };
    while (in.has(2)) {
        const std::uint8_t count = in.u8();
        const std::uint8_t code = in.u8();
        if (count > 0) {
            // An RLE4 run alternates the two halves of code, high one first: count 5 with 0x12
            // paints 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? code & 0x0F : code >> 4) : code);
            continue;
        }
        if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (!in.has(2))
                return false;
            // A jump moves right and on by whole rows; the pixels passed over keep what the image
            // held before.
            x += in.u8();
            y += in.u8();
        } else {
            // Literal indices, padded to an even byte count: code 5 in RLE4 takes 3 bytes plus 1
            // pad byte. The check includes the pad so that the skip stays inside the data.
            const std::size_t bytes = four ? (code + 1) / 2 : code;
            if (!in.has(bytes + (bytes & 1)))
                return false;
            const std::uint8_t* p = in.here();
            for (int i = 0; i < code; ++i)
                put(four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            in.skip(bytes + (bytes & 1));
        }
        if (y >= layout.height)
            return true; // every row is there; some writers stop without the end code
    }
    return y >= layout.height;
}

} // namespace

BmpLayout readBmpLayout(QIODevice& device) {
    if (!device.seek(0))
        throw bad("cannot seek");
    // Peeking leaves the device position alone. The 154 bytes hold the file header, the largest
    // header accepted and room for four masks after a smaller one; a shorter file yields fewer
    // bytes, which the ok() checks catch.
    const QByteArray head = device.peek(14 + 124 + 16);
    ByteReader in(head.constData(), std::size_t(head.size()));
    if (in.u16() != 0x4D42)
        throw bad("no BM signature");
    in.skip(8);
    const std::uint32_t offBits = in.u32();
    const std::uint32_t headerSize = in.u32();
    if (!in.ok())
        throw bad("file ends in the header");

    BmpLayout l;
    std::uint32_t clrUsed = 0;
    int planes = 0;
    // This short form has unsigned 16-bit sizes and no compression field, so the picture is
    // bottom-up and compression keeps its default, kBiRgb.
    if (headerSize == 12) {
        l.os2 = true;
        l.width = in.u16();
        l.height = in.u16();
        planes = in.u16();
        l.bitCount = in.u16();
    } else if (headerSize >= 16 && headerSize <= 124) {
        // headerSize counts its own four bytes, already read, so a 40-byte header leaves 36 for h.
        ByteReader h = in.sub(headerSize - 4);
        l.width = h.s32();
        const std::int32_t height = h.s32();
        planes = h.u16();
        l.bitCount = h.u16();
        if (headerSize >= 20)
            l.compression = h.u32();
        if (headerSize >= 36) {
            h.skip(12);
            clrUsed = h.u32();
        }
        if (height == std::numeric_limits<std::int32_t>::min())
            throw bad("height out of range");
        l.topDown = height < 0;
        l.height = height < 0 ? -std::int64_t(height) : height;
        if (headerSize == 64 && l.compression == kBiBitfields)
            throw bad("OS/2 Huffman compression");
        if (headerSize >= 52 && h.ok()) {
            // h starts four bytes into the header, so 36 here is header offset 40, where the masks
            // begin; the fourth needs a header of 56 bytes.
            h.seek(36);
            for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i)
                l.masks[i] = h.u32();
        }
    } else {
        throw bad("unknown header size");
    }
    if (!in.ok())
        throw bad("file ends in the header");
    if (l.width <= 0 || l.height <= 0)
        throw bad("empty picture");
    checkPictureSize(l.width, l.height);
    if (planes != 1 || !validBitCount(l.bitCount, l.compression))
        throw bad("unsupported bit count or compression");
    if (l.topDown && (l.compression == kBiRle4 || l.compression == kBiRle8))
        throw bad("top-down RLE");

    std::int64_t pos = 14 + std::int64_t(headerSize);
    // A 40-byte header has no room for masks, so they follow it and push the next data back: three
    // masks move pos from 54 to 66.
    if (headerSize == 40 && (l.compression == kBiBitfields || l.compression == kBiAlphaBitfields)) {
        const int n = l.compression == kBiBitfields ? 3 : 4;
        for (int i = 0; i < n; ++i)
            l.masks[i] = in.u32();
        if (!in.ok())
            throw bad("file ends in the masks");
        pos += 4 * n;
    }
    // Uncompressed 16-bit pixels are 5-5-5 and 32-bit ones 8-8-8; the zero alpha mask makes
    // decodeBmp produce an opaque picture, whatever the top bits hold.
    if (l.compression == kBiRgb && l.bitCount == 16) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F, l.masks[3] = 0;
    } else if (l.compression == kBiRgb && l.bitCount == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF, l.masks[3] = 0;
    } else if (l.compression == kBiBitfields) {
        l.masks[3] = 0;
    }
    if (l.bitCount == 16 && l.compression != kBiRgb) {
        for (auto m : l.masks)
            if (m > 0xFFFF)
                throw bad("mask wider than the pixel");
    }

    if (l.bitCount <= 8) {
        // A count of 0 means a full table, and a larger one is cut to it: 4 bits give 16 entries
        // for clrUsed 0 or 300.
        const std::uint32_t full = 1u << l.bitCount;
        const std::uint32_t entries = clrUsed == 0 || clrUsed > full ? full : clrUsed;
        const int entryBytes = l.os2 ? 3 : 4;
        const QByteArray table = readExactly(device, pos, std::int64_t(entries) * entryBytes);
        // With 256 slots, an index beyond the stored entries still finds a colour.
        l.palette.assign(256, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < entries; ++i) {
            const auto* e =
                reinterpret_cast<const std::uint8_t*>(table.constData()) + i * entryBytes;
            l.palette[i] = qRgb(e[2], e[1], e[0]);
        }
        // pos is now the earliest place for pixels: 14 + 40 + 256 * 4 = 1078 for a 40-byte header
        // and a full 8-bit table.
        pos += std::int64_t(entries) * entryBytes;
    }
    // Some writers leave the offset 0 or let it point into the headers; the data then follows
    // the colour table.
    l.dataOffset = offBits >= pos ? std::int64_t(offBits) : pos;
    // Stored rows are rounded up to four bytes: 10 pixels of 24 bits are 240 bits, or 30 bytes,
    // and take 32.
    l.stride = (l.width * l.bitCount + 31) / 32 * 4;
    return l;
}

void checkBmpData(QIODevice& device, const BmpLayout& layout) {
    const std::int64_t size = device.size();
    if (layout.compression == kBiRle4 || layout.compression == kBiRle8) {
        if (layout.dataOffset >= size)
            throw bad("no pixel data");
        const QByteArray data = readExactly(device, layout.dataOffset, size - layout.dataOffset);
        if (!walkRle(data, layout, nullptr))
            throw bad("RLE data ends early");
        return;
    }
    // The last row may lack its padding.
    const std::int64_t lastRow = (layout.width * layout.bitCount + 7) / 8;
    // Four rows of 10 pixels at 24 bits need 3 * 32 + 30 = 126 bytes.
    if (layout.dataOffset + layout.stride * (layout.height - 1) + lastRow > size)
        throw bad("pixel data ends early");
}

bool qtReadsBmp(const BmpLayout& layout) {
    return layout.width * layout.height <= kQtBmpPixelLimit;
}

QImage decodeBmp(QIODevice& device, const BmpLayout& layout) {
    const int w = int(layout.width), h = int(layout.height);
    const auto tooLarge = [] {
        return Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    };
    if (layout.bitCount <= 8) {
        QImage image(w, h, QImage::Format_Indexed8);
        if (image.isNull())
            throw tooLarge();
        image.setColorTable(QList<QRgb>(layout.palette.begin(), layout.palette.end()));
        if (layout.compression == kBiRle4 || layout.compression == kBiRle8) {
            // A new QImage is uninitialised, and an RLE stream may skip pixels; those get index 0.
            image.fill(0);
            const QByteArray data =
                readExactly(device, layout.dataOffset, device.size() - layout.dataOffset);
            if (!walkRle(data, layout, &image))
                throw bad("RLE data ends early");
            return image;
        }
        QByteArray row(layout.stride, 0);
        if (!device.seek(layout.dataOffset))
            throw bad("cannot seek");
        const int bits = layout.bitCount;
        if (bits == 8) {
            // An 8-bit scan line is byte for byte a bitmap row, padding included.
            for (int y = 0; y < h; ++y) {
                uchar* out = image.scanLine(layout.topDown ? y : h - 1 - y);
                // Asking for the full stride here would fail on a last row stored without padding.
                const qint64 want = y == h - 1 ? qint64(w) : layout.stride;
                if (device.read(reinterpret_cast<char*>(out), want) != want)
                    throw bad("pixel data ends early");
            }
            return image;
        }
        for (int y = 0; y < h; ++y) {
            const qint64 got = device.read(row.data(), layout.stride);
            // A short read is accepted as long as the row's pixels are there; the bytes after them
            // are not used.
            if (got < (layout.width * bits + 7) / 8)
                throw bad("pixel data ends early");
            uchar* out = image.scanLine(layout.topDown ? y : h - 1 - y);
            const auto* p = reinterpret_cast<const std::uint8_t*>(row.constData());
            {
                // The leftmost pixel sits in the highest bits: at 1 bit, x = 10 reads byte 1
                // shifted right by 8 - 3 = 5.
                const int perByte = 8 / bits;
                const int mask = (1 << bits) - 1;
                for (int x = 0; x < w; ++x)
                    out[x] = uchar(p[x / perByte] >> (8 - bits * (x % perByte + 1)) & mask);
            }
        }
        return image;
    }

    if (!device.seek(layout.dataOffset))
        throw bad("cannot seek");
    if (layout.bitCount == 24) {
        // A BGR888 scan line is byte for byte a 24-bit bitmap row.
        QImage image(w, h, QImage::Format_BGR888);
        if (image.isNull())
            throw tooLarge();
        const qint64 used = qint64(w) * 3;
        for (int y = 0; y < h; ++y) {
            uchar* out = image.scanLine(layout.topDown ? y : h - 1 - y);
            const qint64 want = y == h - 1 ? used : layout.stride;
            if (device.read(reinterpret_cast<char*>(out), want) != want)
                throw bad("pixel data ends early");
        }
        return image;
    }

    const bool alpha = layout.masks[3] != 0;
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw tooLarge();
    const Channel r(layout.masks[0]), g(layout.masks[1]), b(layout.masks[2]), a(layout.masks[3]);
    const int bytes = layout.bitCount / 8;
    QByteArray row(layout.stride, 0);
    for (int y = 0; y < h; ++y) {
        const qint64 got = device.read(row.data(), layout.stride);
        if (got < qint64(w) * bytes)
            throw bad("pixel data ends early");
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(layout.topDown ? y : h - 1 - y));
        const auto* p = reinterpret_cast<const std::uint8_t*>(row.constData());
        for (int x = 0; x < w; ++x, p += bytes) {
            // Pixels are stored little-endian. The cast before << 24 matters: without it p[3]
            // would be shifted as a signed int into the sign bit.
            const std::uint32_t v = bytes == 2
                                        ? std::uint32_t(p[0] | p[1] << 8)
                                        : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                              std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
            // A missing colour channel reads as 0 and a missing alpha as 255, so the pixel is
            // opaque.
            out[x] = qRgba(r.value(v, 0), g.value(v, 0), b.value(v, 0), a.value(v, 255));
        }
    }
    return image;
}

} // namespace kx
