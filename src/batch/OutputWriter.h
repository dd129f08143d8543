#pragma once

#include <QString>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// Writes the bottom-up 24-bit picture `v` to `path` in `format`, atomically: the output appears
// whole or not at all, and an existing file is replaced only when `overwrite` is set. BMP gets
// the snapshot layout, the bytes the window program's Save As writes; the other formats go
// through Qt's image writers (JPEG and WebP at `quality`, WebP lossless at 100), upright and
// with no orientation tag. Throws Failure.
void writeOutput(const PixelView& v, const QString& path, OutputFormat format, int quality,
                 bool overwrite);

} // namespace kx::batch
