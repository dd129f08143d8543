/*
 * Shares one byte limit among threads through a single held total, guarded by a mutex. Each
 * successful reservation needs a matching release of the same size, which wakes the waiters to
 * test again. Cancelling is permanent and makes later reservations fail, while releases still
 * count down. The free functions work out a limit and a picture's cost.
 */
#include "batch/MemoryBudget.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace kx::batch {
namespace {

// A number from the first line of `path` that starts with `key` ("" for the first line).
std::int64_t readNumber(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        try {
            // stoll skips leading blanks and stops at the unit after the digits.
            return std::stoll(line.substr(key.size()));
        } catch (const std::exception&) {
            return -1; // "max": no limit
        }
    }
    return -1;
}

} // namespace

bool MemoryBudget::reserve(std::int64_t bytes) {
    std::unique_lock<std::mutex> lock(lock_);
    // With a limit of 100 and 60 held, 40 goes in and 50 waits; at zero held even 150 goes in, or
    // it would wait forever.
    changed_.wait(lock, [&] { return cancelled_ || held_ == 0 || held_ + bytes <= limit_; });
    if (cancelled_)
        return false;
    held_ += bytes;
    return true;
}

bool MemoryBudget::tryReserve(std::int64_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    if (cancelled_ || (held_ != 0 && held_ + bytes > limit_))
        return false;
    held_ += bytes;
    return true;
}

void MemoryBudget::release(std::int64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        held_ -= bytes;
    }
    // All are woken because waiters want different amounts, and one release may admit several.
    changed_.notify_all();
}

void MemoryBudget::cancel() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

std::int64_t defaultMemoryBudget() {
    // meminfo counts in kB; a failed read gives -1024, which still fails the tests for a positive
    // value below.
    std::int64_t available = readNumber("/proc/meminfo", "MemAvailable:") * 1024;
    const std::int64_t limit = readNumber("/sys/fs/cgroup/memory.max", "");
    const std::int64_t used = readNumber("/sys/fs/cgroup/memory.current", "");
    if (limit > 0 && used >= 0)
        available = available > 0 ? std::min(available, limit - used) : limit - used;
    return available > 0 ? available / 2 : std::int64_t(1) << 30;
}

std::int64_t pictureCost(std::int64_t width, std::int64_t height, int bytesPerPixel,
                         std::int64_t fileBytes) {
    return std::max<std::int64_t>(width, 0) * std::max<std::int64_t>(height, 0) * bytesPerPixel +
           fileBytes;
}

} // namespace kx::batch
