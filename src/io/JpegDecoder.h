#pragma once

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

// The same, returning a null image where decodeJpeg throws.
QImage decodeJpegToSurfaceLayout(const QByteArray& data);

} // namespace kx
