/*
 * Maps format names to OutputFormat values and those values to file suffixes, and tells which
 * formats use a quality setting. A new format needs a case in both parseOutputFormat() and
 * outputSuffix().
 */
#include "batch/OutputFormat.h"

namespace kx::batch {

// Case does not matter, and aliases collapse: "JPEG" parses to Jpeg, whose suffix is then "jpg".
std::optional<OutputFormat> parseOutputFormat(const QString& name) {
    const QString n = name.toLower();
    if (n == QLatin1String("bmp"))
        return OutputFormat::Bmp;
    if (n == QLatin1String("png"))
        return OutputFormat::Png;
    if (n == QLatin1String("jpg") || n == QLatin1String("jpeg"))
        return OutputFormat::Jpeg;
    if (n == QLatin1String("tiff") || n == QLatin1String("tif"))
        return OutputFormat::Tiff;
    if (n == QLatin1String("webp"))
        return OutputFormat::Webp;
    return std::nullopt;
}

QString outputSuffix(OutputFormat format) {
    switch (format) {
    case OutputFormat::Bmp:
        return QStringLiteral("bmp");
    case OutputFormat::Png:
        return QStringLiteral("png");
    case OutputFormat::Jpeg:
        return QStringLiteral("jpg");
    case OutputFormat::Tiff:
        return QStringLiteral("tiff");
    case OutputFormat::Webp:
        return QStringLiteral("webp");
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return {};
}

bool takesQuality(OutputFormat format) {
    return format == OutputFormat::Jpeg || format == OutputFormat::Webp;
}

} // namespace kx::batch
