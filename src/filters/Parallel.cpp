/*
 * Keeps two process-wide settings, a thread limit and a least band size, in independent relaxed
 * atomics, and cuts a loop's range into bands within that limit.
 */
#include "filters/Parallel.h"

#include <algorithm>
#include <atomic>

namespace kx {
namespace {

constexpr std::int64_t kDefaultBandPixels = std::int64_t(1) << 20;

std::atomic<int>& threads() {
    static std::atomic<int> n{0};
    return n;
}

std::atomic<std::int64_t>& grain() {
    static std::atomic<std::int64_t> pixels{kDefaultBandPixels};
    return pixels;
}

} // namespace

int kernelThreads() {
    const int n = threads().load(std::memory_order_relaxed);
    // A stored 0 is resolved at each read, so the default follows the pool.
    return n > 0 ? n : std::max(1, ThreadPool::shared().threadCount());
}

void setKernelThreads(int n) {
    threads().store(std::max(n, 0), std::memory_order_relaxed);
}

std::int64_t bandPixels() {
    return grain().load(std::memory_order_relaxed);
}

void setBandPixels(std::int64_t pixels) {
    grain().store(pixels > 0 ? pixels : kDefaultBandPixels, std::memory_order_relaxed);
}

std::vector<std::int64_t> bandEdges(std::int64_t count, std::int64_t grain) {
    // Count 10 with grain 3 and at least 3 threads gives 3 bands with edges 0, 3, 6, 10; a count
    // below the grain still gives one band.
    const std::int64_t bands =
        std::clamp<std::int64_t>(count / std::max<std::int64_t>(grain, 1), 1, kernelThreads());
    std::vector<std::int64_t> edges(std::size_t(bands) + 1);
    for (std::int64_t b = 0; b <= bands; ++b)
        edges[std::size_t(b)] = count * b / bands;
    return edges;
}

} // namespace kx
