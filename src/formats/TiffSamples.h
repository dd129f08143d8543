#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QRgb>

namespace kx {

// How a TIFF's samples make a colour: what libtiff hands over from a strip or tile (samples in
// this machine's byte order where they fill 2, 3, 4 or 8 bytes, packed from the high bit
// otherwise; each row starting on a byte) turned into colours without alpha premultiplied.
struct TiffSamples {
    enum class Colours { Grey, Palette, Rgb, Inks, CieLab, IccLab, ItuLab };
    enum class Format { Unsigned, Signed, Float };

    Colours colours = Colours::Grey;
    Format format = Format::Unsigned;
    int bits = 8;                   // 1 to 64 (floats: 16, 32 or 64)
    int samples = 1;                // a pixel's samples, extra samples included
    int colourSamples = 1;          // those that make the colour, before the extra samples
    int alpha = -1;                 // the sample that is alpha, -1 for none
    bool associated = false;        // the colour samples are premultiplied by alpha
    bool minIsWhite = false;        // grey: 0 is white
    std::vector<QRgb> palette = {}; // palette pictures: one colour for each sample value
    std::optional<QRgb> background; // alpha composited over it, or kept where there is none
};

// Unsigned integers become 8 bits as v × 255 / (2^n − 1) rounded, signed ones offset by 2^(n−1)
// first; floats are clamped to 0..1. Inks become light as a print without colour management
// does, the three Lab encodings sRGB under D65. Alpha over a background is composited as the
// surface paints it (8-bit samples) or in the samples' own precision.
class TiffSampleConverter {
public:
    explicit TiffSampleConverter(const TiffSamples& s);

    // `n` pixels from `rows`: one row holding every sample interleaved, or one row a sample
    // when `planes`; their first pixel is pixel `first` of those rows.
    void convert(const std::uint8_t* const* rows, bool planes, int first, int n, QRgb* out) const;

private:
    std::uint64_t raw(const std::uint8_t* row, std::size_t index) const;
    double unit(std::uint64_t raw) const; // 0..1
    int eight(std::uint64_t raw) const;   // 0..255
    QRgb lab(std::uint64_t l, std::uint64_t a, std::uint64_t b) const;

    TiffSamples s_;
    std::vector<std::uint8_t> eights_; // eight() of every value, for integers up to 16 bits
};

// The 16-bit colour map entries as 8-bit colours (v × 255 / 65535, cut); old writers stored 8-bit
// entries, recognised as every entry being below 256.
std::vector<QRgb> tiffPalette(const std::uint16_t* r, const std::uint16_t* g,
                              const std::uint16_t* b, std::size_t count);

} // namespace kx
