// EMF records that transfer device-independent bitmaps.
#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

// EMR_BITBLT, EMR_STRETCHBLT, EMR_ALPHABLEND and EMR_TRANSPARENTBLT share one layout.
void blit(const EmfRecord& record, ByteReader& r, Playback& play) {
    // The record's bounding rectangle, which the drawing here does not use.
    r.skip(16);
    const double x = r.s32(), y = r.s32(), w = r.s32(), h = r.s32();
    // One field with three meanings by record type: a raster operation, a blend function or the
    // transparent colour.
    const std::uint32_t ropOrBlend = r.u32();
    const double xs = r.s32(), ys = r.s32();
    r.skip(24 + 4); // source transform and background colour
    const std::uint32_t usage = r.u32(), offBmi = r.u32(), cbBmi = r.u32(), offBits = r.u32(),
                        cbBits = r.u32();
    // EMR_BITBLT has no source size and cannot stretch, so its source is as large as its
    // destination.
    double ws = w, hs = h;
    if (record.type != EMR_BITBLT) {
        ws = r.s32();
        hs = r.s32();
    }
    if (!r.ok())
        return;
    const bool alphaBlend = record.type == EMR_ALPHABLEND;
    // In a blend function of 0x01FF0000 the top byte 1 says the pixels carry alpha, and the byte
    // below is the constant alpha, here 255.
    const bool sourceAlpha = alphaBlend && ((ropOrBlend >> 24) & 0xFF) == 1; // AC_SRC_ALPHA
    // Needs a starting value because emfDib can return before decoding, without setting it.
    bool topDown = false;
    const QImage image = emfDib(record.bytes, offBmi, cbBmi, offBits, cbBits, usage, sourceAlpha,
                                topDown, play.player);
    const QRectF destination(x, y, w, h);
    const QRectF source = image.isNull() ? QRectF() : dibSource(image, topDown, xs, ys, ws, hs);
    GdiPlayer& p = play.player;
    if (alphaBlend) {
        p.alphaBlend(destination, image, source, int((ropOrBlend >> 16) & 0xFF), sourceAlpha);
    } else if (record.type == EMR_TRANSPARENTBLT) {
        const std::uint32_t c = ropOrBlend;
        // Red is in the lowest byte, so 0x000000FF is pure red.
        p.transparentBlt(destination, image, source,
                         QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
    } else {
        noteRop3(play.stats, ropOrBlend);
        // A record without a bitmap can still paint, as PATCOPY or BLACKNESS need no source. The
        // header's size is tested rather than the image, so a bitmap that gave no image still goes
        // to blitDib.
        if (cbBmi == 0)
            p.stretchBlt(destination, QImage(), {}, ropOrBlend);
        else
            blitDib(p, destination, image, source, ropOrBlend);
    }
}

// EMR_SETDIBITSTODEVICE and EMR_STRETCHDIBITS.
void dibits(const EmfRecord& record, ByteReader& r, Playback& play) {
    r.skip(16);
    const double x = r.s32(), y = r.s32(), xs = r.s32(), ys = r.s32(), ws = r.s32(), hs = r.s32();
    // The usage follows the offsets here, while the records blit handles have it before them.
    const std::uint32_t offBmi = r.u32(), cbBmi = r.u32(), offBits = r.u32(), cbBits = r.u32(),
                        usage = r.u32();
    // EMR_SETDIBITSTODEVICE stores neither an operation nor a destination size: it is a plain copy
    // at the source's size.
    std::uint32_t rop = SRCCOPY;
    double w = ws, h = hs;
    if (record.type == EMR_STRETCHDIBITS) {
        rop = r.u32();
        w = r.s32();
        h = r.s32();
    } else {
        r.skip(8); // start scan and scan count: the bits hold the whole band
    }
    if (!r.ok())
        return;
    noteRop3(play.stats, rop);
    bool topDown = false;
    const QImage image =
        emfDib(record.bytes, offBmi, cbBmi, offBits, cbBits, usage, false, topDown, play.player);
    const QRectF source = image.isNull() ? QRectF() : dibSource(image, topDown, xs, ys, ws, hs);
    blitDib(play.player, QRectF(x, y, w, h), image, source, rop);
}

} // namespace

void playEmfBitmaps(const EmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.type) {
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
        blit(record, r, play);
        break;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS:
        dibits(record, r, play);
        break;
    }
}

// Returns a null image for a record without a header or with an unknown colour usage, leaving
// topDown untouched.
QImage emfDib(const ByteReader& record, std::uint32_t offBmi, std::uint32_t cbBmi,
              std::uint32_t offBits, std::uint32_t cbBits, std::uint32_t usage, bool keepAlpha,
              bool& topDown, const GdiPlayer& player) {
    if (cbBmi == 0 || (usage != kDibRgbColors && usage != kDibPalColors))
        return QImage();
    QByteArray known = knownDibHeader(emfPart(record, offBmi, cbBmi));
    // The colour table then holds palette indexes instead of colours. They are resolved before
    // decoding because decodeDib is told nothing of the usage or the player.
    if (usage == kDibPalColors)
        known = withPaletteColours(known, player);
    const ByteReader info(known.constData(), std::size_t(known.size()));
    // Bits a little shorter than their rows ask for, where the record holds the rest: the
    // device reads what the header says. An embedded JPEG or PNG runs to its own end.
    const std::size_t wanted = embedsPicture(info)
                                   ? record.size() - std::min<std::size_t>(offBits, record.size())
                                   : dibPixelBytes(info);
    // The offset is checked first so that the unsigned subtraction cannot wrap. In a record of
    // 1000 bytes with bits at 200, a stated 790 grows to a wanted 796, as 800 are there; a wanted
    // 900 leaves it at 790.
    if (cbBits < wanted && offBits <= record.size() && wanted <= record.size() - offBits)
        cbBits = std::uint32_t(wanted);
    return decodeDib(info, emfPart(record, offBits, cbBits), keepAlpha, topDown);
}

} // namespace kx::metafile
