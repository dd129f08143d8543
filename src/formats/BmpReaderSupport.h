#pragma once

// What the BMP header reader and the pixel decoder share; not for use outside them.
#include <cstdint>
#include <functional>

#include <QIODevice>
#include <QRgb>

#include "files/Failure.h"
#include "formats/BmpReader.h"

namespace kx {

Failure bmpFailure(const char* why);

// Receives the rows an RLE stream paints, in file order (0 is the first row stored), each as
// `width` ARGB values in which 0 (transparent) marks what the runs left unpainted. Rows the
// stream skips or never reaches are not handed over.
using BmpRowSink = std::function<void(std::int64_t fileRow, const QRgb* pixels)>;

// Walks the RLE4, RLE8 or RLE24 stream at the layout's data offset, reading the device in
// blocks. Runs that step outside the picture are clipped. Throws Failure when the stream ends
// before its end-of-bitmap code and before its last row. `sink` may be empty: a check only.
void walkBmpRle(QIODevice& device, const BmpLayout& layout, const BmpRowSink& sink);

} // namespace kx
