#pragma once

#include <QByteArray>
#include <QSize>

namespace kx {

// The sides of the picture LoadPicture makes of the file `data`, from its headers alone, before
// any EXIF turn. Read by our own code wherever LoadPicture has a reader of its own, so no
// library's messages can reach the terminal; only the formats Qt reads on its own are asked of
// Qt's reader. Metafiles: the size they are drawn at, without drawing them. An empty size where the
// headers give no size LoadPicture would accept: it refuses such a file, like one beyond the
// surface's limit, before taking the picture's memory.
QSize declaredPictureSize(const QByteArray& data);

} // namespace kx
