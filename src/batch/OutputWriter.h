#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

#include "batch/OutputFormat.h"
#include "document/PixelView.h"

namespace kx::batch {

// How the outputs are encoded, from the command line.
struct Encoding {
    OutputFormat format = OutputFormat::Bmp;
    int quality = kDefaultQuality;
    ChromaSampling sampling = ChromaSampling::Full444;
    int compression = kDefaultCompression;
};

// What the encoder for `e` takes beside the rows it is given, per pixel, the most measured on
// photos and patterns: libwebp's planes (YUV 4:2:0 or ARGB) and, lossy, the tokens it keeps for
// its second pass, which grow with the detail, lossless its hash chains and backward
// references. 0 for the writers that hold only a few rows' worth.
int encoderBytesPerPixel(const Encoding& e);

// The bottom-up 24-bit picture `v` encoded for `e.format` by our own writers over the formats'
// libraries, straight from its rows; upright (TIFF with the tag that says so), with
// the input's `iccProfile` (when there is one) and the pixels as they are. Empty for BMP, which
// writeOutput takes from `v` itself. Throws Failure.
QByteArray encodeOutput(const PixelView& v, const Encoding& e, const QByteArray& iccProfile = {});

// The width x height picture whose rows come top-down from `row`, encoded as encodeOutput encodes
// it, its bytes given to `out` in order as the format's library makes them (a WebP's at the end of
// its encoding). Not for BMP. Throws Failure.
void encodeRows(std::int32_t width, std::int32_t height, const TopDownRow& row, const Encoding& e,
                const QByteArray& iccProfile, const EncodedSink& out);
// The bottom-up picture `v` so encoded, its bytes given to `out` as they are made, `between`
// (when given) called now and then between its rows.
void encodeWhole(const PixelView& v, const Encoding& e, const QByteArray& iccProfile,
                 const EncodedSink& out, const std::function<void()>& between = {});

// Writes `encoded`, or `v` in the snapshot layout when `encoded` is empty (the bytes the window
// program's Save As writes), to `path` atomically: the output appears whole or not at all, and
// an existing file is replaced only when `overwrite` is set. "-" is standard output. Throws
// Failure, in English with the system's cause.
void writeOutput(const PixelView& v, const QByteArray& encoded, const QString& path,
                 bool overwrite);

// The same for the bytes `encode` gives its sink as it makes them: only some of them are held at a
// time. What `encode` throws leaves no output.
void writeOutput(const std::function<void(const EncodedSink& out)>& encode, const QString& path,
                 bool overwrite);

} // namespace kx::batch
