#pragma once

#include <QByteArray>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as an uncompressed RGB TIFF, upright, with `iccProfile`
// (when not empty) in its ICC profile tag. Throws Failure.
QByteArray encodeTiff(const PixelView& v, const QByteArray& iccProfile = {});

// The same for a width x height picture whose rows come one at a time from `row`, its strips
// given to `out` as libtiff writes them, the directory last.
void writeTiffRows(std::int32_t width, std::int32_t height, const TopDownRow& row,
                   const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
