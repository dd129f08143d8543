#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIODevice>
#include <QImage>
#include <QString>

namespace kx {

// Qt's image allocation limit raised to the surface's limit (or the pixel budget, when one is
// set). The limit is the process's: set once at start-up, before any picture is read, by each
// program (and by a test before its first picture).
void setPictureAllocationLimit();

// LoadPicture: the picture in the file at `path`, whatever its name says, in any format the
// program reads. Throws PictureTooLarge for a picture beyond the surface's limit and any other
// Failure for a file that is not a picture it can read. Our own decoders composite what is
// transparent, or left unpainted by a BMP's RLE runs, over `background` (the surface's), so that
// they can hand over the picture in the surface's own layout.
QImage LoadPicture(const QString& path, QColor background = Qt::white);

// The same for an open, seekable device. `formatHint` (a file suffix such as "tga") is tried
// only when the content names no format Qt recognises. Without a background such pictures keep
// their alpha.
QImage decodePicture(QIODevice& device, const QByteArray& formatHint = {},
                     std::optional<QColor> background = std::nullopt);

} // namespace kx
