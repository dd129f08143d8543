// The snapshot reader and the history steps, each beside the physical work it cannot beat:
// memcpy of the same bytes, write() of a new file and read() into an existing buffer.
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "document/History.h"
#include "document/Snapshot.h"

using namespace kx;

namespace {

// 1 MP is cache-adjacent, 24 MP (6000 x 4000) is a large photo and memory-bound.
QSize sizeFor(int megapixels) {
    return megapixels == 1 ? QSize(1000, 1000) : QSize(6000, 4000);
}

QImage photo(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    return image;
}

struct Rig {
    explicit Rig(QSize size)
        : folder(SnapshotFolder::acquire(dir.path(), dir.filePath("user"))),
          history(doc, surface, *folder) {
        StagedPicture staged = history.stage(photo(size));
        history.StartHistory(staged, QStringLiteral("bench.bmp"));
    }
    QTemporaryDir dir;
    PictureSurface surface;
    Document doc;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
};

std::size_t bytesOf(int megapixels) {
    const QSize s = sizeFor(megapixels);
    return std::size_t((3 * s.width() + 3) / 4 * 4) * std::size_t(s.height());
}

void BM_memcpy(benchmark::State& state) {
    const std::size_t n = bytesOf(int(state.range(0)));
    std::vector<char> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

// Each write makes a new file, as each edit's snapshot does; the files are removed every eight
// writes outside the measured time, as the edit benchmark does.
void BM_write(benchmark::State& state) {
    const std::size_t n = bytesOf(int(state.range(0)));
    QTemporaryDir dir;
    std::vector<char> a(n, 1);
    int written = 0;
    for (auto _ : state) {
        const QByteArray path = QFile::encodeName(dir.filePath(QString::number(written++)));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (::write(fd, a.data(), n) != ssize_t(n))
            state.SkipWithError("write failed");
        ::close(fd);
        if (written == 8) {
            state.PauseTiming();
            for (int i = 0; i < written; ++i)
                QFile::remove(dir.filePath(QString::number(i)));
            written = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void BM_read(benchmark::State& state) {
    const std::size_t n = bytesOf(int(state.range(0)));
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("r.bin"));
    std::vector<char> a(n, 1);
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, a.data(), n) != ssize_t(n))
            state.SkipWithError("write failed");
        ::close(fd);
    }
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY);
        if (::read(fd, a.data(), n) != ssize_t(n))
            state.SkipWithError("read failed");
        ::close(fd);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void BM_LoadSnapshot(benchmark::State& state) {
    Rig rig(sizeFor(int(state.range(0))));
    const QString path = rig.history.SnapshotPath(0);
    for (auto _ : state)
        LoadSnapshot(rig.doc, path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * rig.doc.pixelBytes);
}

// A snapshot of another size than the current pixels: the reader allocates a fresh array.
void BM_LoadSnapshotFresh(benchmark::State& state) {
    Rig rig(sizeFor(int(state.range(0))));
    const QString path = rig.history.SnapshotPath(0);
    for (auto _ : state) {
        Document fresh;
        LoadSnapshot(fresh, path);
        benchmark::DoNotOptimize(fresh.pixels.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * rig.doc.pixelBytes);
}

void BM_CommitEdit(benchmark::State& state) {
    Rig rig(sizeFor(int(state.range(0))));
    for (auto _ : state) {
        if (rig.history.CommitEdit())
            state.SkipWithError("commit refused");
        // Keep the history short so the disk holds it; an edit normally writes a new file, so
        // the old ones are removed rather than replaced (not part of the measured step).
        if (rig.doc.undoLevel >= 8) {
            state.PauseTiming();
            for (std::int16_t n = 1; n <= rig.doc.undoLevel; ++n)
                QFile::remove(rig.history.SnapshotPath(n));
            rig.doc.undoLevel = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * rig.doc.pixelBytes);
}

void BM_Undo(benchmark::State& state) {
    Rig rig(sizeFor(int(state.range(0))));
    if (rig.history.CommitEdit())
        state.SkipWithError("commit refused");
    for (auto _ : state) {
        if (rig.history.Undo())
            state.SkipWithError("undo refused");
        state.PauseTiming();
        if (rig.history.Redo())
            state.SkipWithError("redo refused");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * rig.doc.pixelBytes);
}

} // namespace

#define KX_SIZES ->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_memcpy) KX_SIZES;
BENCHMARK(BM_write) KX_SIZES;
BENCHMARK(BM_read) KX_SIZES;
BENCHMARK(BM_LoadSnapshot) KX_SIZES;
BENCHMARK(BM_LoadSnapshotFresh) KX_SIZES;
BENCHMARK(BM_CommitEdit) KX_SIZES;
BENCHMARK(BM_Undo) KX_SIZES;

BENCHMARK_MAIN();
