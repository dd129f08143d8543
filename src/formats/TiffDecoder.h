#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIODevice>
#include <QImage>

namespace kx {

// Decodes the first page of a TIFF with libtiff, strip by strip or tile by tile, straight into
// the surface's layout (Format_BGR888, row padding 0) with its orientation tag applied as Qt's
// reader applies it. A picture with alpha (an extra sample) is composited over `background`, or
// kept as Format_ARGB32 without one. RGB, grey and CMYK pictures of 8 or 16 bits a sample,
// JPEG-compressed YCbCr (as libjpeg's RGB) and 8-bit palette pictures are read as they are
// stored (interleaved or in planes); every other layout
// through libtiff's RGBA reader, one strip or row of tiles at a time.
// The file is read from the device a strip or tile at a time, never held whole. The declared size
// is checked before the picture's memory is taken (PictureTooLarge beyond the surface's limit), as
// is image data that lies outside the file or is too short for the picture; whatever libtiff
// reports as an error refuses the file with a Failure ("TIFF: ..."). libtiff's messages never reach
// the terminal.
QImage decodeTiff(QIODevice& device, std::optional<QColor> background);

} // namespace kx
