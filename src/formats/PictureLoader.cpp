#include "formats/PictureLoader.h"

#include <algorithm>
#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <tiffio.h>

#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "files/RegularFile.h"
#include "formats/FormatTable.h"

namespace kx {

// Qt's readers refuse images above 128 MB by default, which would turn a picture the surface
// can hold into a format failure. The surface's limit decides instead: the largest picture it
// takes, at the 4 bytes a pixel Qt decodes most formats to.
void setPictureAllocationLimit() {
    qint64 maxPixels = kMaxPixelBytes / 3 + 1;
    if (pixelBudget() > 0)
        maxPixels = std::min<qint64>(maxPixels, pixelBudget());
    QImageReader::setAllocationLimit(int((maxPixels * 4 >> 20) + 1));
}

namespace {

// libtiff prints its errors and warnings to the terminal unless told otherwise, and Qt's TIFF
// plugin does not tell it; a failure reaches the user as the format message anyway. Told at
// start-up, so that whatever opens a TIFF first (a size asked of Qt's reader too) is quiet.
const bool tiffQuiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
}();

} // namespace

QImage decodePicture(QIODevice& device, const QByteArray& formatHint,
                     std::optional<QColor> background) {
    (void)tiffQuiet;
    if (!device.seek(0))
        throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    if (const PictureFormat* format = pictureFormat(device.peek(64))) {
        PictureSource source(device);
        try {
            QImage picture = format->decode(source, background);
            source.checkUnchanged();
            return picture;
        } catch (const Failure&) {
            source.checkUnchanged(); // the cut, not what the zeros in its place looked like
            throw;
        }
    }

    // Qt's readers take it from here, reading no more than they need.
    try {
        return readWithQt(device, {});
    } catch (const Failure& failure) {
        // What does not begin as a PNG is none, and Qt's PNG reader would let libpng print
        // its complaint on standard error.
        if (failure.code() == FailureCode::PictureTooLarge || formatHint.isEmpty() ||
            formatHint == "png" || !QImageReader::supportedImageFormats().contains(formatHint))
            throw;
    }
    return readWithQt(device, formatHint);
}

QImage LoadPicture(const QString& path, QColor background) {
    QFile file;
    openRegularFile(file, path);
    return decodePicture(file, QFileInfo(path).suffix().toLower().toLatin1(), background);
}

} // namespace kx
