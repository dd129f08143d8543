// The edit as the user waits for it: from the command to the picture painted in the real window,
// on a 24 MP picture, after 0 and after 30 earlier edits, beside memcpy of the picture's bytes in
// the same run. Each measured edit is undone outside the timing, so the history stays as long as
// the argument says and the disk holds it.
#include <cstring>
#include <memory>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include "app/MainWindow.h"
#include "app/PictureBox.h"
#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "document/ByteBuffer.h"
#include "formats/PictureLoader.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

QImage photo() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 7 + y, x ^ y, y * 3 + x / 5);
    }
    return image;
}

// One window for the whole run, with the 24 MP picture opened, shown at 1280 x 800.
struct Window {
    Window() {
        const QString picture = dir.filePath(QStringLiteral("photo.bmp"));
        photo().save(picture, "BMP");
        window = std::make_unique<kx::MainWindow>(kx::MainWindowSetup{
            dir.filePath(QStringLiteral("program")), dir.filePath(QStringLiteral("user")),
            dir.filePath(QStringLiteral("settings.ini"))});
        window->resize(1280, 800);
        window->show();
        QApplication::processEvents();
        kx::OpenFile(window->workspace(), picture);
        QApplication::processEvents();
        box = window->findChild<kx::PictureBox*>(QStringLiteral("picDoc"));
    }
    // Walks the history to `edits` earlier edits (made by invert).
    void historyAt(int edits) {
        while (window->document().undoLevel > edits)
            kx::Undo(window->workspace());
        while (window->document().undoLevel < edits) {
            if (window->document().redoLevel > 0)
                kx::Redo(window->workspace());
            else
                trigger("mnuProcessInvert");
        }
        box->repaint();
        // A user's earlier edits came seconds apart and are on the disk by now; the walk above
        // wrote up to 2 GB in a second, whose writeback would otherwise run through the timing.
        ::sync();
    }
    void trigger(const char* name, int index = -1) {
        for (QAction* a : window->findChildren<QAction*>(QLatin1String(name)))
            if (index < 0 || a->data().toInt() == index) {
                a->trigger();
                return;
            }
        qFatal("no action %s", name);
    }
    QTemporaryDir dir;
    std::unique_ptr<kx::MainWindow> window;
    kx::PictureBox* box = nullptr;
};

Window& theWindow() {
    static Window w;
    return w;
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t(kx::paddedRowBytes(kWidth)) * kHeight;
    kx::ByteBuffer from(bytes), to(bytes);
    std::memset(from.data(), 1, bytes);
    std::memset(to.data(), 2, bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The menu item chosen, then the window painted; undone afterwards, untimed.
void editLatency(benchmark::State& state, const char* action, int index) {
    Window& w = theWindow();
    w.historyAt(int(state.range(0)));
    for (auto _ : state) {
        w.trigger(action, index);
        w.box->repaint();
        state.PauseTiming();
        if (w.window->document().undoLevel != state.range(0) + 1)
            state.SkipWithError("edit refused");
        kx::Undo(w.window->workspace());
        state.ResumeTiming();
    }
}

void undoLatency(benchmark::State& state, bool redo) {
    Window& w = theWindow();
    w.historyAt(int(state.range(0)) + 1);
    for (auto _ : state) {
        if (redo) {
            state.PauseTiming();
            kx::Undo(w.window->workspace());
            w.box->repaint();
            state.ResumeTiming();
            kx::Redo(w.window->workspace());
        } else {
            kx::Undo(w.window->workspace());
        }
        w.box->repaint();
        state.PauseTiming();
        if (!redo)
            kx::Redo(w.window->workspace());
        w.box->repaint();
        state.ResumeTiming();
    }
}

#define KX_EDIT(name, action, index)                                                               \
    void BM_##name(benchmark::State& state) {                                                      \
        editLatency(state, action, index);                                                         \
    }                                                                                              \
    BENCHMARK(BM_##name)                                                                           \
        ->Arg(0)                                                                                   \
        ->Arg(30)                                                                                  \
        ->Iterations(8)                                                                            \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()

KX_EDIT(Invert, "mnuProcessInvert", -1);
KX_EDIT(Contrast, "mnuProcessContrast", -1);
KX_EDIT(RgbRotation, "mnuProcessRGB", -1);
KX_EDIT(Binarize, "mnuProcessMonoItem", 3);
KX_EDIT(Grayscale, "mnuProcessGray", -1);
KX_EDIT(Sepia, "mnuProcessSepia", -1);
KX_EDIT(Sharpen, "mnuProcessSharp", -1);
KX_EDIT(Soften, "mnuProcessSoft", -1);
KX_EDIT(Emboss, "mnuProcessEmbossItem", 0);
KX_EDIT(Diffuse, "mnuProcessDiffuse", -1);
KX_EDIT(Outline, "mnuProcessOutline", -1);

void BM_Undo(benchmark::State& state) {
    undoLatency(state, false);
}
BENCHMARK(BM_Undo)->Arg(0)->Arg(30)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Redo(benchmark::State& state) {
    undoLatency(state, true);
}
BENCHMARK(BM_Redo)->Arg(0)->Arg(30)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kx::setPictureAllocationLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
