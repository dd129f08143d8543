#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

namespace kx {

// LoadPicture: the picture in the file at `path`, whatever its name says, in any format the
// program reads. Throws PictureTooLarge for a picture beyond the surface's limit and any other
// Failure for a file that is not a picture it can read.
QImage LoadPicture(const QString& path);

// The same for an open, seekable device. `formatHint` (a file suffix such as "tga") is tried
// only when the content names no format Qt recognises.
QImage decodePicture(QIODevice& device, const QByteArray& formatHint = {});

} // namespace kx
