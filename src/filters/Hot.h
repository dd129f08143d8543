#pragma once

// The hot kernels are built twice, for plain x86-64 and for AVX2, and the loader picks the one the
// processor runs: the program stays runnable on any x86-64 and uses wide vectors where they exist.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KX_HOT __attribute__((target_clones("avx2", "default")))
#else
#define KX_HOT
#endif
