#pragma once

#include <cstdint>

#include "document/PixelView.h"
#include "filters/Random.h"

namespace kx {

// The neighbourhood kernels: each new byte from several old ones. Sharpen, soften, the relief of
// emboss and the edges of outline treat the buffer as one flat run of bytes (+-3 the neighbouring
// pixel, +-rowStride the neighbouring row, read across row ends), as the operations are defined;
// the gray passes use the pixel walk. Diffuse goes row by row, each row drawing from streams of
// its own. Every kernel runs in bands of rows over the thread pool, with byte for byte the
// result of one pass over the whole buffer. Plain C++ over a PixelView.

// p[i] = clamp(round(1.5 p[i] - 0.5 p[i + R - 3])) for i below N - R.
void sharpenBytes(const PixelView& v);
// p[i] = the rounded mean of the nine bytes i + {-R, 0, R} + {-3, 0, 3}, for R + 3 <= i < N - R
// - 3.
void softenBytes(const PixelView& v);
// The relief p[i] = min(|p[i] - p[i + R - 3] + 128 index|, 255) for i below N - R, then the gray
// pass.
void embossBytes(const PixelView& v, int index);
// Every pixel takes the old pixel up to two columns and rows away, clamped to the picture. Pixel
// x of row r draws its two offsets from stream x mod 4 of the row (diffuseStream in Random.h),
// whose starting state `random` gives.
void diffusePixels(const PixelView& v, const SplitMix64& random);
// The gray pass, then the edges p[j] = 255 - round((|p[j] - p[j + R + 3]| + |p[j] - p[j + R -
// 3]|) / 2) for j below N - R - 3.
void outlineBytes(const PixelView& v);

} // namespace kx
