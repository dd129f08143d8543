#pragma once

#include <QByteArray>
#include <QImage>

namespace kx {

// Decodes a baseline or progressive JPEG straight into the picture surface's own layout
// (Format_BGR888 on huge pages), which spares Open a 4-byte intermediate and a conversion.
// Returns a null image for anything it leaves to Qt's reader: CMYK and YCCK files, files with an
// EXIF orientation to apply, and files libjpeg reports an error on (so the user sees Qt's verdict).
QImage decodeJpegToSurfaceLayout(const QByteArray& data);

} // namespace kx
