#include "io/PictureLoader.h"

#include <QImageReader>

#include "document/Failure.h"
#include "document/PictureSurface.h"

namespace kx {

QImage LoadPicture(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid())
        checkSurfaceLimit(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull())
        throw Failure(QStringLiteral("%1: %2").arg(path, reader.errorString()));
    return image;
}

} // namespace kx
