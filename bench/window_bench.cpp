/*
 * Runs steps in a real main window and measures them as a user would feel them. timeStep() starts
 * a step, turns the event loop until it is done, and has BenchWindow paint the result before it
 * reads the clock. A GapProbe passed to it records the longest stretch in which the loop did not
 * turn. Yardstick then reports the collected times as multiples of a plain memory copy.
 */
#include "window_bench.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include "document/ByteBuffer.h"

namespace kxbench {

BenchWindow::BenchWindow(const QString& folder)
    : window_(std::make_unique<kx::MainWindow>(
          kx::MainWindowSetup{folder + QStringLiteral("/program"), folder + QStringLiteral("/user"),
                              folder + QStringLiteral("/settings.ini")})) {
    window_->resize(1280, 800);
    window_->show();
    QApplication::processEvents();
    box_ = window_->findChild<kx::PictureBox*>(QStringLiteral("picDoc"));
}

// A negative index takes the first action of that name; otherwise the action's data must equal it.
// Missing data reads as 0, so index 0 also matches an action without any.
void BenchWindow::trigger(const char* name, int index) {
    for (QAction* a : window_->findChildren<QAction*>(QLatin1String(name)))
        if (index < 0 || a->data().toInt() == index) {
            a->trigger();
            return;
        }
    qFatal("no action %s", name);
}

void BenchWindow::paint() {
    box_->repaint();
    // The painted image has gone to the X server once a request sent after it is answered.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c != nullptr)
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

namespace {

// A function-local static is built on first use, so it doesn't depend on the initialisation order
// of other globals.
std::vector<std::function<void()>>& kept() {
    static std::vector<std::function<void()>> closers;
    return closers;
}

} // namespace

void closeAtEnd(std::function<void()> close) {
    kept().push_back(std::move(close));
}

// Runs the closers in the order they were added. A closer must not call closeAtEnd(), as growing
// the vector would invalidate this loop.
void closeKept() {
    for (auto& close : kept())
        close();
    kept().clear();
}

GapProbe::GapProbe() {
    // A zero interval fires on each turn of the event loop, so the time between two ticks is how
    // long one turn held it.
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void GapProbe::start() {
    longest_ = 0;
    last_ = Clock::now();
    timer_.start();
}

void GapProbe::stop() {
    // Counts the stretch since the last tick, which would otherwise be lost.
    tick();
    timer_.stop();
}

void GapProbe::tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
    last_ = now;
}

double timeStep(BenchWindow& w, const std::function<void()>& start,
                const std::function<bool()>& done, GapProbe* probe) {
    // Wakes a waiting event loop now and then, in case the end of the step posts nothing.
    QTimer guard;
    guard.start(1);
    if (probe != nullptr)
        probe->start();
    const Clock::time_point begin = Clock::now();
    start();
    // An override cursor counts as still busy, even when done() already holds.
    while (!done() || QGuiApplication::overrideCursor() != nullptr) {
        if (secondsSince(begin) > 300)
            qFatal("the step has not ended after 300 s");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    w.paint();
    // Read before the wait for the snapshot, which therefore counts for the probe but not in the
    // returned time.
    const double seconds = secondsSince(begin);
    if (probe != nullptr) {
        // For the user the step lasts until the snapshot it writes behind has been settled (at
        // the loop's next turn after the write), and a stall there freezes the window too.
        while (w.window().workspace().history.hasPendingWrite()) {
            if (secondsSince(begin) > 300)
                qFatal("the snapshot has not been written after 300 s");
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        const Clock::time_point settled = Clock::now();
        while (secondsSince(settled) < 0.1)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        probe->stop();
    }
    return seconds;
}

QImage texturedPhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        // Fetched per row because QImage pads rows to 4 bytes: 5 pixels take 15 bytes but a stride
        // of 16.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // The top four bits give 0 to 15: x = 1, y = 0 gives 9, so red and green are 9 and
            // blue 0.
            const unsigned texture = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 28;
            line[3 * x] = uchar(x / 63 + y / 97 + texture);
            line[3 * x + 1] = uchar((x ^ y) / 41 + texture);
            line[3 * x + 2] = uchar(y / 47 + x / 131);
        }
    }
    return image;
}

void writeSmallPicture(const QString& path) {
    QImage tiny(16, 16, QImage::Format_RGB888);
    tiny.fill(Qt::gray);
    if (!tiny.save(path, "BMP"))
        qFatal("cannot write %s", qPrintable(path));
}

double memcpySeconds(std::size_t bytes) {
    kx::ByteBuffer from(bytes), to(bytes);
    // Writing both buffers first keeps the page faults out of the timed copies.
    std::memset(from.data(), 1, bytes);
    std::memset(to.data(), 2, bytes);
    double best = 1e9;
    for (int i = 0; i < 15; ++i) {
        const Clock::time_point begin = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        best = std::min(best, secondsSince(begin));
    }
    return best;
}

void Yardstick::add(benchmark::State& state, double seconds) {
    // Takes effect only for benchmarks registered with UseManualTime().
    state.SetIterationTime(seconds);
    total_ += seconds;
    longest_ = std::max(longest_, seconds);
    ++count_;
}

void Yardstick::addGap(double seconds) {
    longestGap_ = std::max(longestGap_, seconds);
}

void Yardstick::report(benchmark::State& state) const {
    if (count_ == 0)
        return;
    // Steps of 0.02 s and 0.04 s against a copy of 0.01 s give a mean of 3 and a maximum of 4.
    state.counters["x_memcpy"] = total_ / count_ / memcpy_;
    state.counters["max_x_memcpy"] = longest_ / memcpy_;
    state.counters["memcpy_ms"] = memcpy_ * 1e3;
    if (longestGap_ >= 0)
        state.counters["longest_gap_s"] = longestGap_;
}

} // namespace kxbench
