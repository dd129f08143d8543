#pragma once

namespace kx {

// Which build of the hot kernels runs: the portable one that any x86-64 (or other processor)
// executes, or the one written for AVX2. The processor decides by default; the tests pin each
// path in turn so that both are proven equal to the definitions on a machine that has AVX2.
enum class KernelPath { Portable, Avx2 };

bool avx2Available();
KernelPath kernelPath();
// Pins the path; a request for AVX2 on a processor without it leaves the portable path.
void pinKernelPath(KernelPath path);

inline bool useAvx2() {
    return kernelPath() == KernelPath::Avx2;
}

} // namespace kx
