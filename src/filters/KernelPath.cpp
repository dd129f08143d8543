/*
 * Keeps one process-wide choice of kernel path, taken from the processor on first use and
 * replaceable later, with AVX2 stored only where the processor has it.
 */
#include "filters/KernelPath.h"

#include <atomic>

namespace kx {
namespace {

KernelPath processorPath() {
    return avx2Available() ? KernelPath::Avx2 : KernelPath::Portable;
}

std::atomic<KernelPath>& current() {
    static std::atomic<KernelPath> path{processorPath()};
    return path;
}

} // namespace

bool avx2Available() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

KernelPath kernelPath() {
    // Relaxed order is enough: the path is a lone value that publishes no other data.
    return current().load(std::memory_order_relaxed);
}

void pinKernelPath(KernelPath path) {
    current().store(path == KernelPath::Avx2 ? processorPath() : KernelPath::Portable,
                    std::memory_order_relaxed);
}

} // namespace kx
