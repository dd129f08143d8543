#pragma once

#include <QByteArray>
#include <QImage>

namespace kx {

// Metafiles played on a QPainter at the picture's own size, taken from the header's bounds and
// resolution. Both throw PictureTooLarge for a picture beyond the surface's limit and any other
// Failure for a file that is not a well-formed metafile, including one whose records go bad part
// way: a picture is never returned half drawn. Areas no record paints stay transparent.
QImage renderWmf(const QByteArray& data);
QImage renderEmf(const QByteArray& data);

// The size each of them draws the picture at, without drawing it. They throw as those do for a
// header that does not hold together or a picture beyond the limit; the records are played
// (with nothing drawn) only where the size depends on them, a WMF without a placeable header.
QSize wmfPictureSize(const QByteArray& data);
QSize emfPictureSize(const QByteArray& data);

} // namespace kx
