#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kx::batch {

// The memory the workers' pictures may take together. A worker reserves what its next picture
// will need before it allocates, from the size the file declares, and waits while that does not
// fit beside what the others hold; a picture larger than the whole budget runs when nothing else
// does. So a few huge pictures at -j N run one after another instead of together.
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t bytes) : limit_(bytes) {}

    // Waits until `bytes` more fit, or until nothing else is held. False, with nothing reserved,
    // once cancel() has been called.
    bool reserve(std::int64_t bytes);
    // Reserves `bytes` only when that needs no wait.
    bool tryReserve(std::int64_t bytes);
    void release(std::int64_t bytes);
    // Wakes every waiter for good: the run is stopping.
    void cancel();

    std::int64_t limit() const { return limit_; }

private:
    const std::int64_t limit_;
    std::int64_t held_ = 0;
    bool cancelled_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
};

// Half of the memory the system can still give (MemAvailable), or of what the process's cgroup
// allows beside what it uses, whichever is less.
std::int64_t defaultMemoryBudget();

// What reading and processing a width x height picture takes beyond the worker's own buffer:
// `bytesPerPixel` for the decoder's and the writer's copies, plus the file's bytes.
std::int64_t pictureCost(std::int64_t width, std::int64_t height, int bytesPerPixel,
                         std::int64_t fileBytes);

} // namespace kx::batch
