#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

#include <QString>

namespace kx::batch {

using Clock = std::chrono::steady_clock;

// "m:ss"
QString formatDuration(double seconds);

// The line that shows how far a run is, on a terminal only.
class Progress {
public:
    // Shown only when `out` is a terminal and `wanted`.
    Progress(std::FILE* out, std::size_t total, bool wanted = true);
    bool enabled() const { return enabled_; }
    Clock::time_point startTime() const { return start_; }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Caller holds the output lock.
    void show(std::size_t done);
    void clearLine();

private:
    std::FILE* out_;
    std::size_t total_;
    Clock::time_point start_;
    bool enabled_ = false;
    bool shown_ = false;
};

} // namespace kx::batch
