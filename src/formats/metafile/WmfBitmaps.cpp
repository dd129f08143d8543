// WMF records that transfer device-independent bitmaps, and the pattern blit.
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

// Fills the destination without a source: the empty image and source rectangle leave only the
// raster operation and the player's own state to act on.
void patBlt(ByteReader& r, Playback& play) {
    const std::uint32_t rop = r.u32();
    // Height is stored before width. Both are signed, and the rectangle is built from them as they
    // are.
    const double h = r.s16(), w = r.s16();
    const QPointF at = wmfPointYX(r);
    noteRop3(play.stats, rop, PATCOPY);
    play.player.stretchBlt(QRectF(at, QSizeF(w, h)), QImage(), {}, rop);
}

// META_DIBBITBLT, META_DIBSTRETCHBLT, META_STRETCHDIB and META_SETDIBTODEV; a transfer without a
// bitmap is a pattern blit.
void dibBlit(const WmfRecord& record, ByteReader& r, Playback& play) {
    const std::uint16_t f = record.function;
    // The high byte of the function gives the number of parameter words, to which the 3 words of
    // size and function are added. For META_DIBBITBLT, 0x0940, that is 9 + 3 = 12 words, so a
    // record of exactly 12 has no room for a bitmap.
    const bool withoutBitmap = record.words == std::uint32_t((f >> 8) + 3);
    std::uint32_t rop = SRCCOPY;
    int usage = 0;
    double srcW = 0, srcH = 0, xSrc = 0, ySrc = 0, w = 0, h = 0;
    QPointF at;
    if (f == META_SETDIBTODEV) {
        usage = r.u16();
        r.skip(4); // scan count and start scan
        ySrc = r.s16(), xSrc = r.s16();
        // This record never scales: one stored size serves both source and destination.
        h = srcH = r.s16(), w = srcW = r.s16();
        at = wmfPointYX(r);
    } else {
        rop = r.u32();
        if (f == META_STRETCHDIB)
            usage = r.u16();
        if (f != META_DIBBITBLT)
            srcH = r.s16(), srcW = r.s16();
        ySrc = r.s16(), xSrc = r.s16();
        // Without a bitmap, a reserved word stands between the source origin and the destination
        // size; reading on without skipping it would shift all the fields that follow.
        if (withoutBitmap)
            r.skip(2);
        h = r.s16(), w = r.s16();
        at = wmfPointYX(r);
        // A plain blit stores no source size, so it takes the destination's.
        if (f == META_DIBBITBLT)
            srcW = w, srcH = h;
    }
    noteRop3(play.stats, rop);
    // A record too short for its fields draws nothing. The reader stays failed, and playWmf then
    // decides whether the file is refused.
    if (!r.ok())
        return;
    const QRectF destination(at, QSizeF(w, h));
    if (withoutBitmap) {
        play.player.stretchBlt(destination, QImage(), {}, rop);
        return;
    }
    bool topDown = false;
    const QImage image = wmfPackedDib(r.sub(r.remaining()), topDown, usage, play.player);
    // An unknown colour usage gives a null image, which has no rows to place a source rectangle
    // in.
    const QRectF source =
        image.isNull() ? QRectF() : dibSource(image, topDown, xSrc, ySrc, srcW, srcH);
    blitDib(play.player, destination, image, source, rop);
}

} // namespace

void playWmfBitmaps(const WmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.function) {
    case META_PATBLT:
        patBlt(r, play);
        break;
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT:
    case META_STRETCHDIB:
    case META_SETDIBTODEV:
        dibBlit(record, r, play);
        break;
    }
}

// Splits the DIB into header with colours and pixel rows by working out where the table ends, then
// decodes it. An unknown usage yields a null image, while a header or table that does not fit the
// record throws.
QImage wmfPackedDib(ByteReader r, bool& topDown, std::uint32_t usage, const GdiPlayer& player) {
    if (usage != kDibRgbColors && usage != kDibPalColors)
        return QImage();
    // Each palette index takes 2 bytes where a colour takes 4.
    const std::size_t entryBytes = usage == kDibPalColors ? 2 : 4;
    // The header fields are read through a copy, so r still stands at the start of the DIB for the
    // size checks and the cuts below.
    ByteReader h = r;
    const std::uint32_t headerSize = h.u32();
    std::size_t colours = 0;
    std::size_t masks = 0;
    if (headerSize == 12) {
        // Passes over the 16-bit width, height and plane count. The table here has 3-byte colours
        // or 2-byte indices: 8 bits give 256 * 3 = 768 bytes, 4 bits with indices 16 * 2 = 32.
        h.skip(6);
        const int bits = h.u16();
        colours = bits <= 8 ? (std::size_t(1) << bits) * (usage == kDibPalColors ? 2 : 3) : 0;
    } else if (headerSize >= 40 && headerSize <= r.size()) {
        h.skip(10);
        const int bits = h.u16();
        const std::uint32_t compression = h.u32();
        h.skip(12);
        const std::uint32_t used = h.u32();
        if (!h.ok())
            throw malformed(Dialect::Wmf, QStringLiteral("bitmap header beyond the record"));
        if (bits <= 8)
            colours = (used == 0 || used > (1u << bits) ? (1u << bits) : used) * entryBytes;
        // A table shorter than the bit count allows, with biClrUsed 0: what the record holds
        // between the header and the rows.
        const std::size_t rows = dibPixelBytes(r);
        if (bits <= 8 && used == 0 && rows > 0 && r.size() >= headerSize + rows &&
            r.size() - headerSize - rows < colours)
            colours = (r.size() - headerSize - rows) / entryBytes * entryBytes;
        else
            colours = std::size_t(used) * entryBytes;
        // Only the 40-byte header is followed by separate masks, 4 bytes each; longer headers
        // carry them inside. A 16-bit image with three masks and no colours used has its rows at
        // 40 + 12 = 52.
        if (headerSize == 40 && compression == 3) // BI_BITFIELDS
            masks = 12;
        if (headerSize == 40 && compression == 6) // BI_ALPHABITFIELDS
            masks = 16;
    } else {
        throw malformed(Dialect::Wmf, QStringLiteral("bitmap header of unknown size"));
    }
    const std::size_t infoSize = headerSize + masks + colours;
    if (infoSize > r.size())
        throw malformed(Dialect::Wmf, QStringLiteral("bitmap colours beyond the record"));
    QByteArray known = knownDibHeader(r.sub(infoSize));
    // Palette indices must become colours before decoding, since decodeDib is not given the
    // player.
    if (usage == kDibPalColors)
        known = withPaletteColours(known, player);
    // The first reader points into known, which therefore has to live until decodeDib returns.
    return decodeDib(ByteReader(known.constData(), std::size_t(known.size())), r.sub(r.remaining()),
                     false, topDown);
}

} // namespace kx::metafile
