#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace kx {

// How many threads a kernel may spread its loop over. Only kernels whose bands are independent
// do so, and they give byte for byte the single-threaded result; 1 keeps everything on the
// calling thread. The default is the processor's thread count, at most 8.
int kernelThreads();
void setKernelThreads(int threads); // 0: back to the default

// The edges of consecutive bands that cover [0, count), each at least `grain` long, one band per
// thread at most: edges[0] = 0 < edges[1] < ... < edges.back() = count.
std::vector<std::int64_t> bandEdges(std::int64_t count, std::int64_t grain);

// fn(band, first, end) for every band, on up to one thread each; returns when all are done. The
// calling thread takes band 0, and any band no thread could be started for.
template <class Fn> void runBands(const std::vector<std::int64_t>& edges, Fn&& fn) {
    const std::size_t bands = edges.size() - 1;
    std::vector<std::jthread> helpers;
    helpers.reserve(bands);
    for (std::size_t b = 1; b < bands; ++b) {
        try {
            helpers.emplace_back([&fn, b, from = edges[b], to = edges[b + 1]] { fn(b, from, to); });
        } catch (const std::system_error&) {
            fn(b, edges[b], edges[b + 1]);
        }
    }
    if (bands > 0)
        fn(std::size_t(0), edges[0], edges[1]);
}

template <class Fn> void forBands(std::int64_t count, std::int64_t grain, Fn&& fn) {
    if (count <= 0)
        return;
    runBands(bandEdges(count, grain),
             [&fn](std::size_t, std::int64_t first, std::int64_t end) { fn(first, end); });
}

} // namespace kx
