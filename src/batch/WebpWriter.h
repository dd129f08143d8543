#pragma once

#include <QByteArray>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a still WebP: lossy at `quality`, lossless at 100, with
// the effort `compression` (0 to 9; the lossless preset of that level, or the lossy method
// scaled to 0 to 6). `iccProfile`, when not empty, goes into an ICCP chunk. Throws Failure.
QByteArray encodeWebp(const PixelView& v, int quality, int compression,
                      const QByteArray& iccProfile = {});

// The same for a width x height picture whose rows come one at a time from `row`, its bytes given
// to `out` as libwebp writes them. libwebp encodes a picture whole, so its planes (YUV for lossy,
// ARGB for lossless) are filled a few rows at a time, and no copy of the rows themselves is held.
void writeWebpRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
                   int compression, const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
