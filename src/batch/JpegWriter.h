#pragma once

#include <cstdint>

#include <QByteArray>

#include "batch/OutputFormat.h"

namespace kx::batch {

// A width x height picture whose rows come one at a time from `row`, top-down, as a baseline
// JPEG at `quality` with the chroma `sampling`; `iccProfile`, when not empty, in APP2 markers (as
// many as its size needs). Its bytes are given to `out` as libjpeg makes them. Throws Failure.
void writeJpegRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
                   ChromaSampling sampling, const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
