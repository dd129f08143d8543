#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QRegion>
#include <QString>

#include "files/Failure.h"
#include "formats/ByteReader.h"

namespace kx::metafile {

// Runs `f`, a picture held in another: a Failure of it other than a picture too large (which goes
// on) ends it quietly, the picture drawn as far as it went or not at all, as the device draws a
// picture it cannot read, and the records after it still play. Whether `f` ran to its end.
template <class F> bool ranWhole(F f) {
    try {
        f();
        return true;
    } catch (const Failure& failure) {
        if (failure.code() == FailureCode::PictureTooLarge)
            throw;
        return false;
    }
}

// The colour a pen of `pixels` width draws its one-pixel line in: under a pixel wide it covers
// that share of each pixel it crosses (a frame of a tenth of a pixel is faint, not black), as
// LibreOffice draws such pens; from one pixel up, or of no width, the colour itself.
inline QColor lineColour(QColor colour, double pixels) {
    if (pixels > 0 && pixels < 1)
        colour.setAlphaF(float(colour.alphaF() * pixels));
    return colour;
}

// A device-independent bitmap from a metafile record: its BITMAPINFO and its bits, decoded
// through the same checks and readers as a BMP file. `topDown` tells how the record's source
// rectangle counts rows. `keepAlpha` keeps the fourth byte of 32-bit pixels as premultiplied
// alpha (AlphaBlend); elsewhere it is ignored, as the device does. Throws Failure for a bitmap
// that is not all there or not readable; a null image for one the records may skip (palette
// indices instead of colours).
// As the device reads a DIB in a metafile, the BITMAPINFO block is the whole colour table: one
// that holds fewer colours than the bit count allows (biClrUsed 0) has just those.
QImage decodeDib(ByteReader info, ByteReader bits, bool keepAlpha, bool& topDown);

// A BITMAPINFO block whose header is of a size no version of it has (more than 40 bytes): its
// first 40 bytes, the masks its header holds, then its colours, as a header of 40 bytes. The
// device reads the fields its size allows and skips the rest. Any other block is returned as
// it is.
QByteArray knownDibHeader(ByteReader info);

// The bytes of pixel data an uncompressed DIB's header asks for; 0 for compressed forms and for
// headers that cannot be read.
std::size_t dibPixelBytes(ByteReader info);

// Whether the DIB's bits are a whole JPEG or PNG file (BI_JPEG, BI_PNG).
bool embedsPicture(ByteReader info);

// Text in a font's charset (Windows code pages) as Unicode.
QString decodeText(const QByteArray& bytes, int charset);

// The number of glyphs a font holds, from its 'maxp' table, for the records that name glyphs by
// index; a font without one (not TrueType or OpenType) is trusted with any index, its engine
// drawing nothing for a bad one.
std::uint32_t glyphCount(const QRawFont& font);

// A path of axis-aligned rectangles only (each a move and four lines, as addRect makes them), as
// the region of the pixels it covers; nothing for any other shape, or where `snap` is false and a
// corner falls between pixels (there the region would not be the pixels the path covers). With
// `sampled`, corners between pixels are taken as Qt samples a path drawn without smoothing: the
// region is then the pixels such a path covers.
std::optional<QRegion> pixelsOfRectangles(const QPainterPath& path, bool snap,
                                          bool sampled = false);

} // namespace kx::metafile
