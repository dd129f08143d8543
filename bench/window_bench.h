// The real window as bench_window drives it: its commands chosen as the menu chooses them, the
// picture painted and on the X server before the clock stops, the GUI thread's longest silence
// during a step, and memcpy of the same bytes as every figure's yardstick.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/PictureBox.h"

namespace kxbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One MainWindow with its program and user folders in `folder`, shown at 1280 x 800.
class BenchWindow {
public:
    explicit BenchWindow(const QString& folder);
    kx::MainWindow& window() { return *window_; }
    kx::Document& doc() { return window_->document(); }
    // Chooses the menu item `name` (with `index` among items of that name), as a click does.
    void trigger(const char* name, int index = -1);
    // Paints the visible part of the picture now and waits until the display server has it.
    void paint();

private:
    std::unique_ptr<kx::MainWindow> window_;
    kx::PictureBox* box_ = nullptr;
};

// Windows kept for the whole run are closed by closeKept(), while the application still runs.
void closeAtEnd(std::function<void()> close);
void closeKept();

// The longest time the GUI thread's event loop went without running a zero-interval timer:
// how long the window could not have answered a key, a repaint or a window manager's ping.
class GapProbe {
public:
    GapProbe();
    void start();
    // Stops the probe; the time since its last tick counts as a gap too.
    void stop();
    double longest() const { return longest_; }

private:
    void tick();
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// The step as the user waits for it: `start` (a command), then the event loop until `done`
// holds and the hourglass is gone (a command that hands its work to another thread ends there),
// then the picture painted. Seconds from `start` to the painted picture; the probe keeps
// watching until the snapshot written behind has been settled.
double timeStep(BenchWindow& w, const std::function<void()>& start,
                const std::function<bool()>& done, GapProbe* probe = nullptr);

// A photograph's worth of detail: gradients with a little texture, so that the rows of a
// compressed format neither vanish into its coder nor defeat it.
QImage texturedPhoto(int width, int height);
// A 16 x 16 gray BMP at `path`: the small picture a large one's Open starts from.
void writeSmallPicture(const QString& path);

// The best of 15 memcpy runs of `bytes`, between buffers already faulted in: on a busy machine
// the best is the steadiest yardstick.
double memcpySeconds(std::size_t bytes);

// Adds up the iterations' figures and reports them beside memcpy of the same bytes.
class Yardstick {
public:
    explicit Yardstick(std::size_t bytes) : memcpy_(memcpySeconds(bytes)) {}
    // Records one iteration's time (the benchmark runs on manual time).
    void add(benchmark::State& state, double seconds);
    void addGap(double seconds);
    // Sets x_memcpy (mean), max_x_memcpy, memcpy_ms and, when gaps were added, longest_gap_s.
    void report(benchmark::State& state) const;

private:
    double memcpy_;
    double total_ = 0;
    double longest_ = 0;
    int count_ = 0;
    double longestGap_ = -1;
};

} // namespace kxbench
