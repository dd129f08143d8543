#include "batch/BatchJob.h"

#include <cstring>

#include <QFileInfo>

#include "document/Document.h"
#include "document/Failure.h"
#include "document/Snapshot.h"
#include "io/PictureLoader.h"

namespace kx::batch {

PictureSurface runChain(const QImage& picture, const std::vector<Step>& steps,
                        const RandomForStep& randomFor) {
    PictureSurface surface;
    surface.setPicture(picture);

    ByteBuffer snapshot(std::size_t(kPixelOffset) + std::size_t(paddedRowBytes(surface.width())) *
                                                        std::size_t(surface.height()));
    std::size_t filled = 0;
    surface.writeSnapshot([&](const void* data, std::size_t bytes) {
        std::memcpy(snapshot.data() + filled, data, bytes);
        filled += bytes;
    });
    Document doc;
    LoadSnapshotBytes(doc, snapshot.data(), filled, QStringLiteral("snapshot"));
    snapshot = ByteBuffer();

    for (std::size_t s = 0; s < steps.size(); ++s) {
        applyStep(steps[s], doc, surface, randomFor(s));
        // As CommitEdit: fill bytes back to 0, the pixels onto the surface.
        clearFillBytes(doc.view());
        surface.setDIBits(0, doc.imageHeight, doc.pixels.data(), doc.infoHeader);
    }
    return surface;
}

void processFile(const QString& input, const QString& output, const std::vector<Step>& steps,
                 const RandomForStep& randomFor, bool overwrite) {
    // Checked first to spare the decoding; the write itself refuses too, should one appear since.
    if (!overwrite && QFileInfo::exists(output))
        throw Failure(QStringLiteral("%1 exists (--overwrite replaces it)").arg(output));
    const PictureSurface surface = runChain(LoadPicture(input), steps, randomFor);
    AtomicWriteOptions options;
    options.replaceExisting = overwrite;
    options.respectReadOnlyTarget = true; // new files get the usual permissions
    surface.savePicture(output, options);
}

} // namespace kx::batch
