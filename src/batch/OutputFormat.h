#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

namespace kx::batch {

// The formats kestrix-batch writes. BMP is the window program's own output, byte for byte.
enum class OutputFormat { Bmp, Png, Jpeg, Tiff, Webp };

inline constexpr int kDefaultQuality = 90;
// zlib's level for PNG, and WebP's effort (its method, 0 to 6) scaled from it.
inline constexpr int kDefaultCompression = 6;

// JPEG's chroma subsampling; by default full chroma (4:4:4) from quality 90 up, 4:2:0 below.
enum class ChromaSampling { Full444, Half422, Quarter420 };
ChromaSampling defaultSampling(int quality);
// "444", "422", "420"; nothing for another name.
std::optional<ChromaSampling> parseSampling(const QString& name);

// "bmp", "png", "jpg" (or "jpeg"), "tiff" (or "tif"), "webp"; nothing for another name.
std::optional<OutputFormat> parseOutputFormat(const QString& name);
// The output name's suffix, without the dot: "bmp", "png", "jpg", "tiff", "webp".
QString outputSuffix(OutputFormat format);
// Whether --quality means something for the format (JPEG and WebP; WebP at 100 is lossless).
bool takesQuality(OutputFormat format);
// Whether --compression means something for the format (PNG and WebP).
bool takesCompression(OutputFormat format);

// Row y of a picture counted from the top (blue, green, red), asked for in order from 0 by a
// writer that takes its rows one at a time; the bytes stay valid until the next call. May throw,
// which abandons the encoding.
using TopDownRow = std::function<const std::uint8_t*(std::int32_t y)>;

// Where a writer gives its encoded bytes, in the file's order; a piece need not outlive the call.
using EncodedSink = std::function<void(const void* data, std::size_t bytes)>;

} // namespace kx::batch
