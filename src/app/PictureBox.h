#pragma once

#include <QImage>
#include <QWidget>

#include "document/PictureSurface.h"

namespace kx {

// picDoc: shows the picture of the surface (the Document's pixels) at actual size, one picture
// pixel to one pixel of the screen whatever its device-pixel ratio. It paints straight from the
// surface, converting only the part a paint exposes, so no copy of the whole picture is made for
// the screen; a refresh repaints it and takes the picture's size when that has changed. (The
// pixels change only inside a command, which ends with a refresh before anything is painted.)
// While a step runs off the GUI thread and may change the pixels, the box paints what it showed
// when the step began, and refreshes when it has ended.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    PictureBox(const PictureSurface& surface, QWidget* parent = nullptr);

    // The surface's refresh handler: the picture's size, then a repaint.
    void refreshFromSurface();

    // The box's size in logical pixels for a picture shown one picture pixel to one pixel of a
    // screen whose device-pixel ratio is `ratio`; at ratio 1 the picture's own size.
    static QSize sizeFor(const QSize& picture, qreal ratio);

    // The format the exposed part is drawn from (the surface's part()), and what was visible
    // when a step began is kept in.
    static constexpr QImage::Format kShownFormat = PictureSurface::kPartFormat;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPart(QPainter& painter, const QRectF& inside, qreal ratio) const;
    void paintRegion(QPainter& painter, const QRegion& region) const;
    void freeze();
    void thaw();

    const PictureSurface& surface_;
    bool frozen_ = false;
    // What was visible when the step began, and where; the image is kept for the next step when
    // it is over, so that its pages need not be supplied afresh each time.
    QImage frozenPart_;
    bool frozenHeld_ = false;
    QRect frozenRect_;
};

} // namespace kx
