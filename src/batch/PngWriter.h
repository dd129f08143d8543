#pragma once

#include <QByteArray>

#include "batch/OutputFormat.h"

namespace kx::batch {

// A width x height picture whose rows come one at a time from `row`, top-down, as a PNG (8-bit
// RGB) at zlib level `compression` (0 to 9); `iccProfile`, when not empty, goes into an iCCP chunk
// (dropped should libpng find it unfit for an RGB picture). Its bytes are given to `out` as
// libpng makes them. Throws Failure.
void writePngRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int compression,
                  const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
