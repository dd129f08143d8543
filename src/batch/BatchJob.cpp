#include "batch/BatchJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "batch/MemoryBudget.h"
#include "batch/OutputWriter.h"
#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "files/RegularFile.h"
#include "formats/DeclaredSize.h"
#include "formats/JpegDecoder.h"
#include "formats/PictureFormats.h"
#include "formats/PictureLoader.h"

namespace kx::batch {
namespace {

// The headers and geometry of a width x height snapshot, and a buffer that holds its pixels.
// The window program gets these from LoadSnapshot; here nothing is read back, so they are set
// from the same definitions the snapshot writer uses.
void shapeFor(Document& doc, std::int32_t width, std::int32_t height) {
    snapshotHeaders(width, height, doc.fileHeader, doc.infoHeader);
    doc.imageWidth = width;
    doc.imageHeight = height;
    doc.rowStride = std::int32_t(paddedRowBytes(width));
    doc.pixelBytes = std::int32_t(doc.infoHeader.biSizeImage);
    if (doc.pixels.size() < std::size_t(doc.pixelBytes))
        doc.pixels = ByteBuffer(std::size_t(doc.pixelBytes));
}

// A regular file's bytes as a view of its mapping; empty for anything else (a FIFO is not
// waited for), which LoadPicture then names as it does in the window program.
class MappedFile {
public:
    explicit MappedFile(const QString& path) {
        try {
            openRegularFile(file_, path);
        } catch (const Failure&) {
            return; // LoadPicture names it
        }
        const qint64 size = file_.size();
        map_ = size > 0 ? file_.map(0, size) : nullptr;
        if (map_ != nullptr)
            bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(map_), size);
    }
    ~MappedFile() {
        if (map_ != nullptr)
            file_.unmap(map_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const QByteArray& bytes() const { return bytes_; }

private:
    QFile file_;
    uchar* map_ = nullptr;
    QByteArray bytes_;
};

// Memory a picture takes while it is read, a pixel at a time: the worker's buffer alone for a
// JPEG; Qt's decoded image, the surface's copy and the buffer for the other formats; the
// top-down copy and the encoded bytes for a writer other than BMP's.
constexpr int kBufferBytesPerPixel = 3;
constexpr int kDecodedBytesPerPixel = 10;
constexpr int kEncoderBytesPerPixel = 4;

} // namespace

bool needsGuiPlatform(const QString& path) {
    const MappedFile file(path);
    const PictureKind kind = sniffPicture(file.bytes().left(64));
    return kind == PictureKind::Emf || kind == PictureKind::Wmf;
}

void loadInto(Document& doc, const QString& path,
              const std::function<void(std::int64_t bytes)>& reserve, int outputBytesPerPixel) {
    const auto ask = [&](std::int64_t width, std::int64_t height, int bytesPerPixel,
                         std::int64_t fileBytes) {
        if (reserve)
            reserve(pictureCost(width, height, bytesPerPixel + outputBytesPerPixel, fileBytes));
    };
    // JPEGs, the photos of most runs, are decoded straight into the pixels: the same bytes as
    // Open's decode, surface and snapshot 0, without the copies between.
    const MappedFile file(path);
    if (sniffPicture(file.bytes().left(64)) == PictureKind::Jpeg) {
        decodeJpegInto(file.bytes(), [&](int width, int height) {
            ask(width, height, kBufferBytesPerPixel, file.bytes().size());
            shapeFor(doc, width, height);
            return doc.pixels.data();
        });
        return;
    }
    // From our own reading of the headers: Qt's PNG reader lets libpng print its errors.
    const QSize declared = declaredPictureSize(file.bytes());
    ask(declared.width(), declared.height(), kDecodedBytesPerPixel, file.bytes().size());
    PictureSurface surface;
    surface.setPicture(LoadPicture(path));
    shapeFor(doc, surface.width(), surface.height());
    surface.getDIBits(0, doc.imageHeight, doc.pixels.data(), doc.infoHeader);
}

void runSteps(Document& doc, const std::vector<Step>& steps, const RandomForStep& randomFor,
              const std::function<void()>& between) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (between)
            between();
        // Every kernel on the bytes, a surface's kernel too: where the surface holds exactly the
        // pixels (after every commit), its kernel and read-back give the row's kernel's bytes.
        steps[s].operation->kernel(doc.view(), steps[s].index, randomFor(s));
        // As CommitEdit: nothing may depend on what an operation left in the fill bytes.
        clearFillBytes(doc.view());
    }
}

void processFile(const BatchItem& item, const BatchOptions& o, const RandomForStep& randomFor,
                 Document& work, FileControl& control) {
    // Checked first to spare the decoding; the write itself refuses too, should one appear since.
    if (!o.overwrite && QFileInfo::exists(item.output))
        throw Failure(QStringLiteral("%1 exists (--overwrite replaces it)").arg(item.output));
    control.enter(FileControl::Phase::Reading);
    loadInto(
        work, item.input, [&](std::int64_t bytes) { control.reserve(bytes); },
        o.format == OutputFormat::Bmp ? 0 : kEncoderBytesPerPixel);
    control.enter(FileControl::Phase::Processing);
    runSteps(work, o.steps, randomFor, [&] { control.enter(FileControl::Phase::Processing); });
    // Encoded in memory while the file can still be abandoned; only the write itself cannot.
    const QByteArray encoded = encodeOutput(work.view(), o.format, o.quality);
    control.enter(FileControl::Phase::Writing);
    const QString folder = QFileInfo(item.output).path();
    if (!o.outputFolder.isEmpty() && !QDir().mkpath(folder))
        throw Failure(QStringLiteral("%1: cannot create the folder").arg(folder));
    writeOutput(work.view(), encoded, item.output, o.overwrite);
}

} // namespace kx::batch
