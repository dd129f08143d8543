/*
 * Loads the program's pictures from the compiled-in resources by name. The program icon is used as
 * loaded, while ImageList masks the toolbar's pictures once, in its constructor, and then hands
 * them out by number.
 */
#include "app/Artwork.h"

#include <QBitmap>
#include <QImage>

// Resources of a static library are registered by hand (outside any namespace).
static void initArtwork() {
    Q_INIT_RESOURCE(artwork);
}

namespace kx {
namespace {

QImage artwork(const char* name) {
    // Registering again is harmless, so every load does it and no start-up order is needed.
    initArtwork();
    return QImage(QStringLiteral(":/kestrix/%1.xpm").arg(QLatin1String(name)));
}

} // namespace

QPixmap programPicture() {
    return QPixmap::fromImage(artwork("kestrix"));
}

QIcon programIcon() {
    return QIcon(programPicture());
}

ImageList::ImageList(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("imlMenu"));
    // The order fixes the numbers the toolbar asks for: "open" is 1, "redo" is 7.
    for (const char* name : {"open", "save", "print", "copy", "paste", "undo", "redo"})
        pictures_.push_back(masked(artwork(name)));
}

QPixmap ImageList::picture(int n) const {
    if (n < 1 || n > count())
        return QPixmap();
    return pictures_[n - 1];
}

QPixmap ImageList::masked(const QImage& image) {
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setMask(pixmap.createMaskFromColor(QColor(192, 192, 192), Qt::MaskInColor));
    return pixmap;
}

} // namespace kx
