#include "app/PictureBox.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>

#include "document/PictureSurface.h"

namespace kx {

PictureBox::PictureBox(const PictureSurface& surface, QWidget* parent)
    : QWidget(parent), surface_(surface) {
    // Every pixel is painted from the picture, so a scroll step can move what is already on the
    // screen and repaint only the strip that comes into view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

QSize PictureBox::sizeFor(const QSize& picture, qreal ratio) {
    return QSize(int(std::ceil(picture.width() / ratio)), int(std::ceil(picture.height() / ratio)));
}

void PictureBox::refreshFromSurface() {
    const QImage& image = surface_.image();
    shown_ = image.convertToFormat(kShownFormat);
    // Without memory for the copy the surface's own image is painted, only more slowly.
    if (shown_.isNull())
        shown_ = image;
    // One picture pixel to one pixel of the screen: at a device-pixel ratio above 1 the picture
    // takes fewer of Qt's logical pixels (and so fewer twips in the layout).
    const qreal ratio = devicePixelRatioF();
    shown_.setDevicePixelRatio(ratio);
    const QSize logical = sizeFor(image.size(), ratio);
    if (size() != logical)
        resize(logical);
    update();
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal ratio = shown_.devicePixelRatio();
    const QRectF picture(QPointF(0, 0), QSizeF(shown_.size()) / ratio);
    for (const QRect& r : event->region()) {
        // A picture box larger than its picture shows its background colour around it.
        if (!picture.contains(QRectF(r)))
            painter.fillRect(r, palette().color(QPalette::Base));
        const QRectF inside = QRectF(r) & picture;
        if (!inside.isEmpty())
            painter.drawImage(inside, shown_,
                              QRectF(inside.topLeft() * ratio, inside.size() * ratio));
    }
}

} // namespace kx
