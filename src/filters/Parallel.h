#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/ThreadPool.h"

namespace kx {

// How many bands a kernel may split its loop into, and so how many threads of the process's pool
// (ThreadPool.h) it may occupy. Every kernel gives byte for byte the single-threaded result; 1
// keeps everything on the calling thread. The default is the pool's thread count.
int kernelThreads();
void setKernelThreads(int threads); // 0: back to the default

// The least work worth a band of its own, in pixels: below it the cost of handing a band to
// another thread is more than the band's work. Each kernel scales it by its work per pixel. A
// test may lower it to cut small pictures into many bands; 0 restores the default.
std::int64_t bandPixels();
void setBandPixels(std::int64_t pixels);

// The edges of consecutive bands that cover [0, count), each at least `grain` long, at most
// kernelThreads() of them: edges[0] = 0 < edges[1] < ... < edges.back() = count.
std::vector<std::int64_t> bandEdges(std::int64_t count, std::int64_t grain);

// fn(band, first, end) for every band, spread over the pool, the calling thread taking part;
// returns when all are done, rethrowing the first exception a band threw.
template <class Fn> void runBands(const std::vector<std::int64_t>& edges, Fn&& fn) {
    ThreadPool::shared().forEachIndex(edges.size() - 1,
                                      [&](std::size_t b) { fn(b, edges[b], edges[b + 1]); });
}

template <class Fn> void forBands(std::int64_t count, std::int64_t grain, Fn&& fn) {
    if (count <= 0)
        return;
    runBands(bandEdges(count, grain),
             [&fn](std::size_t, std::int64_t first, std::int64_t end) { fn(first, end); });
}

} // namespace kx
