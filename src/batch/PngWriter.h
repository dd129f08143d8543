#pragma once

#include <QByteArray>

#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a PNG (8-bit RGB, zlib level 3, rows unfiltered),
// encoded straight from its rows: no top-down copy is made. Throws Failure.
QByteArray encodePng(const PixelView& v);

} // namespace kx::batch
