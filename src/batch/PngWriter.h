#pragma once

#include <QByteArray>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a PNG (8-bit RGB) at zlib level `compression` (0 to 9),
// encoded straight from its rows: no top-down copy is made. `iccProfile`, when not empty, goes
// into an iCCP chunk (dropped should libpng find it unfit for an RGB picture). Throws Failure.
QByteArray encodePng(const PixelView& v, int compression, const QByteArray& iccProfile = {});

// The same for a width x height picture whose rows come one at a time from `row`, its bytes given
// to `out` as libpng makes them.
void writePngRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int compression,
                  const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
