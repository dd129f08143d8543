/*
 * Finds a picture's sides without decoding it: the format table's size function is asked first,
 * Qt's reader where there is none. Either answer must then pass checkPictureSize, and a Failure on
 * the way becomes an empty size.
 */
#include "formats/DeclaredSize.h"

#include <QBuffer>
#include <QImageReader>

#include "files/Failure.h"
#include "formats/FormatTable.h"

namespace kx {

QSize declaredPictureSize(const QByteArray& data) {
    try {
        const PictureFormat* format = pictureFormat(data.left(64));
        QSize size;
        if (format != nullptr && format->declaredSize != nullptr) {
            size = format->declaredSize(data);
        } else {
            QBuffer buffer;
            buffer.setData(data);
            buffer.open(QIODevice::ReadOnly);
            size = QImageReader(&buffer).size();
        }
        // Catches sides of zero or less, including the invalid size Qt returns when it cannot
        // tell.
        if (size.isEmpty())
            return {};
        checkPictureSize(size.width(), size.height());
        return size;
    } catch (const Failure&) {
        return {}; // refused by LoadPicture too, before it takes the picture's memory
    }
}

} // namespace kx
