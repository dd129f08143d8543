#pragma once

#include <cstdint>

#include "document/PixelView.h"
#include "filters/Random.h"

namespace kx {

// The neighbourhood kernels: each new byte from several old ones. Sharpen, soften, the relief of
// emboss and the edges of outline treat the buffer as one flat run of bytes (+-3 the neighbouring
// pixel, +-rowStride the neighbouring row, read across row ends), as the operations are defined;
// the gray passes and diffuse use the pixel walk. Plain C++ over a PixelView.

// p[i] = clamp(round(1.5 p[i] - 0.5 p[i + R - 3])) for i below N - R.
void sharpenBytes(const PixelView& v);
// p[i] = the rounded mean of the nine bytes i + {-R, 0, R} + {-3, 0, 3}, for R + 3 <= i < N - R
// - 3.
void softenBytes(const PixelView& v);
// The relief, then the gray pass.
void embossBytes(const PixelView& v, int index);
// p[i] = min(|p[i] - p[i + R - 3] + 128 index|, 255) for i below N - R.
void embossRelief(const PixelView& v, int index);
// Every pixel takes the old pixel up to two columns and rows away, drawn from `random` (two draws
// per pixel in walk order), clamped to the picture.
void diffusePixels(const PixelView& v, const SplitMix64& random);
// The gray pass, then the edges.
void outlineBytes(const PixelView& v);
// p[j] = 255 - round((|p[j] - p[j + R + 3]| + |p[j] - p[j + R - 3]|) / 2) for j below N - R - 3.
void outlineEdges(const PixelView& v);

} // namespace kx
