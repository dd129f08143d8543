#pragma once

#include <cstdint>

#include "document/PixelView.h"

namespace kx {

// The per-pixel kernels: each new byte from the old bytes of the same pixel (binarisation also
// from the mean of the picture). Plain C++ over a PixelView; fill bytes are left as they are.

// 255 - b for every pixel byte: what the surface's invert gives the pixels.
void invertPixels(const PixelView& v);
// Every byte of the buffer to 255 when at least 128, else 0.
void contrastBytes(const PixelView& v);
// New blue = old green, new green = old red, new red = old blue.
void rotateRgb(const PixelView& v);
// The rounded mean of the three bytes, (b + g + r + 1) / 3, into all three.
void grayscalePixels(const PixelView& v);
// The same on the calling thread alone, for a caller that is itself one band of a larger pass.
void grayscaleInBand(const PixelView& v);
// Green to 66 + 63g/85 and red to 132 + 41r/85, rounded; blue kept.
void sepiaPixels(const PixelView& v);

// The threshold for factor n / 3 of the picture's mean byte value (fill bytes excluded).
std::int32_t binarizeThreshold(const PixelView& v, int n);
// Pixels whose gray value is at least `threshold` to white, the others to black.
void binarizePixels(const PixelView& v, std::int32_t threshold);

} // namespace kx
