#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>

namespace kx {

// Decodes a baseline or progressive JPEG (grey, YCbCr, RGB, CMYK or YCCK) straight into the
// picture surface's own layout (Format_BGR888, row padding 0), with its EXIF orientation
// applied, which spares Open a 4-byte intermediate and a conversion. Refuses with a Failure what
// libjpeg reports as an error or as damaged data (corrupt or cut-off scans), and a file whose
// scan data is too short to hold the picture its header declares, before any pixel memory is
// taken; PictureTooLarge for a picture beyond the surface's limit.
QImage decodeJpeg(const QByteArray& data);

// Where decodeJpegInto puts the picture: given its sides (after the EXIF turn), the start of
// paddedRowBytes(width) * height bytes that the caller owns. May throw, before any row is
// decoded.
using JpegTarget = std::function<uchar*(int width, int height)>;

// decodeJpeg into the caller's memory, as the bottom-up rows of a 24-bit bitmap (row padding 0):
// the layout the image operations work on, with no copy between. Throws as decodeJpeg does.
void decodeJpegInto(const QByteArray& data, const JpegTarget& target);

} // namespace kx
