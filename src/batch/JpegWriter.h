#pragma once

#include <cstdint>

#include <QByteArray>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a baseline JPEG at `quality` with the chroma `sampling`,
// encoded straight from its rows; `iccProfile`, when not empty, in APP2 markers (as many as
// its size needs). Throws Failure.
QByteArray encodeJpeg(const PixelView& v, int quality, ChromaSampling sampling,
                      const QByteArray& iccProfile = {});

// The same for a width x height picture whose rows come one at a time from `row`, its bytes given
// to `out` as libjpeg makes them.
void writeJpegRows(std::int32_t width, std::int32_t height, const TopDownRow& row, int quality,
                   ChromaSampling sampling, const QByteArray& iccProfile, const EncodedSink& out);

} // namespace kx::batch
