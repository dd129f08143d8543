#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIODevice>
#include <QImage>

namespace kx {

// Decodes the first page of a TIFF with libtiff, strip by strip or tile by tile, straight into
// the surface's layout (Format_BGR888, row padding 0) with its orientation tag applied (all
// eight). Grey, palette, RGB, ink and Lab samples of every format libtiff hands over (unsigned
// and signed integers of 1 to 64 bits, floats of 16, 32 and 64 bits; interleaved or in planes)
// are converted by our own code (TiffSamples), JPEG's YCbCr as libjpeg's RGB; YCbCr, LogLuv and
// old-style JPEG through libtiff's RGBA reader, one strip or row of tiles at a time. The first
// extra sample that is alpha is composited over `background`, or kept as Format_ARGB32 without
// one. The file is read from the device a strip or tile at a time, never held whole. The
// declared size is checked before the picture's memory is taken (PictureTooLarge beyond the
// surface's limit), as is image data that lies outside the file or is too short for the
// picture; whatever libtiff reports as an error refuses the file with a Failure ("TIFF: ..."),
// as does a picture without a photometric interpretation. libtiff's messages never reach the
// terminal.
QImage decodeTiff(QIODevice& device, std::optional<QColor> background);

} // namespace kx
