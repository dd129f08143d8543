#pragma once

#include <QByteArray>

#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` as a PNG (8-bit RGB) at zlib level `compression` (0 to 9),
// encoded straight from its rows: no top-down copy is made. `iccProfile`, when not empty, goes
// into an iCCP chunk (dropped should libpng find it unfit for an RGB picture). Throws Failure.
QByteArray encodePng(const PixelView& v, int compression, const QByteArray& iccProfile = {});

} // namespace kx::batch
