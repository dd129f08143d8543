// Peak memory of a 24 MP picture after 20 edits, as a multiple of its pixel bytes. Run alone, so
// the process's peak is this scenario's: no history step may be held in memory.
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

#include <QImage>
#include <QTemporaryDir>

#include "document/History.h"

using namespace kx;

namespace {
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main() {
    QTemporaryDir dir;
    PictureSurface surface;
    Document doc;
    auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
    History history(doc, surface, *folder);
    const long before = peakKiB();
    {
        QImage picture(6000, 4000, QImage::Format_RGB888);
        picture.fill(Qt::gray);
        StagedPicture staged = history.stage(picture);
        history.StartHistory(staged, QStringLiteral("bench.bmp"));
    }
    const long afterOpen = peakKiB();
    for (int i = 0; i < 20; ++i) {
        for (std::int32_t k = 0; k < doc.pixelBytes; ++k)
            doc.pixels[std::size_t(k)] = std::uint8_t(doc.pixels[std::size_t(k)] + 1);
        if (history.CommitEdit())
            return 1;
        if (i % 2 == 1 && (history.Undo() || history.Redo()))
            return 1;
    }
    const long afterEdits = peakKiB();
    const double pixelKiB = double(doc.pixelBytes) / 1024.0;
    std::printf("pixelBytes               %d\n", doc.pixelBytes);
    std::printf("peak before the picture  %.2f x pixelBytes\n", double(before) / pixelKiB);
    std::printf("peak after open          %.2f x pixelBytes\n", double(afterOpen) / pixelKiB);
    std::printf("peak after 20 edits      %.2f x pixelBytes (undo level %d)\n",
                double(afterEdits) / pixelKiB, doc.undoLevel);
    return 0;
}
