#pragma once

#include <QByteArray>

#include "batch/OutputFormat.h"

namespace kx::batch {

// A width x height picture whose rows come one at a time from `row`, top-down, as an
// uncompressed RGB TIFF, upright, with `iccProfile` (when not empty) in its ICC profile tag. Its
// strips are given to `out` as libtiff writes them, the directory last. Throws Failure.
void writeTiffRows(std::int32_t width, std::int32_t height, const TopDownRow& row,
                   const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
