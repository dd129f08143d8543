#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIODevice>
#include <QImage>

namespace kx {

// Decodes a PNG with libpng into the surface's layout (Format_BGR888, row padding 0), row by
// row: palettes, grey, 16-bit channels (rounded to 8) and transparency keys are expanded, gamma
// and colour profiles are left as Qt's reader leaves them. A picture with alpha is composited
// over `background`, or kept as Format_ARGB32 without one. libpng's messages never reach the
// terminal: an error refuses the file with a Failure ("PNG: ..."), as does image data too short
// for the picture its header declares (checked before the picture's memory is taken) or cut
// off; warnings about ancillary chunks are ignored. PictureTooLarge beyond the surface's limit.
// The file is read as a stream from the device, never held whole.
QImage decodePng(QIODevice& device, std::optional<QColor> background);
QImage decodePng(const QByteArray& data, std::optional<QColor> background);

} // namespace kx
