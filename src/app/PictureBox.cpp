#include "app/PictureBox.h"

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

void PictureBox::refreshFromSurface() {
    const QImage& image = surface_.image();
    if (image.isNull())
        shown_ = QImage();
    else
        shown_ = image.convertToFormat(kShownFormat);
    if (size() != image.size())
        resize(image.size());
    update();
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect picture = shown_.rect();
    for (const QRect& r : event->region()) {
        const QRect inside = r & picture;
        if (!inside.isEmpty())
            painter.drawImage(inside.topLeft(), shown_, inside);
        // A picture box larger than its picture shows its background colour around it.
        for (const QRect& rest : QRegion(r).subtracted(QRegion(inside)))
            painter.fillRect(rest, palette().color(QPalette::Base));
    }
}

} // namespace kx
