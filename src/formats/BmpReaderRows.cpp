// Our BMP decoder: uncompressed rows of every bit count, the RLE forms through walkBmpRle, and
// embedded JPEG and PNG pictures through the table of formats.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/Bmp.h"
#include "formats/BmpReaderSupport.h"
#include "formats/FormatTable.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

namespace kx {
namespace {

Failure tooLarge() {
    return Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
}

// One colour channel of a bitfields pixel scaled to 0..255: the channel's maximum is 255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (m == 0)
            return;
        // For the mask 0x07E0 the shift is 5 and the maximum 63.
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    // Rounds to nearest: a 6-bit field of 32 gives (32 * 255 + 31) / 63 = 130. The 64-bit
    // arithmetic keeps the product from overflowing with a mask of up to 32 bits. A zero mask
    // yields `absent`, which also avoids a division by zero.
    int value(std::uint64_t pixel, int absent) const {
        if (max == 0)
            return absent;
        const std::uint64_t v = (pixel & mask) >> shift;
        return int((v * 255 + max / 2) / max);
    }
};

// 64-bit pixels hold 16-bit channels in fixed point with 13 fraction bits (8192 is 1.0), in
// linear light; colours are brought to sRGB, alpha stays linear.
int fixedToByte(std::int16_t v, bool srgb) {
    // Built once, on the first call, so that no pixel pays for std::pow. Both ends, 0 and 8192,
    // are valid indices, hence 8193 entries.
    static const std::array<std::uint8_t, 8193> table = [] {
        std::array<std::uint8_t, 8193> t{};
        for (int i = 0; i <= 8192; ++i) {
            const double c = i / 8192.0;
            const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            t[std::size_t(i)] = std::uint8_t(std::lround(s * 255));
        }
        return t;
    }();
    // The format can hold values below 0 and above 1.0; they are cut to the range the table
    // covers.
    const int c = std::clamp<int>(v, 0, 8192);
    // Adding 4096, half the divisor, rounds to nearest: 4096 (0.5) gives 128 for alpha.
    return srgb ? table[std::size_t(c)] : int((c * 255 + 4096) / 8192);
}

// The image being filled and the one place rows enter it.
class Target {
public:
    // Transparency without a background keeps an ARGB32 image. With a background the pixels are
    // composited as they enter, and the image needs no alpha.
    Target(const BmpLayout& layout, bool transparent, std::optional<QColor> background)
        : layout_(layout), composite_(transparent && background), background_(background) {
        const bool alpha = transparent && !background;
        image_ = alpha ? QImage(int(layout.width), int(layout.height), QImage::Format_ARGB32)
                       : newSurfacePicture(int(layout.width), int(layout.height));
        // QImage reports a failed allocation as a null image, not by an exception.
        if (image_.isNull())
            throw tooLarge();
    }

    // Moves the image out, so the target must not be used afterwards.
    QImage take() { return std::move(image_); }
    bool bgr() const { return image_.format() == QImage::Format_BGR888; }
    uchar* scanLine(std::int64_t fileRow) {
        return image_.scanLine(int(layout_.topDown ? fileRow : layout_.height - 1 - fileRow));
    }

    // Every row as one with nothing painted: transparent, or the background.
    void clear() {
        // A new QImage's pixels are uninitialised, so whoever may leave rows unwritten must call
        // this first. On a BGR888 target, rows of zeros go through put, which turns them into the
        // background where one is composited.
        if (!bgr()) {
            image_.fill(Qt::transparent);
            return;
        }
        std::vector<QRgb> empty(std::size_t(layout_.width), 0);
        for (std::int64_t y = 0; y < layout_.height; ++y)
            put(y, empty.data());
    }

    // Takes `width` ARGB values. The ARGB32 image has the same layout as QRgb and takes the row as
    // it is; otherwise each pixel becomes three bytes in the order blue, green, red.
    void put(std::int64_t fileRow, const QRgb* pixels) {
        uchar* out = scanLine(fileRow);
        const int w = int(layout_.width);
        if (!bgr()) {
            std::memcpy(out, pixels, std::size_t(w) * 4);
            return;
        }
        const QRgb bg = background_ ? background_->rgb() : 0;
        for (int x = 0; x < w; ++x, out += 3) {
            QRgb c = pixels[x];
            if (composite_ && qAlpha(c) != 255)
                c = compositedOver(c, bg);
            out[0] = uchar(qBlue(c)), out[1] = uchar(qGreen(c)), out[2] = uchar(qRed(c));
        }
        // The loop has left `out` just past the last pixel. Five pixels use 15 bytes of a 16-byte
        // line, so one byte of padding is zeroed here.
        std::memset(out, 0, std::size_t(image_.bytesPerLine() - qsizetype(w) * 3));
    }

private:
    const BmpLayout& layout_;
    bool composite_;
    std::optional<QColor> background_;
    QImage image_;
};

// Unpacks one stored row into ARGB values.
class RowDecoder {
public:
    explicit RowDecoder(const BmpLayout& l)
        : l_(l), r_(l.masks[0]), g_(l.masks[1]), b_(l.masks[2]), a_(l.masks[3]) {}

    // `p` must hold a whole stored row and `out` have room for `width` values. The last branch
    // serves 16 and 32 bits, whose channels are found by the masks.
    void decode(const std::uint8_t* p, QRgb* out) const {
        const int w = int(l_.width), bits = l_.bitCount;
        if (bits <= 8) {
            const int mask = (1 << bits) - 1;
            for (int x = 0; x < w; ++x) {
                const int bit = x * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12,
                // so it is byte 1 shifted by 8 - 4 - 4 = 0, the low nibble.
                out[x] = l_.palette[std::size_t(p[bit / 8] >> (8 - bits - bit % 8) & mask)];
            }
        } else if (bits == 24) {
            for (int x = 0; x < w; ++x, p += 3)
                out[x] = qRgb(p[2], p[1], p[0]);
        } else if (bits == 64) {
            // The i-th little-endian 16-bit channel of the pixel; they are stored blue, green,
            // red, alpha.
            auto s16 = [&](int i) {
                return std::int16_t(p[2 * i] | p[2 * i + 1] << 8);
            };
            for (int x = 0; x < w; ++x, p += 8)
                out[x] = qRgba(fixedToByte(s16(2), true), fixedToByte(s16(1), true),
                               fixedToByte(s16(0), true), fixedToByte(s16(3), false));
        } else {
            const int bytes = bits / 8;
            for (int x = 0; x < w; ++x, p += bytes) {
                std::uint32_t v = p[0] | std::uint32_t(p[1]) << 8;
                if (bytes == 4)
                    v |= std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
                // Without an alpha mask the pixel is opaque; a missing colour channel counts as 0.
                out[x] = qRgba(r_.value(v, 0), g_.value(v, 0), b_.value(v, 0), a_.value(v, 255));
            }
        }
    }

private:
    const BmpLayout& l_;
    Channel r_, g_, b_, a_;
};

// Reads the next row in sequence and does not seek: `fileRow` just tells whether this is the last
// one stored, so callers must go through the rows in order. Five pixels of 4 bits use 20 bits,
// hence 3 bytes, and those suffice for the last row.
void readRow(QIODevice& device, const BmpLayout& l, char* into, std::int64_t fileRow) {
    // The last row may lack its padding.
    const qint64 used = (l.width * l.bitCount + 7) / 8;
    const qint64 want = fileRow == l.height - 1 ? used : l.stride;
    // A read error returns -1 and fails this test just as a short read does.
    if (device.read(into, want) != want)
        throw bmpFailure("pixel data ends early");
}

// Takes one of three ways: 24-bit rows are read straight into the image, palette rows are expanded
// through a table, and the rest goes through RowDecoder and Target::put.
QImage decodeRows(QIODevice& device, const BmpLayout& l, std::optional<QColor> background) {
    if (!device.seek(l.dataOffset))
        throw bmpFailure("cannot seek");
    const bool transparent = l.masks[3] != 0 || l.bitCount == 64;
    Target target(l, transparent, background);
    if (l.bitCount == 24 && target.bgr()) {
        // A BGR888 scan line is byte for byte a 24-bit bitmap row.
        const std::size_t used = std::size_t(l.width) * 3;
        for (std::int64_t y = 0; y < l.height; ++y) {
            uchar* line = target.scanLine(y);
            readRow(device, l, reinterpret_cast<char*>(line), y);
            // Overwrites the padding, which the file may fill with anything and which the last row
            // may not have at all.
            std::memset(line + used, 0, std::size_t(l.stride) - used);
        }
        return target.take();
    }
    QByteArray row(l.stride, 0);
    if (l.bitCount <= 8) {
        // Each index straight to its three bytes: 8 bits, the most common large form, a byte an
        // index; fewer bits a stored byte at a time, all the pixels it holds at once.
        const int bits = l.bitCount;
        // One stored byte covers two pixels at 4 bits (span 6) and eight at 1 bit (span 24).
        const std::size_t perByte = std::size_t(8 / bits), span = perByte * 3;
        // Holds the finished BGR bytes for each of the 256 values a stored byte can have, `span`
        // bytes apiece. They are copied straight to the scan line, so this way relies on a target
        // of three bytes a pixel.
        std::vector<uchar> expanded(256 * span);
        for (std::size_t byte = 0; byte < 256; ++byte)
            for (std::size_t k = 0; k < perByte; ++k) {
                // Pixel k = 0 is in the highest bits: at 4 bits the byte 0x3A gives index 3, then
                // index 10.
                const QRgb c = l.palette[byte >> (8 - bits * int(k + 1)) & ((1u << bits) - 1)];
                uchar* e = &expanded[byte * span + 3 * k];
                e[0] = uchar(qBlue(c)), e[1] = uchar(qGreen(c)), e[2] = uchar(qRed(c));
            }
        const std::size_t w = std::size_t(l.width), used = w * 3;
        // 13 pixels at 1 bit are one whole byte and a rest of 5.
        const std::size_t whole = w / perByte, rest = w % perByte;
        for (std::int64_t y = 0; y < l.height; ++y) {
            readRow(device, l, row.data(), y);
            const auto* in = reinterpret_cast<const std::uint8_t*>(row.constData());
            uchar* out = target.scanLine(y);
            if (bits == 8) {
                for (std::size_t x = 0; x < w; ++x, out += 3)
                    std::memcpy(out, &expanded[in[x] * 3], 3);
            } else {
                for (std::size_t i = 0; i < whole; ++i, out += span)
                    std::memcpy(out, &expanded[in[i] * span], span);
                // The last byte's unused low bits must not become pixels: they would run past the
                // row's width.
                if (rest != 0)
                    std::memcpy(out, &expanded[in[whole] * span], rest * 3);
            }
            // `out` has moved on by now, so the line is fetched again to zero its padding.
            std::memset(target.scanLine(y) + used, 0, std::size_t(paddedRowBytes(l.width)) - used);
        }
        return target.take();
    }
    std::vector<QRgb> pixels(std::size_t(l.width));
    const RowDecoder decoder(l);
    for (std::int64_t y = 0; y < l.height; ++y) {
        readRow(device, l, row.data(), y);
        decoder.decode(reinterpret_cast<const std::uint8_t*>(row.constData()), pixels.data());
        target.put(y, pixels.data());
    }
    return target.take();
}

// Pixels the runs pass over have no colour, so the target counts as transparent whatever the
// layout's masks say. The walk does not hand over untouched rows, so clear must come before it.
QImage decodeRle(QIODevice& device, const BmpLayout& l, std::optional<QColor> background) {
    Target target(l, true, background);
    target.clear();
    walkBmpRle(device, l, [&](std::int64_t y, const QRgb* pixels) { target.put(y, pixels); });
    return target.take();
}

QImage decodeEmbedded(QIODevice& device, const BmpLayout& l) {
    if (!device.seek(l.dataOffset))
        throw bmpFailure("cannot seek");
    const QByteArray data = device.read(l.dataBytes);
    // A stated length of 0 is refused here as well, before a decoder sees it.
    if (data.size() != l.dataBytes || data.isEmpty())
        throw bmpFailure("embedded picture ends early");
    const QImage image = decodeEmbeddedPicture(
        data, l.encoding == BmpEncoding::Jpeg ? PictureKind::Jpeg : PictureKind::Png);
    // The header's sides are what bmpSize announces, so a picture of other sides is refused rather
    // than returned.
    if (image.width() != l.width || image.height() != l.height)
        throw bmpFailure("embedded picture's size differs from the header's");
    return image;
}

} // namespace

// Keeps the stored indices and the palette as they are, where decodeBmp would turn them into
// colours. It takes 1, 4 and 8 bits; 4-bit rows are widened to a byte an index.
QImage decodeBmpIndices(QIODevice& device, const BmpLayout& l) {
    const bool oneBit = l.bitCount == 1;
    QImage image(int(l.width), int(l.height),
                 oneBit ? QImage::Format_Mono : QImage::Format_Indexed8);
    if (image.isNull())
        throw tooLarge();
    image.setColorTable(QList<QRgb>(l.palette.begin(), l.palette.begin() + l.paletteEntries));
    if (!device.seek(l.dataOffset))
        throw bmpFailure("cannot seek");
    QByteArray row(l.stride, 0);
    // Stays valid through the loop because `row` is neither resized nor shared: row.data() then
    // has no reason to detach and move the bytes.
    const auto* in = reinterpret_cast<const std::uint8_t*>(row.constData());
    const int w = int(l.width);
    for (std::int64_t y = 0; y < l.height; ++y) {
        readRow(device, l, row.data(), y);
        uchar* out = image.scanLine(int(l.topDown ? y : l.height - 1 - y));
        if (l.bitCount == 4) {
            for (int x = 0; x < w; ++x)
                out[x] = uchar(in[x / 2] >> (x % 2 == 0 ? 4 : 0) & 0xF);
        } else {
            // 1-bit rows are Format_Mono's scan lines, 8-bit ones Format_Indexed8's.
            std::memcpy(out, in, std::size_t(oneBit ? (w + 7) / 8 : w));
        }
    }
    return image;
}

// The background applies to plain rows and RLE. An embedded picture is decoded without it and
// keeps any transparency its decoder returns.
QImage decodeBmp(QIODevice& device, const BmpLayout& layout, std::optional<QColor> background) {
    switch (layout.encoding) {
    case BmpEncoding::Rgb:
        return decodeRows(device, layout, background);
    case BmpEncoding::Rle4:
    case BmpEncoding::Rle8:
    case BmpEncoding::Rle24:
        return decodeRle(device, layout, background);
    case BmpEncoding::Jpeg:
    case BmpEncoding::Png:
        return decodeEmbedded(device, layout);
    }
    // Reached when the encoding is none of the values listed above.
    throw bmpFailure("unknown encoding");
}

} // namespace kx
