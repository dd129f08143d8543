#pragma once

#include <optional>

#include <QString>

namespace kx::batch {

// The formats kestrix-batch writes. BMP is the window program's own output, byte for byte.
enum class OutputFormat { Bmp, Png, Jpeg, Tiff, Webp };

inline constexpr int kDefaultQuality = 90;

// "bmp", "png", "jpg" (or "jpeg"), "tiff" (or "tif"), "webp"; nothing for another name.
std::optional<OutputFormat> parseOutputFormat(const QString& name);
// The output name's suffix, without the dot: "bmp", "png", "jpg", "tiff", "webp".
QString outputSuffix(OutputFormat format);
// Whether --quality means something for the format (JPEG and WebP; WebP at 100 is lossless).
bool takesQuality(OutputFormat format);

} // namespace kx::batch
