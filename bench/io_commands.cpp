// Open, Save, Copy and Paste of a 24 MP picture, each beside the work it cannot beat in the same
// run: the JPEG decode alone, a plain write() of the same bytes (with and without fsync, since a
// save flushes to disk), and memcpy of the same bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "ScriptedUserInterface.h"
#include "commands/Clipboard.h"
#include "commands/FileCommands.h"
#include "document/History.h"
#include "document/SnapshotFolder.h"

using namespace kx;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like picture: smooth gradients with detail, so JPEG has real work to do.
QImage photo() {
    // Four bytes per pixel in this format, which lets each row be written as an array of QRgb
    // below.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            line[x] = qRgb((x / 24 + y / 40) & 0xFF, (x * y / 9000) & 0xFF, ((x ^ y) >> 3) & 0xFF);
    }
    return image;
}

struct Rig {
    // The initialisers rely on the order of the members: the folder needs the temporary
    // directory's path, and the history needs the document, the surface and the folder.
    // Destruction runs the other way, so the temporary directory is removed after everything that
    // was built on it.
    Rig()
        : folder(SnapshotFolder::acquire(dir.filePath("program"), dir.filePath("user"))),
          history(doc, surface, *folder), cdlFile(ui), ws{doc, surface, history, cdlFile, ui} {
        ui.shown = true;
    }
    // Staging comes first because StartHistory takes the staged picture, not the image.
    void load(const QImage& image) {
        StagedPicture staged = history.stage(image);
        history.StartHistory(staged, QStringLiteral("bench.bmp"));
    }
    QTemporaryDir dir;
    Document doc;
    PictureSurface surface;
    kxtest::ScriptedUserInterface ui;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
    FileDialog cdlFile;
    Workspace ws;
};

// The picture is encoded once, on the first call, and the file lasts until the process ends
// because its directory is static too. Callers fetch the path before their loop, which keeps the
// encoding out of the measured time.
const QString& jpegPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("photo.jpg");
        photo().save(p, "JPEG", 90);
        return p;
    }();
    return path;
}

// 54 bytes plus the padded rows: 18000 * 4000 + 54 = 72,000,054. BM_Memcpy takes the 54 off again
// to copy the rows alone.
std::size_t snapshotBytes() {
    return std::size_t(54) + std::size_t((3 * kWidth + 3) / 4 * 4) * kHeight;
}

void BM_DecodeJpegAlone(benchmark::State& state) {
    const QString path = jpegPath();
    for (auto _ : state) {
        // A new reader per iteration, so opening the file and reading its header are measured
        // along with the decode.
        QImageReader reader(path);
        QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_OpenJpeg(benchmark::State& state) {
    const QString path = jpegPath();
    Rig rig;
    for (auto _ : state) {
        // Queues one answer for the file dialog per Open. The rig is shared by the iterations, so
        // from the second one on, Open replaces a picture that is already there.
        rig.ui.openPaths.push_back(path);
        Open(rig.ws);
        // A message shown to the user is taken as a failed Open; its text becomes the benchmark's
        // error.
        if (!rig.ui.messages.isEmpty())
            state.SkipWithError(qPrintable(rig.ui.messages.first()));
        benchmark::DoNotOptimize(rig.doc.pixels.data());
    }
}

void plainWrite(benchmark::State& state, bool sync) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("plain.bmp"));
    std::vector<char> bytes(snapshotBytes(), 'x');
    for (auto _ : state) {
        // The same path is reused, so from the second iteration on the cost of truncating the
        // previous file is included.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::size_t done = 0;
        while (done < bytes.size()) {
            // write() may accept fewer bytes than it was given, so the loop goes on from where the
            // last call stopped.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        // Without the flush, write() may return with the data only in the page cache, so the two
        // variants separate the cost of the copy from that of the disk.
        if (sync)
            ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_PlainWrite(benchmark::State& state) {
    plainWrite(state, false);
}
void BM_PlainWriteFsync(benchmark::State& state) {
    plainWrite(state, true);
}

void BM_Save(benchmark::State& state) {
    Rig rig;
    rig.load(photo());
    rig.doc.docName = "photo.bmp";
    const QString target = rig.dir.filePath("photo.bmp");
    // One answer is enough, as only the SaveAs before the loop asks for a name.
    rig.ui.savePaths.push_back(target);
    SaveAs(rig.ws); // names the file; every Save below writes it again without a dialog
    for (auto _ : state) {
        // Set again before each Save, because the check below reads a flag that is still set as a
        // failed save.
        rig.doc.isModified = true;
        Save(rig.ws);
        if (rig.doc.isModified)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(snapshotBytes()));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<char> from(snapshotBytes() - 54, 'x');
    // The vector's constructor zeroes its bytes, so the target's pages are already touched when
    // the loop starts.
    std::vector<char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(from.size()));
}

// Copy, and the picture read back from the clipboard as Paste reads it.
void BM_CopyAndReadBack(benchmark::State& state) {
    Rig rig;
    rig.load(photo());
    for (auto _ : state) {
        Copy(rig.ws);
        QImage back = QGuiApplication::clipboard()->image();
        benchmark::DoNotOptimize(back.constBits());
    }
}

// The whole Paste command: the clipboard's picture, its snapshot written and read back, the
// new history started.
void BM_Paste(benchmark::State& state) {
    Rig rig;
    // Set once before the loop, so each iteration pastes the same picture. No picture is loaded
    // into the rig first, so the first Paste starts from an empty document.
    QGuiApplication::clipboard()->setImage(photo());
    for (auto _ : state) {
        Paste(rig.ws);
        benchmark::DoNotOptimize(rig.doc.pixels.data());
    }
    // Releases the large picture, which would otherwise stay on the clipboard after this
    // benchmark.
    QGuiApplication::clipboard()->clear();
}

} // namespace

BENCHMARK(BM_DecodeJpegAlone)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CopyAndReadBack)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    // Must happen before the application object is built, since Qt picks its platform there. A
    // value already set in the environment is kept, so the run can also use a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The clipboard belongs to this object, so it has to exist before the benchmarks run and
    // outlive them.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
