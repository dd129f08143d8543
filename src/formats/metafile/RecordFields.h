#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/metafile/GdiPlayer.h"

namespace kx::metafile {

// What the two record readers share: the playing context, and the fields that both formats
// store alike (but for the width of their numbers).

// What a first pass over the records learned besides their being well formed.
struct PlayStats {
    bool rasterOps = false;              // a raster operation other than a plain copy is used
    std::size_t endCutShortAt = 0;       // where an end record cut short by the file's end starts
    std::vector<std::uint32_t> notDrawn; // the types logged as met and not drawn (MetafileLog.h)
};

struct Playback {
    GdiPlayer& player;
    PlayStats& stats;
};

enum class Dialect { Emf, Wmf };

// The refusal of a malformed record, prefixed with its format's name.
Failure malformed(Dialect dialect, const QString& why);

// `n` points of two coordinates of `coordinateBytes` (2 or 4) each.
QPolygonF readPoints(ByteReader& r, std::size_t n, int coordinateBytes, Dialect dialect);

// A COLORREF, as the device context resolves it (GdiPlayer::color).
inline QColor colorRef(ByteReader& r, const GdiPlayer& player) {
    return player.color(r.u32());
}

// LOGPALETTE entries: red, green, blue and a flag byte each.
Palette readPaletteEntries(ByteReader& r, std::size_t n, Dialect dialect);

// The LOGFONT bytes after the weight: italic, underline, strike-out, charset and four bytes of
// precision, quality and pitch.
void readFontFlags(ByteReader& r, Font& font);

// A LOGBRUSH; pattern styles without their pattern fall back to a solid brush of the colour.
Brush logBrush(int style, QColor color, int hatch);

// The colour usages of a DIB: its table holds colours, or 16-bit indices into the selected
// palette.
inline constexpr std::uint32_t kDibRgbColors = 0, kDibPalColors = 1;

// A BITMAPINFO block whose colour table holds palette indices (DIB_PAL_COLORS) with the
// palette's colours in their place, as the device context resolves them. A header that
// cannot be read, or of more than 8 bits a pixel, is returned as it is.
QByteArray withPaletteColours(const QByteArray& info, const GdiPlayer& player);

// A DIB's source rectangle, counted from its top row.
QRectF dibSource(const QImage& image, bool topDown, double x, double y, double w, double h);

// A blit of a decoded DIB, or a pattern blit of nothing where it could not be used.
void blitDib(GdiPlayer& player, QRectF destination, const QImage& image, QRectF source,
             std::uint32_t rop);

// The raster operations that make the picture depend on what lies beneath.
void noteRop2(PlayStats& stats, int rop2);
void noteRop3(PlayStats& stats, std::uint32_t rop, std::uint32_t plain = SRCCOPY);

} // namespace kx::metafile
