#pragma once

// What the loader benchmarks measure of one load: its peak in a child process of its own, and
// its time, with the total, median and slowest of a corpus's loads.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include "files/Failure.h"
#include "formats/PictureLoader.h"

namespace loadmeasures {

// The largest resident set of a child that runs `work`, in bytes, and whether it succeeded.
inline std::pair<double, bool> childPeak(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = true;
        try {
            work();
        } catch (const kx::Failure&) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return {double(usage.ru_maxrss) * 1024, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// LoadPicture's picture of `path` (null where it refuses the file), its time added to `times`.
inline QImage timedLoad(const QString& path, std::vector<double>& times) {
    const auto start = std::chrono::steady_clock::now();
    QImage image;
    try {
        image = kx::LoadPicture(path);
    } catch (const kx::Failure&) {
    }
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return image;
}

inline void reportTimes(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    double total = 0;
    for (const double t : times)
        total += t;
    state.counters["total_s"] = total;
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2] * 1000;
    state.counters["slowest_ms"] = times.empty() ? 0 : times.back() * 1000;
}

} // namespace loadmeasures
