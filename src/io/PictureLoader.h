#pragma once

#include <QImage>
#include <QString>

namespace kx {

// LoadPicture: the picture in the file at `path`, whatever its name says, in any format the
// program reads. Throws PictureTooLarge for a picture beyond the surface's limit and any other
// Failure for a file that is not a picture it can read.
QImage LoadPicture(const QString& path);

} // namespace kx
