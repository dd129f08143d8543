// The edit as the user waits for it: from the command to the picture painted in the real window,
// on a 24 MP picture, after 0 and after 30 earlier edits, beside memcpy of the picture's bytes in
// the same run (x_memcpy). The history is walked to its length either flushed to the disk first
// (sync:1, as if the earlier edits had come long ago) or not (sync:0, the write-behind of the walk
// still going, as in a session). Each measured edit is undone outside the timing, so the history
// stays as long as the argument says.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "document/ByteBuffer.h"
#include "formats/PictureLoader.h"
#include "window_bench.h"

namespace {

using kxbench::BenchWindow;
using kxbench::timeStep;
using kxbench::Yardstick;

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

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

const QString& photoPath() {
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("photo.bmp"));
        photo().save(p, "BMP");
        return p;
    }();
    return path;
}

// One window for the whole run, with the 24 MP picture opened.
struct Window {
    Window() : w(folder().filePath(QStringLiteral("window"))) {
        kx::OpenFile(w.window().workspace(), photoPath());
        w.paint();
    }
    // Walks the history to `edits` earlier edits (made by invert).
    void historyAt(int edits, bool flush) {
        while (w.doc().undoLevel > edits)
            kx::Undo(w.window().workspace());
        while (w.doc().undoLevel < edits) {
            if (w.doc().redoLevel > 0)
                kx::Redo(w.window().workspace());
            else
                w.trigger("mnuProcessInvert");
        }
        w.paint();
        // The walk wrote up to 2 GB in a second; flushed, its writeback stays out of the timing.
        if (flush)
            ::sync();
    }
    int level() { return w.doc().undoLevel; }
    BenchWindow w;
};

Window& theWindow() {
    static std::unique_ptr<Window> w;
    if (w == nullptr) {
        w = std::make_unique<Window>();
        kxbench::closeAtEnd([] { w.reset(); });
    }
    return *w;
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

// Times the menu item `action` (with `index`) from its choice to the painted picture, at
// `edits` earlier edits, to the history at `levelAfter`; `before` runs untimed ahead of each.
void timeCommand(benchmark::State& state, Window& w, const char* action, int index, int edits,
                 int levelAfter, const std::function<void()>& before) {
    Yardstick stick(std::size_t(w.w.doc().pixelBytes));
    for (auto _ : state) {
        if (before)
            before();
        const double seconds = timeStep(
            w.w, [&] { w.w.trigger(action, index); }, [&] { return w.level() == levelAfter; });
        if (w.level() != levelAfter) {
            state.SkipWithError("the command was refused");
            break;
        }
        stick.add(state, seconds);
        while (w.level() > edits)
            kx::Undo(w.w.window().workspace());
    }
    stick.report(state);
}

void editLatency(benchmark::State& state, const char* action, int index) {
    Window& w = theWindow();
    const int edits = int(state.range(0));
    w.historyAt(edits, state.range(1) != 0);
    timeCommand(state, w, action, index, edits, edits + 1, nullptr);
}

// At 0 and 30 earlier edits, with the history flushed to the disk (sync:1) and not (sync:0).
void syncCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"edits", "sync"})
        ->ArgsProduct({{0, 30}, {1, 0}})
        ->Iterations(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

// At 0 and 30 earlier edits, in a session's own rhythm: nothing flushed.
void sessionCases(benchmark::internal::Benchmark* b) {
    b->ArgName("edits")
        ->Arg(0)
        ->Arg(30)
        ->Iterations(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

#define KX_EDIT(name, action, index)                                                               \
    void BM_##name(benchmark::State& state) {                                                      \
        editLatency(state, action, index);                                                         \
    }                                                                                              \
    BENCHMARK(BM_##name)->Apply(syncCases)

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

// Undo and Redo of a step whose snapshot has long been written: the edit before the walk, and
// the walk's own steps, settled outside the timing.
void BM_Undo(benchmark::State& state) {
    Window& w = theWindow();
    const int edits = int(state.range(0));
    w.historyAt(edits + 1, state.range(1) != 0);
    timeCommand(state, w, "mnuEditUndo", -1, edits, edits, [&] {
        if (w.level() == edits)
            kx::Redo(w.w.window().workspace());
    });
}
BENCHMARK(BM_Undo)->Apply(syncCases);

void BM_Redo(benchmark::State& state) {
    Window& w = theWindow();
    const int edits = int(state.range(0));
    w.historyAt(edits + 1, state.range(1) != 0);
    kx::Undo(w.w.window().workspace());
    timeCommand(state, w, "mnuEditRedo", -1, edits, edits + 1, nullptr);
}
BENCHMARK(BM_Redo)->Apply(syncCases);

// In a session's rhythm: the menu items `before` (each painted) untimed, then `action` chosen at
// once, timed to the history at `delta` from `edits` earlier edits.
void atOnce(benchmark::State& state, std::initializer_list<const char*> before, const char* action,
            int delta) {
    Window& w = theWindow();
    const int edits = int(state.range(0));
    w.historyAt(edits, false);
    timeCommand(state, w, action, -1, edits, edits + delta, [&] {
        for (const char* item : before) {
            w.w.trigger(item);
            w.w.paint();
        }
    });
}

// Undo at once after an edit (invert), its snapshot still being written.
void BM_UndoAfterEdit(benchmark::State& state) {
    atOnce(state, {"mnuProcessInvert"}, "mnuEditUndo", 0);
}
BENCHMARK(BM_UndoAfterEdit)->Apply(sessionCases);

// Undo at once after an edit made once the writes before it had ended (as after a pause): only
// that edit's snapshot is being written. The loop above makes each edit at once after an Undo,
// while the snapshot of the step that Undo left is still being written.
void BM_UndoAfterSettledEdit(benchmark::State& state) {
    Window& w = theWindow();
    const int edits = int(state.range(0));
    w.historyAt(edits, false);
    timeCommand(state, w, "mnuEditUndo", -1, edits, edits, [&] {
        kx::settleHistory(w.w.window().workspace());
        w.w.trigger("mnuProcessInvert");
        w.w.paint();
    });
}
BENCHMARK(BM_UndoAfterSettledEdit)->Apply(sessionCases);

// Redo at once after an edit and its Undo.
void BM_RedoAfterUndo(benchmark::State& state) {
    atOnce(state, {"mnuProcessInvert", "mnuEditUndo"}, "mnuEditRedo", 1);
}
BENCHMARK(BM_RedoAfterUndo)->Apply(sessionCases);

// An edit at once after another: it starts from the picture the first one left, whose
// snapshot is still being written.
void BM_EditAfterEdit(benchmark::State& state) {
    atOnce(state, {"mnuProcessInvert"}, "mnuProcessInvert", 2);
}
BENCHMARK(BM_EditAfterEdit)->Apply(sessionCases);

// An edit at once after an edit and its Undo: the step the Undo left is still being written
// from the buffer it lies in.
void BM_EditAfterUndo(benchmark::State& state) {
    atOnce(state, {"mnuProcessInvert", "mnuEditUndo"}, "mnuProcessInvert", 1);
}
BENCHMARK(BM_EditAfterUndo)->Apply(sessionCases);

// The same with an operation that reads its neighbours.
void BM_SoftenAfterUndo(benchmark::State& state) {
    atOnce(state, {"mnuProcessInvert", "mnuEditUndo"}, "mnuProcessSoft", 1);
}
BENCHMARK(BM_SoftenAfterUndo)->Apply(sessionCases);

// The first Undo of a session: a new window opens the picture, one edit, then Undo at once.
void BM_FirstUndo(benchmark::State& state) {
    Yardstick stick(std::size_t(kx::paddedRowBytes(kWidth)) * kHeight);
    int session = 0;
    for (auto _ : state) {
        const QString place = folder().filePath(QStringLiteral("session%1").arg(++session));
        double seconds = 0;
        {
            BenchWindow w(place);
            kx::OpenFile(w.window().workspace(), photoPath());
            w.paint();
            w.trigger("mnuProcessInvert");
            w.paint();
            seconds = timeStep(
                w, [&] { w.trigger("mnuEditUndo"); }, [&] { return w.doc().undoLevel == 0; });
            if (w.doc().redoLevel != 1) {
                state.SkipWithError("the Undo was refused");
                break;
            }
        }
        stick.add(state, seconds);
        QDir(place).removeRecursively();
    }
    stick.report(state);
}
BENCHMARK(BM_FirstUndo)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // The real window is an X window: Xvfb (or a desktop) gives one; without a display the
    // figures come from Qt's offscreen platform and say less.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qWarning("bench_window: no DISPLAY, measuring on the offscreen platform");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    kx::setPictureAllocationLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    kxbench::closeKept();
    benchmark::Shutdown();
    return 0;
}
