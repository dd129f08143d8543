// The window while it works on a 192 MP picture (16000 x 12000, a PNG written once into a
// temporary folder): Open, Soften, Soften again, Undo at once after Soften, and Save, each from the
// command to the painted picture beside memcpy of the picture's bytes (x_memcpy), with the longest
// time the GUI thread left its event loop unserved during the step (longest_gap_s): how long the
// window could not have answered a key, a repaint or a window manager's ping, until the step's
// snapshot has been written and settled. KX_BENCH_LARGE_PNG names a PNG of one's own to use
// instead.
#include <memory>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "window_bench.h"

namespace {

using kxbench::BenchWindow;
using kxbench::GapProbe;
using kxbench::timeStep;
using kxbench::Yardstick;

constexpr int kWidth = 16000;
constexpr int kHeight = 12000;

struct Large {
    Large() {
        // Quality 80 asks zlib for its fastest level: the picture is made once, not measured.
        if (qEnvironmentVariableIsSet("KX_BENCH_LARGE_PNG"))
            png = qEnvironmentVariable("KX_BENCH_LARGE_PNG");
        else if (!kxbench::texturedPhoto(kWidth, kHeight).save(png, "PNG", 80))
            qFatal("cannot write %s", qPrintable(png));
        kxbench::writeSmallPicture(small);
        window = std::make_unique<BenchWindow>(dir.filePath(QStringLiteral("window")));
        kxbench::closeAtEnd([this] { window.reset(); });
    }
    bool isOpen() { return window->doc().imageWidth == kWidth; }
    void ensureOpen() {
        if (!isOpen())
            kx::OpenFile(window->window().workspace(), png);
        window->paint();
        if (!isOpen())
            qFatal("cannot open %s", qPrintable(png));
    }
    // A refusal shows a message box no one answers here: say so and stop.
    void expectLevel(int level) {
        if (window->doc().undoLevel != level)
            qFatal("the step was refused");
    }
    QTemporaryDir dir;
    QString png = dir.filePath(QStringLiteral("large.png"));
    QString small = dir.filePath(QStringLiteral("small.bmp"));
    std::unique_ptr<BenchWindow> window;
};

Large& large() {
    static Large l;
    return l;
}

// Times `start` until `done`, with the probe, into `stick`.
void probedStep(benchmark::State& state, Yardstick& stick, const std::function<void()>& start,
                const std::function<bool()>& done) {
    GapProbe probe;
    stick.add(state, timeStep(*large().window, start, done, &probe));
    stick.addGap(probe.longest());
}

// From a small picture on the screen (its changes dropped as No would) to the large one shown.
void BM_Large_Open(benchmark::State& state) {
    Large& l = large();
    l.ensureOpen();
    Yardstick stick(std::size_t(l.window->doc().pixelBytes));
    kx::Workspace& ws = l.window->window().workspace();
    for (auto _ : state) {
        l.window->doc().isModified = false;
        kx::OpenFile(ws, l.small);
        l.window->paint();
        probedStep(
            state, stick, [&] { kx::OpenFile(ws, l.png); }, [&] { return l.isOpen(); });
    }
    stick.report(state);
}
BENCHMARK(BM_Large_Open)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// `softens` Softens from the menu (untimed, painted), then the menu item `action` chosen at once,
// timed to the history at `delta` from where it started; walked back outside the timing.
void afterSoftens(benchmark::State& state, int softens, const char* action, int delta) {
    Large& l = large();
    l.ensureOpen();
    Yardstick stick(std::size_t(l.window->doc().pixelBytes));
    const int level = l.window->doc().undoLevel;
    for (auto _ : state) {
        for (int i = 0; i < softens; ++i) {
            l.window->trigger("mnuProcessSoft");
            l.window->paint();
        }
        l.expectLevel(level + softens);
        probedStep(
            state, stick, [&] { l.window->trigger(action); },
            [&] { return l.window->doc().undoLevel == level + delta; });
        l.expectLevel(level + delta);
        while (l.window->doc().undoLevel > level)
            kx::Undo(l.window->window().workspace());
        l.window->paint();
    }
    stick.report(state);
}

void BM_Large_Soften(benchmark::State& state) {
    afterSoftens(state, 0, "mnuProcessSoft", 1);
}
BENCHMARK(BM_Large_Soften)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// A session's next edit: it starts from the picture the first Soften left while that one's
// snapshot is being written.
void BM_Large_SoftenAgain(benchmark::State& state) {
    afterSoftens(state, 1, "mnuProcessSoft", 2);
}
BENCHMARK(BM_Large_SoftenAgain)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Undo at once after Soften, its snapshot still being written.
void BM_Large_Undo(benchmark::State& state) {
    afterSoftens(state, 1, "mnuEditUndo", 0);
}
BENCHMARK(BM_Large_Undo)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Save from the menu to a file not there yet; the step has ended once the file is in place.
void BM_Large_Save(benchmark::State& state) {
    Large& l = large();
    l.ensureOpen();
    Yardstick stick(std::size_t(l.window->doc().pixelBytes));
    const QString saved = l.dir.filePath(QStringLiteral("saved.bmp"));
    for (auto _ : state) {
        QFile::remove(saved);
        l.window->window().workspace().cdlFile.setFileName(saved);
        probedStep(
            state, stick, [&] { l.window->trigger("mnuFileSave"); },
            [&] { return QFile::exists(saved); });
    }
    QFile::remove(saved);
    stick.report(state);
}
BENCHMARK(BM_Large_Save)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
