#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace kx {

// Decodes the first page of a TIFF with libtiff, strip by strip or tile by tile, straight into
// the surface's layout (Format_BGR888, row padding 0) with its orientation tag applied as Qt's
// reader applies it. A picture with alpha (an extra sample) is composited over `background`, or
// kept as Format_ARGB32 without one. 8-bit RGB, grey and palette pictures are read as they are
// stored; every other layout through libtiff's RGBA reader, one strip or row of tiles at a time.
// The data is read from `data` in place (a view of the file's mapping): only the pages the
// picture needs are touched. The declared size is checked before the picture's memory is taken
// (PictureTooLarge beyond the surface's limit), as is image data that lies outside the file or
// is too short for the picture; whatever libtiff reports as an error refuses the file with a
// Failure ("TIFF: ..."). libtiff's messages never reach the terminal.
QImage decodeTiff(const QByteArray& data, std::optional<QColor> background);

} // namespace kx
