#pragma once

#include <QByteArray>
#include <QString>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// The bottom-up 24-bit picture `v` encoded for `format`: PNG by our own writer, the others by
// Qt's image writers (JPEG and WebP at `quality`, WebP lossless at 100); upright and with no
// orientation tag; empty for BMP, which
// writeOutput takes from `v` itself. Throws Failure.
QByteArray encodeOutput(const PixelView& v, OutputFormat format, int quality);

// Writes `encoded`, or `v` in the snapshot layout when `encoded` is empty (the bytes the window
// program's Save As writes), to `path` atomically: the output appears whole or not at all, and
// an existing file is replaced only when `overwrite` is set. Throws Failure.
void writeOutput(const PixelView& v, const QByteArray& encoded, const QString& path,
                 bool overwrite);

} // namespace kx::batch
