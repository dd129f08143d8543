#pragma once

#include <QImage>
#include <QWidget>

namespace kx {

class PictureSurface;

// picDoc: shows the persistent image of the picture surface at actual size, one picture pixel to
// one pixel of the screen whatever its device-pixel ratio. Like a picture box with a persistent
// image, it shows what the surface held at its last refresh, and it takes the picture's size when
// the picture's size changes.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    PictureBox(const PictureSurface& surface, QWidget* parent = nullptr);

    // The surface's refresh handler: take the surface's image again and repaint.
    void refreshFromSurface();

    // What is painted from: the surface's image at the last refresh, in the screen's format.
    const QImage& shownImage() const { return shown_; }

    // The box's size in logical pixels for a picture shown one picture pixel to one pixel of a
    // screen whose device-pixel ratio is `ratio`; at ratio 1 the picture's own size.
    static QSize sizeFor(const QSize& picture, qreal ratio);

    // The format painted from. The surface keeps 24-bit rows, which the raster engine converts
    // pixel by pixel at every paint; its own 32-bit format it draws as a plain copy.
    static constexpr QImage::Format kShownFormat = QImage::Format_RGB32;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PictureSurface& surface_;
    QImage shown_;
};

} // namespace kx
