#include "formats/PictureLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <tiffio.h>

#include "document/Bmp.h"
#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "files/MappingGuard.h"
#include "formats/BmpReader.h"
#include "formats/GifDecoder.h"
#include "formats/JpegDecoder.h"
#include "formats/PictureFormats.h"
#include "formats/PngDecoder.h"
#include "formats/TiffDecoder.h"
#include "formats/WebpDecoder.h"
#include "formats/metafile/Metafile.h"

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

QImage decodeBmpPicture(QIODevice& device, std::optional<QColor> background) {
    const BmpLayout layout = readBmpLayout(device);
    if (!qtReadsBmp(layout))
        return decodeBmp(device, layout, background);
    checkBmpData(device, layout);
    return readWithQt(device, "bmp");
}

// The bytes of a file as a view of its mapping: only the pages a format's reader touches are
// read, so a small picture at the start of a huge file costs no more than the picture.
class WholeBytes {
public:
    explicit WholeBytes(QIODevice& device) {
        if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
            bytes_ = buffer->data();
            return;
        }
        file_ = qobject_cast<QFile*>(&device);
        if (file_ != nullptr && file_->size() > 0) {
            map_ = file_->map(0, file_->size());
            if (map_ != nullptr) {
                bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(map_),
                                                 qsizetype(file_->size()));
                guard_.emplace(map_, std::size_t(file_->size()));
                return;
            }
        }
        if (!device.seek(0))
            throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
        bytes_ = device.readAll();
        if (bytes_.size() != device.size())
            throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    }
    ~WholeBytes() {
        if (map_ != nullptr)
            file_->unmap(map_);
    }
    WholeBytes(const WholeBytes&) = delete;
    WholeBytes& operator=(const WholeBytes&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    // Another program cut the file short while it was read: what was read is not the file.
    void checkUnchanged() const {
        if (guard_ && guard_->fileShrank())
            throw Failure(QStringLiteral("the file was cut short while it was read"));
    }

private:
    QFile* file_ = nullptr;
    uchar* map_ = nullptr;
    std::optional<MappingGuard> guard_;
    QByteArray bytes_;
};

QImage decodeBytes(const QByteArray& data, PictureKind kind, std::optional<QColor> background) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    switch (kind) {
    case PictureKind::Icon: {
        // A PNG entry is decoded by our PNG reader, whose messages stay quiet.
        const int entry = largestIconEntry(data);
        const QByteArray entryData = iconEntryData(data, entry);
        if (entryData.startsWith("\x89PNG\r\n\x1A\n"))
            return decodePng(entryData, std::nullopt);
        return readWithQt(buffer, "ico", entry);
    }
    case PictureKind::Gif:
        return decodeGif(data, background);
    case PictureKind::Jpeg:
        return decodeJpeg(data);
    case PictureKind::Webp:
        // Qt's reader shows an animation by its first frame.
        if (isAnimatedWebp(data))
            return readWithQt(buffer, "webp");
        return decodeWebp(data, background);

    case PictureKind::Emf:
        return renderEmf(data);
    case PictureKind::Wmf:
        return renderWmf(data);
    case PictureKind::Bmp:
    case PictureKind::Png:
    case PictureKind::Tiff:
    case PictureKind::Other:
        break;
    }
    throw Failure(QStringLiteral("unknown picture kind"));
}

QImage decodeWhole(QIODevice& device, PictureKind kind, std::optional<QColor> background) {
    const WholeBytes whole(device);
    try {
        QImage picture = decodeBytes(whole.bytes(), kind, background);
        whole.checkUnchanged();
        return picture;
    } catch (const Failure&) {
        whole.checkUnchanged(); // the cut, not what the zeros in its place looked like
        throw;
    }
}

// Opens without blocking (a FIFO would wait for a writer) and refuses what is not a regular file
// on the descriptor itself, so nothing can be swapped in between the check and the open.
void openRegularFile(QFile& file, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(statted && S_ISDIR(st.st_mode)
                          ? QStringLiteral("%1 is a folder").arg(path)
                          : QStringLiteral("%1 is not a regular file").arg(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: our BMP reader reads whole rows, which a buffer would only copy twice.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
}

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
    const PictureKind kind = sniffPicture(device.peek(64));
    if (kind == PictureKind::Bmp)
        return decodeBmpPicture(device, background);
    if (kind == PictureKind::Png)
        return decodePng(device, background);
    if (kind == PictureKind::Tiff)
        return decodeTiff(device, background);
    if (kind != PictureKind::Other)
        return decodeWhole(device, kind, background);

    // Qt's readers take it from here, reading no more than they need.
    checkDeclaredSize(device.peek(64));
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
