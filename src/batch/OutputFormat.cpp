/*
 * Turns text names into the format and sampling values the writers switch on, and tells which
 * settings matter for a format; the functions keep no state, so calls need no order.
 */
#include "batch/OutputFormat.h"

namespace kx::batch {

std::optional<OutputFormat> parseOutputFormat(const QString& name) {
    // Case is folded here, so "PNG" and "Tif" match; parseSampling compares digits, which have
    // none.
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
    // Reached only by a value outside the enumerators, since each case above returns; the result
    // is then an empty suffix.
    return {};
}

bool takesQuality(OutputFormat format) {
    return format == OutputFormat::Jpeg || format == OutputFormat::Webp;
}

bool takesCompression(OutputFormat format) {
    return format == OutputFormat::Png || format == OutputFormat::Webp;
}

ChromaSampling defaultSampling(int quality) {
    // 90 gives Full444 and 89 Quarter420; Half422 is never a default and comes only from
    // parseSampling.
    return quality >= 90 ? ChromaSampling::Full444 : ChromaSampling::Quarter420;
}

std::optional<ChromaSampling> parseSampling(const QString& name) {
    if (name == QLatin1String("444"))
        return ChromaSampling::Full444;
    if (name == QLatin1String("422"))
        return ChromaSampling::Half422;
    if (name == QLatin1String("420"))
        return ChromaSampling::Quarter420;
    return std::nullopt;
}

} // namespace kx::batch
