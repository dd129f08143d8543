#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QVector>

namespace kx {

// The program's icon, 32 x 32 in 16 colours: the window, the About box and its picture.
QIcon programIcon();
QPixmap programPicture();

// imlMenu: the toolbar's seven 16 x 16 pictures, numbered from 1, in which silver
// (192, 192, 192) is the mask colour and shows transparent.
class ImageList : public QObject {
    Q_OBJECT
public:
    explicit ImageList(QObject* parent = nullptr);

    int count() const { return int(pictures_.size()); }
    // Picture n (1 to count()); a null pixmap for any other number.
    QPixmap picture(int n) const;

    static QPixmap masked(const QImage& image);

private:
    QVector<QPixmap> pictures_;
};

} // namespace kx
