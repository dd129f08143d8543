#pragma once

#include <QByteArray>

namespace kx::batch {

// The ICC profile a picture file carries, read from its headers alone by the format's own
// library: JPEG's APP2 markers (joined), PNG's iCCP, TIFF's ICC profile tag, WebP's ICCP chunk.
// Empty when there is none, for other formats, for a file whose headers do not read, and for a
// profile of another colour space than RGB.
QByteArray colourProfileOf(const QByteArray& file);

} // namespace kx::batch
