#include "io/PictureLoader.h"

#include <algorithm>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "document/Bmp.h"
#include "document/Failure.h"
#include "document/PictureSurface.h"
#include "io/BmpReader.h"
#include "io/JpegDecoder.h"
#include "io/PictureFormats.h"
#include "io/metafile/Metafile.h"

namespace kx {
namespace {

// Qt's readers refuse images above 128 MB by default, which would turn a picture the surface
// can hold into a format failure. The surface's limit decides instead: the largest picture it
// takes, at the 4 bytes a pixel Qt decodes most formats to.
void allowPicturesUpToTheSurfaceLimit() {
    qint64 maxPixels = kMaxPixelBytes / 3 + 1;
    if (pixelBudget() > 0)
        maxPixels = std::min<qint64>(maxPixels, pixelBudget());
    QImageReader::setAllocationLimit(int((maxPixels * 4 >> 20) + 1));
}

// Icons, GIFs, JPEGs and metafiles are read whole for their checks; a file beyond this is no
// picture the surface could hold.
constexpr qint64 kMaxCheckedFileBytes = qint64(4) << 30;

QImage readWithQt(QIODevice& device, const QByteArray& format, int index = -1) {
    if (!device.seek(0))
        throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    QImageReader reader(&device, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    reader.setAutoTransform(true);
    if (index > 0 && !reader.jumpToImage(index))
        throw Failure(
            QStringLiteral("%1: no image %2").arg(QString::fromLatin1(format)).arg(index));
    const QSize size = reader.size();
    if (size.isValid())
        checkPictureSize(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull())
        throw Failure(reader.errorString());
    checkPictureSize(image.width(), image.height()); // the EXIF turn may swap the sides
    return image;
}

QImage decodeBmpPicture(QIODevice& device) {
    const BmpLayout layout = readBmpLayout(device);
    checkBmpData(device, layout);
    if (qtReadsBmp(layout))
        return readWithQt(device, "bmp");
    return decodeBmp(device, layout);
}

} // namespace

QImage decodePicture(QIODevice& device, const QByteArray& formatHint) {
    allowPicturesUpToTheSurfaceLimit();
    if (!device.seek(0))
        throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    const PictureKind kind = sniffPicture(device.peek(64));
    if (kind == PictureKind::Bmp)
        return decodeBmpPicture(device);

    if (kind == PictureKind::Other) {
        // Qt's readers take it from here, reading no more than they need.
        checkDeclaredSize(device.peek(64));
        try {
            return readWithQt(device, {});
        } catch (const Failure& failure) {
            if (failure.code() == FailureCode::PictureTooLarge || formatHint.isEmpty() ||
                !QImageReader::supportedImageFormats().contains(formatHint))
                throw;
        }
        return readWithQt(device, formatHint);
    }

    // The formats below are checked over their whole bytes before they are decoded.
    if (device.size() > kMaxCheckedFileBytes)
        throw Failure(QStringLiteral("file too large for its format"));
    const QByteArray data = device.readAll();
    if (data.size() != device.size())
        throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    switch (kind) {
    case PictureKind::Icon:
        return readWithQt(buffer, "ico", largestIconEntry(data));
    case PictureKind::Gif:
        checkGif(data);
        return readWithQt(buffer, "gif");
    case PictureKind::Jpeg:
        checkJpeg(data);
        if (QImage decoded = decodeJpegToSurfaceLayout(data); !decoded.isNull())
            return decoded;
        return readWithQt(buffer, "jpeg");
    case PictureKind::Emf:
        return renderEmf(data);
    case PictureKind::Wmf:
        return renderWmf(data);
    case PictureKind::Bmp:
    case PictureKind::Other:
        break;
    }
    throw Failure(QStringLiteral("unknown picture kind"));
}

QImage LoadPicture(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        throw Failure(QStringLiteral("%1 is a folder").arg(path));
    // A pipe or a device would block or never end.
    if (info.exists() && !info.isFile())
        throw Failure(QStringLiteral("%1 is not a regular file").arg(path));
    QFile file(path);
    // Unbuffered: our large-BMP reader reads whole rows, which a buffer would only copy twice.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return decodePicture(file, info.suffix().toLower().toLatin1());
}

} // namespace kx
