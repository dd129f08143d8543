#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace kx {

// True for an animated WebP, which Qt's reader shows by its first frame.
bool isAnimatedWebp(const QByteArray& data);

// Decodes a still WebP (lossy or lossless) with libwebp straight into the surface's layout
// (Format_BGR888, row padding 0). A picture with alpha is composited over `background`, or kept
// as Format_ARGB32 without one. The size the header declares is checked before the picture's
// memory is taken (PictureTooLarge beyond the surface's limit); a file shorter than its RIFF
// header says, or data libwebp cannot decode, is refused with a Failure ("WebP: ...").
QImage decodeWebp(const QByteArray& data, std::optional<QColor> background);

} // namespace kx
