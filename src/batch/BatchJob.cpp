#include "batch/BatchJob.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "batch/BatchFiles.h"
#include "batch/BatchStream.h"
#include "batch/InputFile.h"
#include "batch/MemoryBudget.h"
#include "batch/OutputWriter.h"
#include "document/PictureSurface.h"
#include "document/PixelView.h"
#include "files/Failure.h"
#include "files/NativeName.h"
#include "filters/PerPixel.h"
#include "formats/ColourProfile.h"
#include "formats/DeclaredSize.h"
#include "formats/FormatTable.h"
#include "formats/JpegDecoder.h"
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

// Memory a picture takes while it is read, a pixel at a time: the worker's buffer alone for a
// JPEG; the buffer and at most a 4-byte copy the decoder holds while it works (libwebp's of a
// lossless picture, an interlaced PNG's with alpha) for our other decoders; Qt's decoded image,
// its 24-bit copy and the buffer for the formats Qt reads and the metafiles; for a writer other
// than BMP's, the encoded bytes (held whole for standard output) and what its encoder takes.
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
    InputFile file(path);
    loadInto(doc, file, path, reserve, outputBytesPerPixel, colourProfile);
}

void loadInto(Document& doc, InputFile& file, const QString& path,
              const std::function<void(std::int64_t bytes)>& reserve, int outputBytesPerPixel,
              QByteArray* colourProfile) {
    const auto ask = [&](std::int64_t width, std::int64_t height, int bytesPerPixel,
                         std::int64_t fileBytes) {
        if (reserve)
            reserve(pictureCost(width, height, bytesPerPixel + outputBytesPerPixel, fileBytes));
    };
    // JPEGs, the photos of most runs, are decoded straight into the pixels: the same bytes as
    // Open's decode, surface and snapshot 0, without the copies between.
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
        // Every kernel on the bytes, the surface's invert too: the window's gives the same bytes.
        steps[s].operation->kernel(doc.view(), steps[s].index, randomFor(s));
        // As CommitEdit: nothing may depend on what an operation left in the fill bytes.
        clearFillBytes(doc.view());
    }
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
    // A streamed picture, or a whole one written to a file in a format other than BMP, is encoded
    // as it is written, and a run that stops meanwhile ends it at its next step, its temporary file
    // removed; a whole picture for standard output is encoded in memory while the file can still
    // be abandoned, and only the write itself cannot be.
    const Encoding encoding{o.format, o.quality, o.sampling.value_or(defaultSampling(o.quality)),
                            o.compression};
    const auto reserve = [&](std::int64_t bytes) {
        control.reserve(bytes);
    };
    const auto between = [&] {
        control.enter(FileControl::Phase::Processing);
    };
    const bool toFile = item.target != QLatin1String(kStandardStream);
    QByteArray encoded;
    QByteArray profile;
    PixelView written; // the pixels, for BMP and for a whole picture encoded as it is written
    // Opened once: a streamed picture takes the file, and leaves it for the whole road when not.
    auto input = std::make_unique<InputFile>(item.input);
    const std::unique_ptr<StreamedPicture> streamed =
        StreamedPicture::open(input, o.steps, randomFor, encoding, reserve);
    if (!streamed) {
        loadInto(work, *input, item.input, reserve,
                 o.format == OutputFormat::Bmp
                     ? 0
                     : kEncoderBytesPerPixel + encoderBytesPerPixel(encoding),
                 o.format == OutputFormat::Bmp ? nullptr : &profile);
        control.enter(FileControl::Phase::Processing);
        runSteps(work, o.steps, randomFor, between);
        if (o.format != OutputFormat::Bmp && !toFile)
            encoded = encodeOutput(work.view(), encoding, profile);
        written = work.view();
    }
    control.enter(FileControl::Phase::Writing);
    if (!o.outputFolder.isEmpty() && toFile)
        prepareFolderFor(item, o);
    try {
        if (streamed)
            writeOutput([&](const EncodedSink& out) { streamed->encode(out, between); },
                        item.target, o.overwrite);
        else if (o.format != OutputFormat::Bmp && toFile)
            writeOutput(
                [&](const EncodedSink& out) {
                    encodeWhole(written, encoding, profile, out, between);
                },
                item.target, o.overwrite);
        else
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
