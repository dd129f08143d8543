#pragma once

#include <QByteArray>

#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as an uncompressed RGB TIFF, upright, with `iccProfile`
// (when not empty) in its ICC profile tag. Throws Failure.
QByteArray encodeTiff(const PixelView& v, const QByteArray& iccProfile = {});

} // namespace kx::batch
