#include "filters/Parallel.h"

#include <atomic>

namespace kx {
namespace {

int defaultThreads() {
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
}

std::atomic<int>& threads() {
    static std::atomic<int> n{defaultThreads()};
    return n;
}

} // namespace

int kernelThreads() {
    return threads().load(std::memory_order_relaxed);
}

std::vector<std::int64_t> bandEdges(std::int64_t count, std::int64_t grain) {
    const std::int64_t bands =
        std::clamp<std::int64_t>(count / std::max<std::int64_t>(grain, 1), 1, kernelThreads());
    std::vector<std::int64_t> edges(std::size_t(bands) + 1);
    for (std::int64_t b = 0; b <= bands; ++b)
        edges[std::size_t(b)] = count * b / bands;
    return edges;
}

void setKernelThreads(int n) {
    threads().store(n <= 0 ? defaultThreads() : n, std::memory_order_relaxed);
}

} // namespace kx
