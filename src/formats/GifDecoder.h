#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace kx {

// Decodes the first frame of a GIF, checked by checkGif first, onto its canvas in the surface's
// layout (Format_BGR888, row padding 0), one row at a time, interlaced or not. What is
// transparent, or outside the frame (the whole canvas when no frame holds pixels), is composited
// over `background`, or kept transparent in a Format_ARGB32 picture without one. Throws Failure
// for a screen without pixels and for a file checkGif refuses, PictureTooLarge for a canvas
// beyond the surface's limit.
QImage decodeGif(const QByteArray& data, std::optional<QColor> background);

} // namespace kx
