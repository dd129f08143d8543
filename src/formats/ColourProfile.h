#pragma once

#include <QByteArray>

namespace kx {

// The ICC profile a picture file carries, read from its headers alone by the format's own
// library (the formats table's readProfile). Empty when there is none, for formats that carry
// none, for a file whose headers do not read, and for a profile of another colour space than RGB:
// the decoded pixels are RGB, so a CMYK or gray profile would describe colours they do not hold.
QByteArray colourProfileOf(const QByteArray& file);

// The formats table's readers, one per format that carries a profile: JPEG's APP2 markers
// (joined), PNG's iCCP, TIFF's ICC profile tag, WebP's ICCP chunk. Empty where there is none or
// the headers do not read.
QByteArray jpegProfile(const QByteArray& file);
QByteArray pngProfile(const QByteArray& file);
QByteArray tiffProfile(const QByteArray& file);
QByteArray webpProfile(const QByteArray& file);

} // namespace kx
