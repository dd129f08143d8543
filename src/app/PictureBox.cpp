#include "app/PictureBox.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>

#include "commands/Answering.h"
#include "document/PictureSurface.h"

namespace kx {

PictureBox::PictureBox(const PictureSurface& surface, QWidget* parent)
    : QWidget(parent), surface_(surface) {
    // Every pixel is painted from the picture, so a scroll step can move what is already on the
    // screen and repaint only the strip that comes into view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    connect(&StepSignals::instance(), &StepSignals::began, this, &PictureBox::freeze);
    connect(&StepSignals::instance(), &StepSignals::ended, this, &PictureBox::thaw);
}

QSize PictureBox::sizeFor(const QSize& picture, qreal ratio) {
    return QSize(int(std::ceil(picture.width() / ratio)), int(std::ceil(picture.height() / ratio)));
}

void PictureBox::refreshFromSurface() {
    // Thawing refreshes.
    if (frozen_)
        return;
    // One picture pixel to one pixel of the screen: at a device-pixel ratio above 1 the picture
    // takes fewer of Qt's logical pixels (and so fewer twips in the layout).
    const QSize logical = sizeFor(QSize(surface_.width(), surface_.height()), devicePixelRatioF());
    if (size() != logical)
        resize(logical);
    update();
}

// The picture's pixels under `inside` (logical coordinates), converted on their own.
void PictureBox::paintPart(QPainter& painter, const QRectF& inside, qreal ratio) const {
    const QRect source = QRectF(inside.topLeft() * ratio, inside.size() * ratio).toAlignedRect() &
                         QRect(0, 0, surface_.width(), surface_.height());
    if (source.isEmpty())
        return;
    QImage shown = surface_.part(source);
    // Without memory for the converted part, the box shows its background there.
    if (shown.isNull()) {
        painter.fillRect(inside, palette().color(QPalette::Base));
        return;
    }
    shown.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(source.topLeft()) / ratio, shown);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!frozen_) {
        paintRegion(painter, event->region());
        return;
    }
    // What lies outside the part taken at the step's beginning (a window enlarged meanwhile)
    // shows the background.
    painter.setClipRegion(event->region());
    for (const QRect& r : event->region() - frozenRect_)
        painter.fillRect(r, palette().color(QPalette::Base));
    if (!frozenHeld_)
        painter.fillRect(frozenRect_, palette().color(QPalette::Base));
    else
        painter.drawImage(frozenRect_.topLeft(), frozenPart_);
}

void PictureBox::freeze() {
    frozen_ = true;
    frozenHeld_ = false;
    frozenRect_ = visibleRegion().boundingRect();
    if (frozenRect_.isEmpty() || !isVisible())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(frozenRect_.size()) * ratio).toSize();
    // Without memory for it the box shows its background until the step has ended.
    if (frozenPart_.size() != size)
        frozenPart_ = QImage(size, kShownFormat);
    if (frozenPart_.isNull())
        return;
    frozenHeld_ = true;
    frozenPart_.setDevicePixelRatio(ratio);
    QPainter painter(&frozenPart_);
    painter.translate(-frozenRect_.topLeft());
    paintRegion(painter, frozenRect_);
}

void PictureBox::thaw() {
    frozen_ = false;
    refreshFromSurface();
}

void PictureBox::paintRegion(QPainter& painter, const QRegion& region) const {
    const qreal ratio = devicePixelRatioF();
    const QRectF picture(QPointF(0, 0), QSizeF(surface_.width(), surface_.height()) / ratio);
    for (const QRect& r : region) {
        // A picture box larger than its picture shows its background colour around it.
        if (!picture.contains(QRectF(r)))
            painter.fillRect(r, palette().color(QPalette::Base));
        const QRectF inside = QRectF(r) & picture;
        if (!inside.isEmpty())
            paintPart(painter, inside, ratio);
    }
}

} // namespace kx
