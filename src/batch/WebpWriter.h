#pragma once

#include <QByteArray>

#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a still WebP: lossy at `quality`, lossless at 100, with
// the effort `compression` (0 to 9; the lossless preset of that level, or the lossy method
// scaled to 0 to 6). `iccProfile`, when not empty, goes into an ICCP chunk. Throws Failure.
QByteArray encodeWebp(const PixelView& v, int quality, int compression,
                      const QByteArray& iccProfile = {});

} // namespace kx::batch
