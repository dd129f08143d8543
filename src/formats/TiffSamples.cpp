/*
 * Turns rows of decoded TIFF samples into 8-bit QRgb pixels. For each pixel convert() fetches
 * samples as bit patterns with raw(), scales them with eight() or, where precision matters,
 * unit(), builds a colour by the kind of picture and then applies alpha. The constructor prepares
 * a lookup table that eight() uses for integer samples of up to 16 bits. The conversion methods
 * are const and keep no state between calls.
 */
#include "formats/TiffSamples.h"

#include "formats/PictureFormats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kx {
namespace {

// The largest unsigned value of `bits` bits, such as 4095 for 12. `bits` must be 1 to 64, since a
// shift by 64 is undefined.
std::uint64_t largest(int bits) {
    return ~std::uint64_t(0) >> (64 - bits);
}

// IEEE 754 half precision, subnormals and infinities included.
double fromHalf(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    double v;
    // Normal values get their implicit leading bit back: 0x3C00 has exponent 15 and mantissa 0, so
    // it becomes 1024 / 1024 = 1.
    if (exponent == 0)
        v = std::ldexp(mantissa, -24);
    else if (exponent == 31)
        v = mantissa != 0 ? NAN : INFINITY;
    else
        v = std::ldexp(mantissa | 0x400, exponent - 25);
    return (h & 0x8000) != 0 ? -v : v;
}

int rounded(double unit) {
    return int(std::lround(std::clamp(unit, 0.0, 1.0) * 255));
}

// sRGB's transfer function of a linear value.
int encoded(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return rounded(linear <= 0.0031308 ? 12.92 * linear
                                       : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

} // namespace

TiffSampleConverter::TiffSampleConverter(const TiffSamples& s) : s_(s) {
    // One entry for each bit pattern, at most 65536, so that eight() needs no division per sample.
    // Floats are left out because their patterns do not scale linearly.
    if (s_.format != TiffSamples::Format::Float && s_.bits <= 16) {
        eights_.resize(std::size_t(1) << s_.bits);
        const std::uint64_t top = largest(s_.bits);
        for (std::uint64_t v = 0; v <= top; ++v) {
            // Flipping the sign bit moves the signed range onto the unsigned one in order: with 8
            // bits, -128 becomes 0, 0 becomes 128 and 127 becomes 255.
            const std::uint64_t u = s_.format == TiffSamples::Format::Signed
                                        ? v ^ (std::uint64_t(1) << (s_.bits - 1))
                                        : v;
            // Adding half the divisor rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 =
            // 128.
            eights_[v] = std::uint8_t((u * 255 + top / 2) / top);
        }
    }
}

// Returns the sample's bits unscaled and without sign extension. Samples of 16 bits and more are
// taken in the machine's byte order; memcpy avoids any demand on the row's alignment.
std::uint64_t TiffSampleConverter::raw(const std::uint8_t* row, std::size_t index) const {
    switch (s_.bits) {
    case 8:
        return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    case 24: {
        const std::uint8_t* p = row + 3 * index;
        return std::endian::native == std::endian::little
                   ? std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16
                   : std::uint64_t(p[2]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[0]) << 16;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * index, 4);
        return v;
    }
    case 64: {
        std::uint64_t v;
        std::memcpy(&v, row + 8 * index, 8);
        return v;
    }
    default: {
        // Packed from the high bit of each byte, a sample crossing bytes.
        std::size_t at = index * std::size_t(s_.bits);
        std::uint64_t v = 0;
        for (int left = s_.bits; left > 0;) {
            // Takes what is left of the current byte or of the sample, whichever is less. The
            // 12-bit sample 1 starts at bit 12: first the low 4 bits of byte 1, then all 8 of byte
            // 2.
            const int offset = int(at & 7), take = std::min(8 - offset, left);
            const unsigned byte = row[at >> 3];
            v = v << take | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
            at += std::size_t(take);
            left -= take;
        }
        return v;
    }
    }
}

// Maps a bit pattern to 0..1. Floats are taken to be in that range already: values outside it are
// clamped and NaN becomes 0.
double TiffSampleConverter::unit(std::uint64_t raw) const {
    if (s_.format == TiffSamples::Format::Float) {
        double v;
        if (s_.bits == 16) {
            v = fromHalf(std::uint16_t(raw));
        } else if (s_.bits == 32) {
            float f;
            const auto bits = std::uint32_t(raw);
            std::memcpy(&f, &bits, 4);
            v = f;
        } else {
            std::memcpy(&v, &raw, 8);
        }
        return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    }
    if (s_.format == TiffSamples::Format::Signed)
        raw ^= std::uint64_t(1) << (s_.bits - 1);
    return double(raw) / double(largest(s_.bits));
}

int TiffSampleConverter::eight(std::uint64_t raw) const {
    if (!eights_.empty())
        return eights_[std::size_t(raw)];
    // Up to 32 bits the product with 255 fits in 64 bits. Wider integers would overflow, so they
    // go through unit() like floats.
    if (s_.format != TiffSamples::Format::Float && s_.bits <= 32) {
        const std::uint64_t top = largest(s_.bits);
        const std::uint64_t u = s_.format == TiffSamples::Format::Signed
                                    ? raw ^ (std::uint64_t(1) << (s_.bits - 1))
                                    : raw;
        return int((u * 255 + top / 2) / top);
    }
    return rounded(unit(raw));
}

// L*a*b* to XYZ under D65, then to sRGB.
QRgb TiffSampleConverter::lab(std::uint64_t l, std::uint64_t a, std::uint64_t b) const {
    // Any depth other than 16 is treated as 8 bits.
    const bool wide = s_.bits == 16;
    const double top = wide ? 65535 : 255;
    double L = double(l) * 100 / top, A, B;
    switch (s_.colours) {
    case TiffSamples::Colours::CieLab: // a* and b* as signed samples
        if (wide) {
            // Wide a* and b* count in 1/256 steps, so 0x8000 is -128.
            A = std::int16_t(a) / 256.0, B = std::int16_t(b) / 256.0;
        } else {
            A = std::int8_t(a), B = std::int8_t(b);
        }
        break;
    case TiffSamples::Colours::IccLab: // a* and b* offset by 128
        A = double(a) / (wide ? 256 : 1) - 128, B = double(b) / (wide ? 256 : 1) - 128;
        break;
    default: // ITU: the default ranges, a* −85..85 and b* −75..125
        A = -85 + double(a) * 170 / top, B = -75 + double(b) * 200 / top;
        break;
    }
    auto inverse = [](double t) {
        constexpr double delta = 6.0 / 29;
        // The cube holds only above delta; below it the straight part of the Lab curve is
        // inverted, which matters for near-black colours.
        return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29);
    };
    const double fy = (L + 16) / 116;
    const double X = 0.95047 * inverse(fy + A / 500), Y = inverse(fy),
                 Z = 1.08883 * inverse(fy - B / 200);
    return qRgb(encoded(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z),
                encoded(-0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z),
                encoded(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z));
}

// Writes `n` pixels to `out`, starting at pixel `first` of the row. With `planes`, `rows` holds
// one row per sample; otherwise only rows[0] is read, with the samples interleaved.
void TiffSampleConverter::convert(const std::uint8_t* const* rows, bool planes, int first, int n,
                                  QRgb* out) const {
    const auto step = std::size_t(s_.samples);
    for (int i = 0; i < n; ++i) {
        const auto x = std::size_t(first + i);
        auto sample = [&](int s) {
            return planes ? raw(rows[s], x) : raw(rows[0], x * step + std::size_t(s));
        };
        const std::uint64_t alphaRaw = s_.alpha >= 0 ? sample(s_.alpha) : 0;
        const int alpha = s_.alpha >= 0 ? eight(alphaRaw) : 255;
        // A premultiplied sample divided by its alpha, in the samples' own precision.
        auto channel = [&](int s) {
            const std::uint64_t v = sample(s);
            if (!s_.associated)
                return eight(v);
            // Dividing before the cut to 8 bits keeps the colour of faint pixels: 50 with alpha
            // 200 gives 0.25, hence 64. Zero alpha yields 0 instead of a division by zero. This
            // reads alphaRaw, so `associated` presumes an alpha sample.
            const double a = unit(alphaRaw);
            return a > 0 ? rounded(unit(v) / a) : 0;
        };
        QRgb c;
        switch (s_.colours) {
        case TiffSamples::Colours::Grey: {
            const int g = channel(0);
            c = s_.minIsWhite ? qRgb(255 - g, 255 - g, 255 - g) : qRgb(g, g, g);
            break;
        }
        case TiffSamples::Colours::Palette: {
            // An index, not an intensity, so it is used unscaled; one beyond the palette gives
            // black.
            const std::uint64_t index = sample(0);
            c = index < s_.palette.size() ? s_.palette[std::size_t(index)] : qRgb(0, 0, 0);
            break;
        }
        case TiffSamples::Colours::Rgb:
            c = qRgb(channel(0), channel(1), channel(2));
            break;
        case TiffSamples::Colours::Inks: {
            // Cyan, magenta, yellow and black as far as there are inks (a single one is
            // black), as light cut to 8 bits the way libtiff's RGBA reader cuts it.
            const int inks = s_.colourSamples;
            auto ink = [&](int s) {
                // A missing ink counts as none, so three inks leave `light` at 255.
                return s < inks ? eight(sample(s)) : 0;
            };
            const int light = 255 - (inks == 1 ? ink(0) : ink(3));
            const int cyan = inks == 1 ? 0 : ink(0), magenta = ink(1), yellow = ink(2);
            // Integer division truncates: cyan 100 and black 55 give light 200 and red 200 * 155 /
            // 255 = 121.
            c = qRgb(light * (255 - cyan) / 255, light * (255 - magenta) / 255,
                     light * (255 - yellow) / 255);
            // The inks were read without channel(), so alpha is divided out here, on the finished
            // 8-bit colour.
            if (s_.associated)
                c = qUnpremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
            break;
        }
        default:
            c = lab(sample(0), sample(1), sample(2));
            break;
        }
        // Without an alpha sample `alpha` is 255, so the pixel comes out opaque.
        if (!s_.background || s_.alpha < 0) {
            out[i] = qRgba(qRed(c), qGreen(c), qBlue(c), alpha);
            continue;
        }
        const QRgb under = *s_.background;
        if (!s_.associated && s_.bits <= 8) { // as the surface would paint it
            out[i] = compositedOver(qRgba(qRed(c), qGreen(c), qBlue(c), alpha), under);
            continue;
        }
        // Over the background in the samples' own precision: premultiplied samples as stored.
        const double a = unit(alphaRaw);
        // `c` no longer carries its alpha at this point, so it is weighted again.
        double r = qRed(c) / 255.0 * a, g = qGreen(c) / 255.0 * a, b = qBlue(c) / 255.0 * a;
        // Stored premultiplied samples already carry the weight; using them directly avoids the
        // rounding of dividing and multiplying back. Min-is-white grey cannot, as its stored value
        // is inverted.
        if (s_.associated && s_.colours == TiffSamples::Colours::Rgb)
            r = unit(sample(0)), g = unit(sample(1)), b = unit(sample(2));
        else if (s_.associated && s_.colours == TiffSamples::Colours::Grey && !s_.minIsWhite)
            r = g = b = unit(sample(0));
        // With a premultiplied red of 0.25, alpha 0.5 and a background red of 255, this is 0.25 +
        // 0.5 = 0.75, hence 191.
        out[i] = qRgb(rounded(r + qRed(under) / 255.0 * (1 - a)),
                      rounded(g + qGreen(under) / 255.0 * (1 - a)),
                      rounded(b + qBlue(under) / 255.0 * (1 - a)));
    }
}

std::vector<QRgb> tiffPalette(const std::uint16_t* r, const std::uint16_t* g,
                              const std::uint16_t* b, std::size_t count) {
    auto narrow = [&](const std::uint16_t* v) {
        return std::all_of(v, v + count, [](auto e) { return e < 256; });
    };
    // Some files store 8-bit values in the 16-bit colour map. Only when all three tables stay
    // below 256 are the entries taken as they are; a single larger one makes every entry scale as
    // 16 bits, 32768 becoming 127.
    const bool old = narrow(r) && narrow(g) && narrow(b);
    auto eight = [&](std::uint16_t v) {
        return old ? int(v) : int(v * 255u / 65535);
    };
    std::vector<QRgb> palette(count);
    for (std::size_t i = 0; i < count; ++i)
        palette[i] = qRgb(eight(r[i]), eight(g[i]), eight(b[i]));
    return palette;
}

} // namespace kx
