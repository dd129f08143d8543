#include "batch/BatchJob.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>

#include "batch/BatchFiles.h"
#include "batch/JpegWriter.h"
#include "batch/MemoryBudget.h"
#include "batch/OutputWriter.h"
#include "batch/PngWriter.h"
#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "files/NativeName.h"
#include "filters/PerPixel.h"
#include "filters/ThreadPool.h"
#include "formats/ColourProfile.h"
#include "formats/DeclaredSize.h"
#include "formats/FormatTable.h"
#include "formats/JpegDecoder.h"
#include "formats/JpegRows.h"
#include "formats/PictureFormats.h"
#include "formats/PictureLoader.h"
#include "formats/PictureMemory.h"

namespace kx::batch {
namespace {

// The headers and geometry of a width x height snapshot, and a buffer that holds its pixels
// (at least `bytes` of them, for a decoder that needs more while it works). The window program
// gets these from LoadSnapshot; here nothing is read back, so they are set from the same
// definitions the snapshot writer uses.
void shapeFor(Document& doc, std::int32_t width, std::int32_t height, std::size_t bytes = 0) {
    snapshotHeaders(width, height, doc.fileHeader, doc.infoHeader);
    doc.imageWidth = width;
    doc.imageHeight = height;
    doc.rowStride = std::int32_t(paddedRowBytes(width));
    doc.pixelBytes = std::int32_t(doc.infoHeader.biSizeImage);
    const std::size_t needed = std::max(bytes, std::size_t(doc.pixelBytes));
    // A kept buffer much larger than this picture would be memory its reservation does not
    // count; the old one goes before the new one is taken, so the two never coexist.
    if (doc.pixels.size() < needed || doc.pixels.size() - needed > needed / 4) {
        doc.pixels = ByteBuffer();
        doc.pixels = ByteBuffer(needed);
    }
}

// A picture's rows top-down turned into a bitmap's bottom-up order, in place.
void turnRowsOver(const PixelView& v) {
    std::vector<std::uint8_t> row(std::size_t(v.rowStride));
    for (std::int32_t top = 0, bottom = v.imageHeight - 1; top < bottom; ++top, --bottom) {
        std::memcpy(row.data(), v.row(top), row.size());
        std::memcpy(v.row(top), v.row(bottom), row.size());
        std::memcpy(v.row(bottom), row.data(), row.size());
    }
}

// An input's bytes: a regular file's as a view of its mapping, standard input's read whole.
// A FIFO or a device is refused rather than waited for.
class InputFile {
public:
    explicit InputFile(const QString& path) {
        if (path == QLatin1String(kStandardStream)) {
            bytes_ = standardInput();
            stream_.setData(bytes_);
            stream_.open(QIODevice::ReadOnly);
            return;
        }
        const int fd = ::open(toNativeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw Failure(systemCause(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = st.st_mode == 0 ? errno : 0;
            ::close(fd);
            throw Failure(S_ISDIR(st.st_mode) ? QStringLiteral("is a folder")
                          : err != 0          ? systemCause(err)
                                              : QStringLiteral("is not a regular file"));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Unbuffered: our BMP reader reads whole rows, which a buffer would only copy twice.
        if (!file_.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                        QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw Failure(file_.errorString());
        }
        if (st.st_size > 0)
            map_ = file_.map(0, st.st_size);
        if (map_ != nullptr)
            bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(map_), st.st_size);
    }
    ~InputFile() {
        if (map_ != nullptr)
            file_.unmap(map_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    // The device the loader reads, from its start.
    QIODevice& device() { return file_.isOpen() ? static_cast<QIODevice&>(file_) : stream_; }

private:
    // Read once: a run takes standard input as its one input.
    static const QByteArray& standardInput() {
        static const QByteArray bytes = [] {
            QFile in;
            in.open(stdin, QIODevice::ReadOnly);
            return in.readAll();
        }();
        return bytes;
    }

    QFile file_;
    QBuffer stream_;
    uchar* map_ = nullptr;
    QByteArray bytes_;
};

// Memory a picture takes while it is read, a pixel at a time: the worker's buffer alone for a
// JPEG; the buffer and at most a 4-byte copy the decoder holds while it works (libwebp's of a
// lossless picture, an interlaced PNG's with alpha) for our other decoders; Qt's decoded image,
// its 24-bit copy and the buffer for the formats Qt reads and the metafiles; the top-down
// copy and the encoded bytes for a writer other than BMP's.
constexpr int kBufferBytesPerPixel = 3;
constexpr int kOwnDecoderBytesPerPixel = 7;
constexpr int kDecodedBytesPerPixel = 10;
constexpr int kEncoderBytesPerPixel = 4;

} // namespace

bool needsGuiPlatform(const QString& path) {
    try {
        const InputFile file(path);
        const PictureKind kind = sniffPicture(file.bytes().left(64));
        return kind == PictureKind::Emf || kind == PictureKind::Wmf;
    } catch (const Failure&) {
        return false; // the worker names the failure
    }
}

void loadInto(Document& doc, const QString& path,
              const std::function<void(std::int64_t bytes)>& reserve, int outputBytesPerPixel,
              QByteArray* colourProfile) {
    const auto ask = [&](std::int64_t width, std::int64_t height, int bytesPerPixel,
                         std::int64_t fileBytes) {
        if (reserve)
            reserve(pictureCost(width, height, bytesPerPixel + outputBytesPerPixel, fileBytes));
    };
    // JPEGs, the photos of most runs, are decoded straight into the pixels: the same bytes as
    // Open's decode, surface and snapshot 0, without the copies between.
    InputFile file(path);
    if (colourProfile != nullptr)
        *colourProfile = colourProfileOf(file.bytes());
    if (sniffPicture(file.bytes().left(64)) == PictureKind::Jpeg) {
        decodeJpegInto(file.bytes(), [&](int width, int height) {
            ask(width, height, kBufferBytesPerPixel, file.bytes().size());
            shapeFor(doc, width, height);
            return doc.pixels.data();
        });
        return;
    }
    // Our decoders make the picture in the pixels' own memory, in the surface's layout: the same
    // rows top-down, turned over in place. A metafile is drawn on a painter of its own.
    const PictureFormat* format = pictureFormat(file.bytes().left(64));
    // (An icon's bitmap entries are Qt's to read.)
    const bool ownDecoder =
        format != nullptr && !format->drawn && format->kind != PictureKind::Icon;
    // From our own reading of the headers: Qt's PNG reader lets libpng print its errors.
    const QSize declared = declaredPictureSize(file.bytes());
    ask(declared.width(), declared.height(),
        ownDecoder ? kOwnDecoderBytesPerPixel : kDecodedBytesPerPixel, file.bytes().size());
    std::optional<ProvidedPictureMemory> into;
    if (ownDecoder)
        into.emplace([&](int width, int height, std::size_t bytes) {
            shapeFor(doc, width, height, bytes);
            return doc.pixels.data();
        });
    // As LoadPicture reads it: the content decides, the suffix is a last resort.
    const QImage picture =
        decodePicture(file.device(), suffixOf(path).toLatin1(), QColor(Qt::white));
    if (into && into->holds(picture) && picture.width() == doc.imageWidth &&
        picture.height() == doc.imageHeight) {
        turnRowsOver(doc.view());
        clearFillBytes(doc.view()); // as getDIBits leaves them, whatever a decoder did
        return;
    }
    const QImage flat = surfaceImage(picture, QColor(Qt::white));
    shapeFor(doc, flat.width(), flat.height());
    imageToRows(flat, doc.view());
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

namespace {

// One band of a streamed picture with the rows around it that the chain reaches: bottom-up, as
// the whole picture lies, for the flat passes read +-rowStride as the rows above and below; fill
// bytes 0, as the decode leaves them and every step ends.
struct Window {
    Document doc;
    std::int32_t top = 0, end = 0;         // the band's rows, [top, end) from the picture's top
    std::int32_t windowTop = 0, count = 0; // the rows the window holds, from windowTop on
    std::uint8_t* at(std::int32_t y) {
        return doc.pixels.data() +
               std::size_t(count - 1 - (y - windowTop)) * std::size_t(doc.rowStride);
    }
};

// Rows of a band by default: some megabytes, enough for the kernels to share over the pool.
constexpr std::int64_t kBandBytes = std::int64_t(4) << 20;

} // namespace

bool encodeStreamed(const QString& path, const std::vector<Step>& steps,
                    const RandomForStep& randomFor, const Encoding& encoding, QByteArray& encoded,
                    const std::function<void(std::int64_t bytes)>& reserve,
                    const std::function<void()>& between, std::int32_t bandRows) {
    // A band goes through the chain as a picture of its own, with `halo` more rows on each side
    // than it gives: after k steps only the rows within their summed reach of a cut edge differ
    // from the whole picture's, and the picture's own edges are the window's own there.
    std::int32_t halo = 0;
    for (const Step& step : steps) {
        const int reach = step.operation->reach;
        if (reach == kWholePicture)
            return false;
        halo += reach;
    }
    // The writers whose output is much smaller than the picture: an uncompressed TIFF is as large,
    // and libwebp takes the picture whole.
    if (encoding.format != OutputFormat::Jpeg && encoding.format != OutputFormat::Png)
        return false;
    InputFile file(path);
    if (sniffPicture(file.bytes().left(64)) != PictureKind::Jpeg)
        return false;
    const std::unique_ptr<JpegRows> rows = JpegRows::open(file.bytes());
    if (!rows)
        return false;
    const std::int32_t width = rows->width(), height = rows->height();
    const auto stride = std::int32_t(paddedRowBytes(width));
    if (bandRows <= 0)
        bandRows = std::int32_t(std::clamp<std::int64_t>(kBandBytes / stride, 16, 4096));
    // At least two bands, so that the two windows together hold no more than the picture would.
    bandRows = std::clamp(bandRows, 1, std::max((height + 1) / 2, 1));
    const std::int32_t windowRows = std::min(bandRows + 2 * halo, std::max(height, 1));
    const std::int32_t carryRows = std::min(2 * halo, windowRows);
    // The two windows and the carried rows, and the encoded bytes at a byte a pixel (the
    // library's growing buffer and its copy).
    if (reserve)
        reserve(pictureCost(width, height, 1, file.bytes().size()) +
                std::int64_t(stride) * (2 * windowRows + carryRows));
    const QByteArray profile = colourProfileOf(file.bytes());
    const auto rowBytes = std::size_t(stride);
    // Two windows: the encoder takes its rows from one while the pool decodes the next band into
    // the other and runs the chain over it.
    std::array<Window, 2> windows;
    for (Window& w : windows) {
        w.doc.pixels = ByteBuffer(rowBytes * std::size_t(windowRows));
        std::memset(w.doc.pixels.data(), 0, w.doc.pixels.size());
        w.doc.imageWidth = width;
        w.doc.rowStride = stride;
    }
    ByteBuffer carry(rowBytes * std::size_t(std::max(carryRows, 1)));
    std::int32_t carryTop = 0; // the first of the carried rows, counted from the top
    std::int32_t decoded = 0;  // rows read from the file so far
    std::vector<std::uint8_t*> lines(static_cast<std::size_t>(windowRows));
    // The band from row `top` into `w`: its rows read (or carried), the rows the next band shares
    // with it kept before the steps change them, then the steps. One band at a time.
    const auto prepare = [&](Window& w, std::int32_t top) {
        w.top = top;
        w.end = std::min(height, top + bandRows);
        w.windowTop = std::max(0, top - halo);
        const std::int32_t windowEnd = std::min(height, w.end + halo);
        w.count = windowEnd - w.windowTop;
        for (std::int32_t y = w.windowTop; y < decoded; ++y)
            std::memcpy(w.at(y), carry.data() + std::size_t(y - carryTop) * rowBytes, rowBytes);
        for (std::int32_t y = decoded; y < windowEnd; ++y)
            lines[std::size_t(y - decoded)] = w.at(y);
        rows->read(lines.data(), windowEnd - decoded);
        decoded = windowEnd;
        carryTop = std::max(0, w.end - halo);
        for (std::int32_t y = carryTop; y < decoded && w.end < height; ++y)
            std::memcpy(carry.data() + std::size_t(y - carryTop) * rowBytes, w.at(y), rowBytes);
        w.doc.imageHeight = w.count;
        w.doc.pixelBytes = w.count * stride;
        runSteps(w.doc, steps, randomFor, between);
    };
    std::size_t current = 0;
    prepare(windows[0], 0);
    // The next band, on a pool thread when one is free; wait() does it here otherwise.
    std::unique_ptr<TaskGroup> ahead;
    const auto prefetch = [&] {
        const Window& now = windows[current];
        if (now.end >= height)
            return;
        ahead = std::make_unique<TaskGroup>();
        ahead->run([&, next = &windows[1 - current], top = now.end] { prepare(*next, top); });
    };
    prefetch();
    const auto row = [&](std::int32_t y) -> const std::uint8_t* {
        if (y >= windows[current].end) {
            ahead->wait();
            ahead.reset();
            current = 1 - current;
            prefetch();
        }
        return windows[current].at(y);
    };
    encoded = encoding.format == OutputFormat::Jpeg
                  ? encodeJpegRows(width, height, row, encoding.quality, encoding.sampling, profile)
                  : encodePngRows(width, height, row, encoding.compression, profile);
    return true;
}

QString checkExisting(const BatchItem& item, const BatchOptions& o, bool& skipped) {
    skipped = false;
    if (o.overwrite || item.target == QLatin1String(kStandardStream) || !pathExists(item.target))
        return {};
    if (o.skipExisting) {
        skipped = true;
        return {};
    }
    return QStringLiteral("%1 exists (--overwrite replaces it, --skip-existing keeps it)")
        .arg(shownName(item.output));
}

namespace {

// Makes the folder `target` goes in, refusing when it (through a linked folder on the way)
// would not be below the -o folder. Throws Failure.
void prepareFolderFor(const BatchItem& item, const BatchOptions& o) {
    const QString folder = folderOf(item.target);
    QString existing = folder;
    while (!pathExists(existing) && folderOf(existing) != existing)
        existing = folderOf(existing);
    const QString real = canonicalPath(existing);
    const QString outputFolder = canonicalPath(o.outputFolder);
    if (real.isEmpty() || outputFolder.isEmpty() || !isWithin(real, outputFolder))
        throw Failure(QStringLiteral("%1 would be written outside %2")
                          .arg(shownName(item.output), shownName(o.outputFolder)));
    if (!makeFolders(folder))
        throw Failure(QStringLiteral("%1: cannot create the folder: %2")
                          .arg(shownName(folder), systemCause(errno)));
}

} // namespace

FileOutcome processFile(const BatchItem& item, const BatchOptions& o,
                        const RandomForStep& randomFor, Document& work, FileControl& control) {
    // Checked first to spare the decoding; the write itself refuses too, should one appear since.
    bool skipped = false;
    if (const QString refusal = checkExisting(item, o, skipped); !refusal.isEmpty())
        throw Failure(refusal);
    if (skipped)
        return FileOutcome::Skipped;
    control.enter(FileControl::Phase::Reading);
    // Encoded in memory while the file can still be abandoned; only the write itself cannot.
    const Encoding encoding{o.format, o.quality, o.sampling.value_or(defaultSampling(o.quality)),
                            o.compression};
    const auto reserve = [&](std::int64_t bytes) {
        control.reserve(bytes);
    };
    const auto between = [&] {
        control.enter(FileControl::Phase::Processing);
    };
    QByteArray encoded;
    PixelView written; // the pixels, for BMP; a streamed output is its encoded bytes alone
    if (!encodeStreamed(item.input, o.steps, randomFor, encoding, encoded, reserve, between)) {
        QByteArray profile;
        loadInto(work, item.input, reserve,
                 o.format == OutputFormat::Bmp ? 0 : kEncoderBytesPerPixel,
                 o.format == OutputFormat::Bmp ? nullptr : &profile);
        control.enter(FileControl::Phase::Processing);
        runSteps(work, o.steps, randomFor, between);
        encoded = encodeOutput(work.view(), encoding, profile);
        written = work.view();
    }
    control.enter(FileControl::Phase::Writing);
    if (!o.outputFolder.isEmpty() && item.target != QLatin1String(kStandardStream))
        prepareFolderFor(item, o);
    try {
        writeOutput(written, encoded, item.target, o.overwrite);
    } catch (const Failure& f) {
        // One that appeared since the check, under --skip-existing, is another run's output.
        if (o.skipExisting && f.errorNumber() == EEXIST)
            return FileOutcome::Skipped;
        throw;
    }
    return FileOutcome::Written;
}

} // namespace kx::batch
