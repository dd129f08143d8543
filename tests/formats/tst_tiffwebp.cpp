// TIFF and WebP pictures through our own decoders: each layout decoded pixel for pixel as Qt's
// own reader decodes the same file (orientation included), in the surface's layout, and damaged
// or lying files refused before the picture's memory is taken.
#include <cmath>
#include <cstdio>
#include <functional>

#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <tiffio.h>

#include "AddressSpaceLimit.h"
#include "LoaderSupport.h"
#include "formats/PictureFormats.h"
#include "formats/PictureLoader.h"

namespace {

// What the writers below put in a file: every pixel differs from its neighbours, and alpha
// runs through every level.
QImage sample(int w, int h, bool alpha) {
    // ARGB32 keeps colour and alpha apart, so the alpha set below does not change the colours, as
    // it would in a premultiplied format.
    QImage image = kxtest::patternImage(w, h).convertToFormat(QImage::Format_ARGB32);
    if (alpha)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y);
                // Alpha starts at 0 in the top left corner and grows by 23 a column and 7 a row,
                // wrapping at 256: column 11 of row 0 has 253, column 12 has 20. Clear, half-clear
                // and nearly solid pixels thus lie side by side.
                image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 23 + y * 7) & 0xFF));
            }
    return image;
}

// A quality of -1 leaves the choice to Qt. The WebP rows pass 101, above the lossy scale of 0 to
// 100, to get a lossless file; for TIFF a compression of 1 gives LZW and 0 none.
QByteArray writtenByQt(const QImage& image, const char* format, int quality = -1,
                       int compression = 0) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setCompression(compression);
    // A fixture that cannot be written ends the program: the rows are built from these bytes, and
    // an empty file would only show up later as a puzzling decoder failure.
    if (!writer.write(image))
        qFatal("cannot write the fixture: %s", qPrintable(writer.errorString()));
    return bytes;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The forms of a TIFF that Qt's writer does not make, written with libtiff.
struct TiffForm {
    // The rows fill this struct with designated initialisers, which C++ accepts only in the order
    // of declaration. Moving a field means reordering the calls that name it.
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    bool alpha = false;
    bool tiled = false;
    bool planes = false; // one plane a sample
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE;
    int pages = 1;
    // Used for strips only. With the 23-row pictures the default makes four strips of 5 rows and a
    // last one of 3, so a short final strip is covered without asking for it.
    int rowsPerStrip = 5;
};

// The samples of pixel (x, y) of `image` in form `f`, 8 or 16 bits each.
std::vector<std::uint32_t> samplesOf(const QImage& image, int x, int y, const TiffForm& f) {
    const QRgb c = image.pixel(x, y);
    std::vector<std::uint32_t> s;
    // At 16 bits the value fills the high byte and a number that changes with the column fills the
    // low one, so that rounding and cutting off differ: 200 at column 1 becomes 51241, which
    // rounds to 199 of 255 although its high byte is 200.
    auto wide = [&](int v) {
        return f.bits == 16 ? std::uint32_t(v << 8 | ((x * 41) & 0xFF)) : v;
    };
    // YCbCr takes plain RGB because writePage has libtiff convert it. CMYK holds the complements,
    // with black ink kept to 127 or less so that the other inks still show. The palette index
    // comes from the position and not from the picture's colours, so such a file cannot be
    // compared with `image` itself. One-bit pixels are set where x + y divides by 3.
    if (f.photometric == PHOTOMETRIC_RGB || f.photometric == PHOTOMETRIC_YCBCR)
        s = {wide(qRed(c)), wide(qGreen(c)), wide(qBlue(c))};
    else if (f.photometric == PHOTOMETRIC_SEPARATED)
        s = {wide(255 - qRed(c)), wide(255 - qGreen(c)), wide(255 - qBlue(c)),
             wide((x * 9 + y * 5) & 0x7F)};
    else if (f.photometric == PHOTOMETRIC_PALETTE)
        s = {std::uint32_t((x * 7 + y * 3) & 0xFF)};
    else if (f.bits == 1)
        s = {std::uint32_t(((x + y) % 3) == 0)};
    else
        s = {wide(qGreen(c))};
    // Alpha goes after the colour samples, where the single ExtraSamples entry set in writePage
    // says it is.
    if (f.alpha)
        s.push_back(wide(qAlpha(c)));
    return s;
}

// Takes 1, 8 or 16 bits. One-bit values fill each byte from its high end: pixel 10 goes to byte 1,
// bit 5. For 16 bits the first two bytes of the 32-bit value are copied, which are its low half on
// a little-endian machine.
void packRow(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& values, int bits) {
    // A row of bits is rounded up to whole bytes (37 pixels take 5). The buffer is reused from row
    // to row and the bits are or-ed in, so it must be zeroed here or the previous row would show
    // through.
    out.assign(bits == 1 ? (values.size() + 7) / 8 : values.size() * std::size_t(bits / 8), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bits == 1)
            out[i / 8] |= std::uint8_t(values[i] << (7 - i % 8));
        else if (bits == 8)
            out[i] = std::uint8_t(values[i]);
        else
            std::memcpy(out.data() + 2 * i, &values[i], 2); // this machine's byte order
    }
}

// The samples of rows [y0, y0 + rows) and columns [x0, x0 + cols) for plane `plane` (-1 for all
// samples interleaved), row after row, each row packed.
std::vector<std::uint8_t> block(const QImage& image, const TiffForm& f, int x0, int y0, int cols,
                                int rows, int plane) {
    std::vector<std::uint8_t> bytes, row;
    for (int y = y0; y < y0 + rows; ++y) {
        std::vector<std::uint32_t> values;
        for (int x = x0; x < x0 + cols; ++x) {
            // Tiles are written whole even where they stick out of the picture: at 37 pixels wide,
            // the third tile covers columns 32 to 47 and the last 11 are padding. The padding
            // repeats pixel (0, 0), so a decoder that fails to crop shows real colours in the
            // wrong place.
            const bool inside = x < image.width() && y < image.height();
            const std::vector<std::uint32_t> s =
                inside ? samplesOf(image, x, y, f) : samplesOf(image, 0, 0, f);
            if (plane < 0)
                values.insert(values.end(), s.begin(), s.end());
            else
                values.push_back(s[std::size_t(plane)]);
        }
        // Each row is packed by itself because TIFF starts every row on a byte boundary; packing
        // the block as one run would shift the rows of a 37-pixel 1-bit picture.
        packRow(row, values, f.bits);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

void writePage(TIFF* tiff, const QImage& image, const TiffForm& f) {
    const int w = image.width(), h = image.height();
    // The count comes from the samples really made for one pixel, so the SamplesPerPixel tag
    // cannot disagree with the data.
    const int samples = int(samplesOf(image, 0, 0, f).size());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
    // The colour mode is a pseudo-tag of the JPEG codec, which libtiff knows only once the
    // compression has been set, so this has to follow the line above.
    if (f.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libtiff takes RGB rows
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, f.orientation);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 f.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (f.alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Colour maps hold 16-bit entries; multiplying by 257 stretches 0..255 to exactly 0..65535.
    // Red rises with the index, green falls and blue runs five times as fast, so mixed-up channels
    // or indices show: index 100 is (100, 155, 244).
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i)
            r[i] = std::uint16_t(i * 257), g[i] = std::uint16_t((255 - i) * 257),
            b[i] = std::uint16_t(((i * 5) & 0xFF) * 257);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // In planes the loops below run once for each sample and hand block() the plane's number;
    // interleaved data makes a single pass with -1.
    const int planes = f.planes ? samples : 1;
    if (f.tiled) {
        // TIFF wants tile sides that are multiples of 16, so this is the smallest tile there is,
        // and even small pictures need several.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16) {
                    std::vector<std::uint8_t> t = block(image, f, x, y, 16, 16, f.planes ? p : -1);
                    TIFFWriteTile(tiff, t.data(), std::uint32_t(x), std::uint32_t(y), 0,
                                  std::uint16_t(p));
                }
    } else {
        const int band = f.rowsPerStrip;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, band);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < h; y += band) {
                // The last strip holds only the rows that are left, unlike a tile, which is padded
                // to its full height.
                std::vector<std::uint8_t> s =
                    block(image, f, 0, y, w, std::min(band, h - y), f.planes ? p : -1);
                // With separate planes the strips of plane 1 are numbered after those of plane 0,
                // so the number is computed from row and plane together.
                TIFFWriteEncodedStrip(tiff,
                                      TIFFComputeStrip(tiff, std::uint32_t(y), std::uint16_t(p)),
                                      s.data(), tmsize_t(s.size()));
            }
    }
    // Closes the current page. Tags set after this belong to a new directory, which is how
    // writtenByLibtiff puts several pages in one file.
    TIFFWriteDirectory(tiff);
}

// A TIFF of arbitrary samples, written with libtiff: the raw value of every sample is chosen
// here, and what each pixel must come out as is computed from it here.
struct SampleForm {
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    int bits = 8;
    // For the separated photometric this also picks the ink set: 4 is written as CMYK, any other
    // count as a set of unnamed inks, and expectedPixel then takes the black ink as absent.
    int colours = 1;                       // colour samples before the extra ones
    // Stored in this order after the colours, so entry i is sample colours + i of the pixel.
    std::vector<std::uint16_t> extra = {}; // ExtraSamples
    bool planes = false, tiled = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    bool bigEndian = false;
    int width = 21, height = 13;
    // Called with x, y and the sample's index, and returns the raw bits to store. The Lab rows use
    // it to place chosen colours.
    std::function<std::uint64_t(int, int, int)> given = {}; // the samples, where not spread
};

int samplesOf(const SampleForm& f) {
    return f.colours + int(f.extra.size());
}

// The largest value of `bits` bits, for 1 to 64: 12 gives 4095. Zero is not allowed, as it would
// shift by the full width of the type.
std::uint64_t topOf(int bits) {
    return ~std::uint64_t(0) >> (64 - bits);
}

// Every value a sample of `f` can take, spread over the picture: the extremes at the first two
// pixels, floats running a little beyond 0..1 (clamped) and through NaN.
std::uint64_t rawSample(const SampleForm& f, int x, int y, int s) {
    // The result depends on the arguments alone. The file and the expected picture each call this
    // for themselves, and they agree only because the same pixel gives the same bits both times.
    if (f.given)
        return f.given(x, y, s);
    // The 1 and the 7 added keep row 0 and sample 0 from dropping out of the mix as a factor of
    // zero, which would make the result there hang on fewer of the coordinates.
    const std::uint64_t h = (std::uint64_t(x) * 0x9E3779B97F4A7C15u) ^
                            (std::uint64_t(y + 1) * 0xC2B2AE3D27D4EB4Fu) ^
                            (std::uint64_t(s + 7) * 0x165667B19E3779F9u);
    const std::uint64_t mixed = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9u;
    if (f.format != SAMPLEFORMAT_IEEEFP) {
        // The values are bit patterns. For unsigned samples they are black and white; for signed
        // ones they are 0 and -1, the two values either side of mid grey, where a wrong sign
        // offset makes the biggest jump.
        if (y == 0 && x < 2)
            return x == 0 ? 0 : topOf(f.bits);
        return (mixed ^ (mixed >> 32)) & topOf(f.bits);
    }
    // Runs from -0.25 to 1.249 in steps of a thousandth, with the NaN at pixel 3 of the first row.
    const double v = x == 3 && y == 0 ? NAN : -0.25 + double(mixed % 1500) / 1000;
    if (f.bits == 64) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return bits;
    }
    const float single = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &single, 4);
    if (f.bits == 32)
        return bits;
    // IEEE half from the single (normal values, NaN kept)
    const std::uint32_t sign = (bits >> 16) & 0x8000, mantissa = bits & 0x7FFFFF;
    // Moves the exponent from the single's bias of 127 to the half's 15: 0.5 has 126 and gets 14,
    // which gives 0x3800. The values stay below 1.25, so the exponent stays far below the 31 that
    // marks infinity and NaN.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    // Tested before the exponent is used: a NaN's would come out as 143 and spill over the 5 bits
    // that a half has for it.
    if (std::isnan(single))
        return 0x7E00;
    // Values too small for a normal half become zero with their sign. unitOf reads exponent 0 as
    // zero as well, so the two stay in step without handling subnormals.
    if (exponent <= 0)
        return sign;
    return sign | std::uint32_t(exponent) << 10 | mantissa >> 13;
}

// The sample as a share of white, as the decoder must read it.
double unitOf(const SampleForm& f, std::uint64_t raw) {
    // Floats are taken at face value, with 0 as black and 1 as white; they are not scaled by the
    // range of their bits as integers are.
    if (f.format == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (f.bits == 64) {
            std::memcpy(&v, &raw, 8);
        } else if (f.bits == 32) {
            float single;
            const auto bits = std::uint32_t(raw);
            std::memcpy(&single, &bits, 4);
            v = single;
        } else {
            const int exponent = int(raw >> 10) & 0x1F;
            // Undoes the packing of a half: the hidden bit is put back and the 11-bit number
            // scaled by 2^(exponent - 25). For 0x3800 that is 1024 * 2^-11 = 0.5.
            v = exponent == 31 ? NAN : std::ldexp(double((raw & 0x3FF) | 0x400), exponent - 25);
            v = exponent == 0 ? 0 : (raw & 0x8000) != 0 ? -v : v;
        }
        // NaN counts as black and has to be caught before the clamp, whose comparisons are false
        // for NaN and would let it through.
        return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    }
    // Long double, because the largest 64-bit values do not fit the 53 bits of a double's
    // mantissa.
    const long double top = (long double)topOf(f.bits);
    if (f.format == SAMPLEFORMAT_INT) { // two's complement, offset by half the range
        // Raw patterns from half upwards are the negative numbers. With 8 bits, -128 (0x80)
        // becomes 0, -1 (0xFF) becomes 127, 0 becomes 128 and 127 becomes 255, so the lowest value
        // is black and the highest white.
        const std::uint64_t half = std::uint64_t(1) << (f.bits - 1);
        const long double v = raw >= half ? (long double)(raw - half) : (long double)raw + half;
        return double(v / top);
    }
    return double((long double)raw / top);
}

// Rounds to the nearest level with halves going up: 0.5 is 127.5 levels and gives 128.
int eightOf(double unit) {
    return int(std::floor(unit * 255 + 0.5));
}

// The expected colour of stored pixel (x, y), over white.
QRgb expectedPixel(const SampleForm& f, int x, int y) {
    auto unit = [&](int s) {
        return unitOf(f, rawSample(f, x, y, s));
    };
    double c[3];
    switch (f.photometric) {
    // Rounded to 8 bits first and inverted afterwards. The order shows at halves: 0.5 rounds to
    // 128 and inverts to 127, while inverting first would give 128. The rows for this photometric
    // allow no tolerance, so the order matters.
    case PHOTOMETRIC_MINISWHITE:
        c[0] = c[1] = c[2] = 1 - double(eightOf(unit(0))) / 255;
        break;
    case PHOTOMETRIC_RGB:
        for (int i = 0; i < 3; ++i)
            c[i] = unit(i);
        break;
    case PHOTOMETRIC_SEPARATED: { // light cut to 8 bits, as libtiff's RGBA reader cuts it
        // Black ink sets how much light is left, and each other ink takes its share of that by
        // integer division: black 100 leaves 155, and an ink of 100 then gives 155 * 155 / 255 =
        // 94, the fraction dropped. With three inks the light stays at 255.
        const int light = 255 - (f.colours >= 4 ? eightOf(unit(3)) : 0);
        for (int i = 0; i < 3; ++i)
            c[i] = double(light * (255 - eightOf(unit(i))) / 255) / 255;
        break;
    }
    default:
        c[0] = c[1] = c[2] = unit(0);
        break;
    }
    double a = 1;
    bool associated = false;
    // Stops at the first extra sample that is an alpha of either kind. Unspecified ones before it
    // are passed over, but they still count towards its position in the pixel.
    for (std::size_t i = 0; i < f.extra.size(); ++i)
        if (f.extra[i] == EXTRASAMPLE_ASSOCALPHA || f.extra[i] == EXTRASAMPLE_UNASSALPHA) {
            a = unit(f.colours + int(i));
            associated = f.extra[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    int out[3];
    // Associated colours already carry their alpha and are not multiplied again. As the samples
    // are spread without regard to each other, an associated colour can exceed its alpha: 0.8 with
    // alpha 0.5 sums to 1.3 and is cut to 1, while the same colour unassociated gives 0.9.
    for (int i = 0; i < 3; ++i)
        out[i] = eightOf(std::min(1.0, (associated ? c[i] : c[i] * a) + (1 - a)));
    return qRgb(out[0], out[1], out[2]);
}

// Where the orientation tag puts stored pixel (x, y) of a w x h picture.
QPoint turned(std::uint16_t orientation, int x, int y, int w, int h) {
    // The last four cases swap the axes, so their results lie in a picture h wide and w high. For
    // right-top in a 7 x 4 picture, (0, 0) goes to (3, 0) and (6, 0) to (3, 6): the first stored
    // row becomes the right-hand column, read downwards.
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return {w - 1 - x, y};
    case ORIENTATION_BOTRIGHT:
        return {w - 1 - x, h - 1 - y};
    case ORIENTATION_BOTLEFT:
        return {x, h - 1 - y};
    case ORIENTATION_LEFTTOP:
        return {y, x};
    case ORIENTATION_RIGHTTOP:
        return {h - 1 - y, x};
    case ORIENTATION_RIGHTBOT:
        return {h - 1 - y, w - 1 - x};
    case ORIENTATION_LEFTBOT:
        return {y, w - 1 - x};
    default:
        return {x, y};
    }
}

QImage expectedPicture(const SampleForm& f) {
    // The tag's values 5 to 8, from left-top on, are the ones for which turned() swaps x and y;
    // the picture must swap its sides for the same ones or setPixel would land outside it.
    const bool sideways = f.orientation >= ORIENTATION_LEFTTOP;
    QImage image(sideways ? f.height : f.width, sideways ? f.width : f.height,
                 QImage::Format_RGB32);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            image.setPixel(turned(f.orientation, x, y, f.width, f.height), expectedPixel(f, x, y));
    return image;
}

// Samples packed as libtiff takes them: from the high bit, in this machine's byte order where a
// sample fills 2, 3, 4 or 8 bytes.
void pack(std::vector<std::uint8_t>& out, const std::vector<std::uint64_t>& values, int bits) {
    // Rounded up to whole bytes and zeroed, since the bits are or-ed in and the caller reuses the
    // buffer for each row.
    out.assign((values.size() * std::size_t(bits) + 7) / 8, 0);
    std::size_t at = 0;
    for (const std::uint64_t v : values) {
        // Widths of 40, 48 and 56 bits fill whole bytes too but go through the bit loop, high bit
        // first, because they match no sample size that libtiff swaps between byte orders.
        if (bits % 8 == 0 && bits != 40 && bits != 48 && bits != 56) {
            std::memcpy(out.data() + at / 8, &v, std::size_t(bits / 8)); // little-endian host
        } else {
            // Two 12-bit values 0xABC and 0xDEF come out as the bytes AB CD EF. The loop moves
            // `at` on by itself, one bit a step, so the branch must skip the addition at the end
            // of the outer loop.
            for (int b = bits - 1; b >= 0; --b, ++at)
                out[at / 8] |= std::uint8_t(((v >> b) & 1) << (7 - at % 8));
            continue;
        }
        at += std::size_t(bits);
    }
}

QByteArray writtenSamples(const SampleForm& f) {
    // The directory and the file in it are deleted when the function returns, so the bytes are
    // read back before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("samples.tif"));
    // "wb" and "wl" set the file's byte order. The samples are handed over in this machine's order
    // either way, and libtiff swaps them where the file's order differs.
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), f.bigEndian ? "wb" : "wl");
    if (tiff == nullptr)
        qFatal("cannot write the fixture");
    const int samples = samplesOf(f);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, f.format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, f.orientation);
    // Only the tag changes: pack() fills from the high bit for both fill orders, and libtiff
    // reverses the bits of each byte as it writes FillOrder 2.
    TIFFSetField(tiff, TIFFTAG_FILLORDER, f.fillOrder);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 f.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (f.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tiff, TIFFTAG_INKSET, f.colours == 4 ? INKSET_CMYK : INKSET_MULTIINK);
    if (!f.extra.empty())
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, std::uint16_t(f.extra.size()), f.extra.data());
    const int planes = f.planes ? samples : 1;
    // Rows [y0, y0 + rows) and columns [x0, x0 + cols) of plane `plane` (-1: all samples)
    auto block = [&](int x0, int y0, int cols, int rows, int plane) {
        std::vector<std::uint8_t> bytes, row;
        for (int y = y0; y < y0 + rows; ++y) {
            std::vector<std::uint64_t> values;
            for (int x = x0; x < x0 + cols; ++x)
                for (int s = 0; s < samples; ++s)
                    if (plane < 0 || s == plane)
                        values.push_back(
                            rawSample(f, std::min(x, f.width - 1), std::min(y, f.height - 1), s));
            pack(row, values, f.bits);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        return bytes;
    };
    if (f.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < f.height; y += 16)
                for (int x = 0; x < f.width; x += 16) {
                    std::vector<std::uint8_t> t = block(x, y, 16, 16, f.planes ? p : -1);
                    TIFFWriteTile(tiff, t.data(), std::uint32_t(x), std::uint32_t(y), 0,
                                  std::uint16_t(p));
                }
    } else {
        // The default height of 13 makes three strips of 4 rows and a last one of a single row.
        const int band = 4;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, band);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < f.height; y += band) {
                std::vector<std::uint8_t> s =
                    block(0, y, f.width, std::min(band, f.height - y), f.planes ? p : -1);
                TIFFWriteEncodedStrip(tiff,
                                      TIFFComputeStrip(tiff, std::uint32_t(y), std::uint16_t(p)),
                                      s.data(), tmsize_t(s.size()));
            }
    }
    // Closing writes out the directory, so the file can be read back only after this.
    TIFFClose(tiff);
    return fileBytes(path);
}

// An uncompressed YCbCr TIFF of `w` x `h` whose chroma is subsampled by `sx` x `sy`, with
// studio-range reference black and white where `studio`, and the picture libtiff's definition of
// YCbCr makes of it (chroma shared by each block, no interpolation).
std::pair<QByteArray, QImage> ycbcrTiff(int w, int h, int sx, int sy, bool studio) {
    // Luma stays within 16 to 235 and chroma within 16 to 240, the studio limits, so the same
    // samples serve both ranges. Chroma is a function of the block and not of the pixel, which
    // lets the expected picture and the file share it.
    auto luma = [](int x, int y) {
        return 16 + (x * 37 + y * 11) % 220;
    };
    auto blue = [](int bx, int by) {
        return 16 + (bx * 53 + by * 29) % 225;
    };
    auto red = [](int bx, int by) {
        return 16 + (bx * 19 + by * 71) % 225;
    };
    // Black and white for Y, Cb and Cr in turn, as the ReferenceBlackWhite tag lists them.
    const float reference[] = {16, 235, 128, 240, 128, 240};
    QImage expected(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The full-range numbers are what libtiff assumes when the tag is missing: luma 0 to
            // 255, chroma 128 to 255, so a half-range of 127. In studio range a luma of 126
            // becomes 110 * 255 / 219, about 128.
            const double black = studio ? 16 : 0, white = studio ? 235 : 255,
                         chroma = studio ? 112 : 127;
            const double Y = (luma(x, y) - black) * 255 / (white - black);
            // Dividing by the subsampling gives the block a pixel belongs to: at 4 x 2, pixels 0
            // to 3 of rows 0 and 1 share one pair of chroma values.
            const double Cb = (blue(x / sx, y / sy) - 128) * 127 / chroma,
                         Cr = (red(x / sx, y / sy) - 128) * 127 / chroma;
            const double R = Y + Cr * (2 - 2 * 0.299), B = Y + Cb * (2 - 2 * 0.114);
            // Green is what remains of the luma once red and blue have taken their weighted parts.
            // It needs R and B as they are before clamping, so the clamp waits until the pixel is
            // stored.
            const double G = (Y - 0.299 * R - 0.114 * B) / 0.587;
            auto c = [](double v) {
                return int(std::lround(std::clamp(v, 0.0, 255.0)));
            };
            expected.setPixel(x, y, qRgb(c(R), c(G), c(B)));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ycbcr.tif"));
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, sx, sy);
    if (studio)
        TIFFSetField(tiff, TIFFTAG_REFERENCEBLACKWHITE, reference);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<std::uint8_t> data;
    // Subsampled YCbCr is stored block by block: the block's luma row by row, then one Cb and one
    // Cr. At 2 x 2, six bytes hold four pixels, and 20 x 12 takes 60 blocks or 360 bytes. Partial
    // blocks are not written, so `w` and `h` must be multiples of `sx` and `sy`.
    for (int by = 0; by < h / sy; ++by)
        for (int bx = 0; bx < w / sx; ++bx) {
            for (int y = 0; y < sy; ++y)
                for (int x = 0; x < sx; ++x)
                    data.push_back(std::uint8_t(luma(bx * sx + x, by * sy + y)));
            data.push_back(std::uint8_t(blue(bx, by)));
            data.push_back(std::uint8_t(red(bx, by)));
        }
    TIFFWriteEncodedStrip(tiff, 0, data.data(), tmsize_t(data.size()));
    TIFFClose(tiff);
    return {fileBytes(path), expected};
}

QByteArray writtenByLibtiff(const QImage& image, const TiffForm& f) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("form.tif"));
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        qFatal("cannot write the fixture");
    writePage(tiff, image, f);
    // The further pages are 3 pixels wider and use another pattern, so a decoder that picked the
    // wrong page would already give the wrong size.
    for (int page = 1; page < f.pages; ++page)
        writePage(tiff,
                  kxtest::patternImage(image.width() + 3, image.height(), page)
                      .convertToFormat(QImage::Format_ARGB32),
                  f);
    TIFFClose(tiff);
    return fileBytes(path);
}

QImage qtDecode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Qt's reader ignores the orientation tag unless asked; without this the orientation rows
    // would be compared with unturned pictures.
    reader.setAutoTransform(true);
    return reader.read();
}

// Without a background the picture comes back with its own alpha; with one, it is laid over that
// colour. A refusal is thrown as a Failure, which the callers catch with LOAD_OR_FAIL or
// failureOf.
QImage ourDecode(const QByteArray& bytes, std::optional<QColor> background) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return kx::decodePicture(buffer, {}, background);
}

// The first pixel where the two differ by more than `tolerance` in a channel, alpha included;
// colours under alpha 0 are not compared (one reader may keep them, the other not).
QString argbDifference(const QImage& actual, const QImage& expected, int tolerance) {
    // Pictures of different sizes are left to firstDifference: the loop below reads both at the
    // same coordinates and needs them to match.
    if (actual.size() != expected.size())
        return kxtest::firstDifference(actual, expected);
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb p = actual.pixel(x, y), q = expected.pixel(x, y);
            const int a = std::abs(qAlpha(p) - qAlpha(q));
            // It is the expected pixel's alpha that decides. Where that is 0 the colours are
            // skipped, but the alpha is still compared, so a clear pixel that comes back solid is
            // found.
            const int c =
                qAlpha(q) == 0
                    ? 0
                    : std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
            if (std::max(a, c) > tolerance)
                return kxtest::pixelDifference(x, y, p, q);
        }
    return QString();
}

// A TIFF as a strip-by-strip writer that puts its directory first lays it out: 8-bit grey,
// `w` x `h`, one strip of `stored` bytes (all of them there unless `cut`).
QByteArray handMadeTiff(std::int64_t w, std::int64_t h, std::int64_t stored, std::int64_t cut) {
    // The length is given because the fourth byte is a NUL, which would otherwise be taken as the
    // end of the string. The 8 that follows is where the directory starts, right after this
    // header.
    QByteArray t("II*\0", 4);
    put32(t, 8);
    const int entries = 8;
    // Header, entry count, eight entries of 12 bytes and the offset of the next directory: 8 + 2 +
    // 96 + 4 = 110. The entry count enters this sum, so a tag added below needs `entries` changed
    // too.
    const std::int64_t dataAt = 8 + 2 + 12 * entries + 4;
    put16(t, entries);
    // The value goes out as 32 bits for a SHORT as well: in little-endian order its two bytes come
    // first in the field, where a reader looks for them.
    auto entry = [&](int tag, int type, std::int64_t value) {
        put16(t, tag);
        put16(t, type);
        put32(t, 1);
        put32(t, value);
    };
    // The entries stand in ascending order of tag, as TIFF requires. RowsPerStrip (278) is left
    // out, and its default makes the whole picture one strip.
    entry(256, 4, w);
    entry(257, 4, h);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, dataAt);
    entry(277, 3, 1);
    // The byte count states the full `stored` size even when `cut` leaves bytes out below, so the
    // directory promises more than the file holds.
    entry(279, 4, stored);
    put32(t, 0);
    // A cut longer than the strip leaves no data and not a negative size.
    QByteArray data(qsizetype(std::max<std::int64_t>(stored - cut, 0)), '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    return t + data;
}

// 8-bit RGB, 4 x 4 in two strips of 2 rows (24 bytes each), stored one after the other with the
// byte counts given: together they hold the picture's 48 bytes whichever holds too few.
QByteArray handMadeRgbStrips(std::uint32_t first, std::uint32_t second) {
    QByteArray t("II*\0", 4);
    put32(t, 8);
    const int entries = 9;
    // The directory with its nine entries ends at byte 122. Two offsets and two byte counts of 4
    // bytes each come next, so the pixels start at 138.
    const std::uint32_t arraysAt = 8 + 2 + 12 * entries + 4, dataAt = arraysAt + 16;
    put16(t, entries);
    auto entry = [&](int tag, int type, int count, std::uint32_t value) {
        put16(t, tag);
        put16(t, type);
        put32(t, count);
        put32(t, value);
    };
    entry(256, 4, 1, 4);
    entry(257, 4, 1, 4);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    // Two LONGs do not fit the entry's 4-byte value field, so the field holds the position of the
    // array, here the offsets and below, 8 bytes on, the byte counts.
    entry(273, 4, 2, arraysAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, 2);
    entry(279, 4, 2, arraysAt + 8);
    put32(t, 0);
    put32(t, dataAt);
    // The second strip starts where the first really ends. With 20 and 28 bytes that is 158, not
    // 162, so a reader that takes the 48 bytes as one run gets all it wants and has to check each
    // strip's count to notice.
    put32(t, dataAt + first);
    put32(t, first);
    put32(t, second);
    QByteArray data(qsizetype(first + second), '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    return t + data;
}

// A little-endian TIFF with its first directory's width and height replaced.
QByteArray withSize(QByteArray tiff, std::uint32_t w, std::uint32_t h) {
    auto u16 = [&](qsizetype at) {
        return int(std::uint8_t(tiff[at]) | std::uint8_t(tiff[at + 1]) << 8);
    };
    // Starts at zero because only the low 4 of its 8 bytes are copied in, which gives the right
    // number on a little-endian machine.
    qsizetype ifd = 0;
    std::memcpy(&ifd, tiff.constData() + 4, 4);
    for (int i = 0, n = u16(ifd); i < n; ++i) {
        const qsizetype at = ifd + 2 + 12 * i;
        const int tag = u16(at);
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t value = tag == 256 ? w : h;
        // The writer may have stored the size as a 16-bit SHORT; the type is made LONG so that the
        // full 32 bits put in the value field, 8 bytes into the entry, count.
        tiff[at + 2] = 4; // LONG
        tiff[at + 3] = 0;
        std::memcpy(tiff.data() + at + 8, &value, 4);
    }
    return tiff;
}

} // namespace

class TestTiffWebp : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first row of any test here is built or decoded.
    void initTestCase() { kx::setPictureAllocationLimit(); }
    void decodesAsQtDoes_data();
    void decodesAsQtDoes();
    void honoursTheOrientationTagAsQtDoes_data();
    void honoursTheOrientationTagAsQtDoes();
    void convertsEverySampleFormat_data();
    void convertsEverySampleFormat();
    void convertsLabToSrgb_data();
    void convertsLabToSrgb();
    void convertsYCbCrAsDefined_data();
    void convertsYCbCrAsDefined();
    void readsTheFirstPageOnly();
    void refusesDamagedFiles_data();
    void refusesDamagedFiles();
    void refusesHugeDeclaredSizesBeforeTakingMemory_data();
    void refusesHugeDeclaredSizesBeforeTakingMemory();
    void keepsLibtiffQuietOnDamage();
};

void TestTiffWebp::decodesAsQtDoes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("source"); // null: compared with Qt's decode of the file
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("tolerance");
    const QImage opaque = sample(37, 23, false), clear = sample(37, 23, true);
    // Stands for "no source": the test then takes Qt's decode of the same file as the expected
    // picture.
    const QImage qt;
    QTest::newRow("TIFF RGB (Qt)")
        << writtenByQt(opaque.convertToFormat(QImage::Format_RGB32), "tiff") << qt << false << 0;
    QTest::newRow("TIFF RGB LZW (Qt)")
        << writtenByQt(opaque.convertToFormat(QImage::Format_RGB32), "tiff", -1, 1) << qt << false
        << 0;
    QTest::newRow("TIFF grey (Qt)")
        << writtenByQt(opaque.convertToFormat(QImage::Format_Grayscale8), "tiff") << qt << false
        << 0;
    QTest::newRow("TIFF palette (Qt)")
        << writtenByQt(opaque.convertToFormat(QImage::Format_Indexed8), "tiff") << qt << false << 0;
    QTest::newRow("TIFF 1-bit (Qt)")
        << writtenByQt(opaque.convertToFormat(QImage::Format_Mono), "tiff") << qt << false << 0;
    QTest::newRow("TIFF tiled palette")
        << writtenByLibtiff(opaque, {.photometric = PHOTOMETRIC_PALETTE, .tiled = true}) << qt
        << false << 0;
    QTest::newRow("TIFF RGB in planes")
        << writtenByLibtiff(opaque, {.planes = true}) << qt << false << 0;
    // 16 bits a sample, rounded to 8 bits (Qt's rounding may differ by one).
    QTest::newRow("TIFF 16-bit RGB") << writtenByLibtiff(opaque, {.bits = 16}) << qt << false << 1;
    QTest::newRow("TIFF 16-bit tiled grey")
        << writtenByLibtiff(opaque,
                            {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .tiled = true})
        << qt << false << 1;
    QTest::newRow("TIFF CMYK") << writtenByLibtiff(opaque, {.photometric = PHOTOMETRIC_SEPARATED})
                               << qt << false << 0;
    QTest::newRow("TIFF CMYK in planes")
        << writtenByLibtiff(opaque, {.photometric = PHOTOMETRIC_SEPARATED, .planes = true}) << qt
        << false << 0;
    // 36 pixels a row fill whole words: 8-bit RGB strips are then decoded into the picture whole.
    const QImage even = sample(36, 23, false);
    // JPEG strips have to hold whole blocks of the subsampled chroma, which at 4:2:0 are 16 rows
    // high, hence 16 rows a strip and not the default 5. A row of 37 pixels takes 111 bytes and
    // one of padding; a row of 36 takes 108 and needs none.
    for (const QImage& picture : {opaque, even})
        QTest::addRow("TIFF JPEG, YCbCr 4:2:0, %d wide", picture.width())
            << writtenByLibtiff(picture, {.photometric = PHOTOMETRIC_YCBCR,
                                          .compression = COMPRESSION_JPEG,
                                          .rowsPerStrip = 16})
            << qt << false << 0;
    QTest::newRow("TIFF tiled 1-bit")
        << writtenByLibtiff(opaque,
                            {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 1, .tiled = true})
        << qt << false << 0;
    QTest::newRow("TIFF tiled 1-bit, deflate")
        << writtenByLibtiff(opaque, {.photometric = PHOTOMETRIC_MINISBLACK,
                                     .bits = 1,
                                     .tiled = true,
                                     .compression = COMPRESSION_ADOBE_DEFLATE})
        << qt << false << 0;
    QTest::newRow("TIFF 1-bit, min-is-black")
        << writtenByLibtiff(opaque, {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 1}) << qt
        << false << 0;
    QTest::newRow("TIFF RGB, rows end to end, strips of 5 and a last of 3")
        << writtenByLibtiff(even, {}) << qt << false << 0;
    QTest::newRow("TIFF RGB, rows end to end, a strip a row")
        << writtenByLibtiff(even, {.rowsPerStrip = 1}) << qt << false << 0;
    QTest::newRow("TIFF RGB, rows end to end, one strip")
        << writtenByLibtiff(even, {.rowsPerStrip = 23}) << qt << false << 0;
    QTest::newRow("TIFF RGB, rows end to end, LZW strips of 7")
        << writtenByLibtiff(even, {.compression = COMPRESSION_LZW, .rowsPerStrip = 7}) << qt
        << false << 0;
    // The refused one's layout, its strips whole.
    QTest::newRow("TIFF RGB, rows end to end, two strips by hand")
        << handMadeRgbStrips(24, 24) << qt << false << 0;
    QTest::newRow("TIFF RGB, rows end to end, in planes")
        << writtenByLibtiff(even, {.planes = true}) << qt << false << 0;
    // Two whole tiles across, and 96 bytes a row, so no padding on the right in tile or scan line;
    // the 23 rows still leave the lower tiles partly filled.
    const QImage evenTiles = sample(32, 23, false);
    QTest::newRow("TIFF RGB, rows end to end, tiled")
        << writtenByLibtiff(evenTiles, {.tiled = true}) << evenTiles << false << 0;
    // Qt's reader darkens what alpha covers (it premultiplies twice), drops a grey picture's
    // alpha and reads no uncompressed tiles: these come back as they were written.
    QTest::newRow("TIFF RGBA (Qt)") << writtenByQt(clear, "tiff") << clear << true << 0;
    // Dividing the alpha back out loses colour where alpha is low. The expected picture makes the
    // same round trip, so that loss is in both and a tolerance of 1 covers the rounding.
    const QImage premultiplied = clear.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("TIFF premultiplied RGBA (Qt)")
        << writtenByQt(premultiplied, "tiff")
        << premultiplied.convertToFormat(QImage::Format_ARGB32) << true << 1;
    QTest::newRow("TIFF tiled RGB")
        << writtenByLibtiff(opaque, {.tiled = true}) << opaque << false << 0;
    QTest::newRow("TIFF tiled RGBA, deflate")
        << writtenByLibtiff(
               clear, {.alpha = true, .tiled = true, .compression = COMPRESSION_ADOBE_DEFLATE})
        << clear << true << 0;
    QTest::newRow("TIFF tiled RGB in planes")
        << writtenByLibtiff(opaque, {.tiled = true, .planes = true}) << opaque << false << 0;
    // Grey fixtures store the green channel alone, so the picture to expect has green in all three
    // channels and keeps the alpha.
    QImage grey = clear;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb c = grey.pixel(x, y);
            grey.setPixel(x, y, qRgba(qGreen(c), qGreen(c), qGreen(c), qAlpha(c)));
        }
    QTest::newRow("TIFF grey with alpha, PackBits")
        << writtenByLibtiff(clear, {.photometric = PHOTOMETRIC_MINISBLACK,
                                    .alpha = true,
                                    .compression = COMPRESSION_PACKBITS})
        << grey << true << 0;
    QTest::newRow("WebP lossless") << writtenByQt(opaque, "webp", 101) << qt << false << 0;
    QTest::newRow("WebP lossless with alpha") << writtenByQt(clear, "webp", 101) << qt << true << 0;
    // Both readers decode with the same libwebp; the limit allows for a different upsampling.
    QTest::newRow("WebP lossy") << writtenByQt(opaque, "webp", 80) << qt << false << 2;
    QTest::newRow("WebP lossy with alpha") << writtenByQt(clear, "webp", 80) << qt << true << 2;
    // Large enough that libwebp is fed the file in several slices.
    QTest::newRow("WebP lossy with alpha, in slices")
        << writtenByQt(sample(320, 240, true), "webp", 90) << qt << true << 2;
}

void TestTiffWebp::decodesAsQtDoes() {
    QFETCH(QByteArray, file);
    QFETCH(bool, alpha);
    QFETCH(int, tolerance);
    QFETCH(QImage, source);
    // Where Qt's reader goes wrong, the picture written is what must come back.
    const QImage expected = source.isNull() ? qtDecode(file) : source;
    QVERIFY(!expected.isNull());
    LOAD_OR_FAIL(kept, ourDecode(file, std::nullopt));
    // Without a background the format depends on the file: ARGB32 where there is alpha to keep,
    // otherwise the surface's own 24-bit layout.
    QCOMPARE(kept.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    QString difference = argbDifference(kept, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Over a background, in the surface's layout, as Open loads it.
    LOAD_OR_FAIL(shown, ourDecode(file, QColor(Qt::white)));
    QCOMPARE(shown.format(), QImage::Format_BGR888);
    difference = differenceBeyond(shown, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // The bytes between the last pixel and the end of each scan line must be zero. No pixel
    // comparison would show leftovers there, such as the tail of a decoded row written past the
    // picture's width.
    for (int y = 0; y < shown.height(); ++y)
        for (qsizetype i = 3 * qsizetype(shown.width()); i < shown.bytesPerLine(); ++i)
            QCOMPARE(int(shown.constScanLine(y)[i]), 0);
    // The same from a file on disk, as Open reads it.
    QTemporaryDir dir;
    // The name has no suffix, so only the content can tell the loader which format it is.
    const QString path = dir.filePath(QStringLiteral("picture"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    // Closed before loading, so that the bytes still in QFile's buffer reach the disk.
    out.close();
    LOAD_OR_FAIL(opened, kx::LoadPicture(path));
    QCOMPARE(opened.format(), QImage::Format_BGR888);
    // Compared exactly, even for lossy files: the same bytes over the same white must give the
    // same picture whether they come from memory or from disk.
    difference = kxtest::firstDifference(opened, shown);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTiffWebp::honoursTheOrientationTagAsQtDoes_data() {
    QTest::addColumn<QByteArray>("file");
    // The sides differ, so the orientations that swap them give a picture of another shape and a
    // missing swap is caught by its size alone.
    const QImage opaque = sample(7, 4, false);
    for (std::uint16_t o = 1; o <= 8; ++o) {
        // The five layouts of each orientation differ in how rows reach the picture: padded rows
        // of 21 bytes, rows of 24 bytes that fill whole words, tiles cut off on the right and
        // below (19 x 35), separate planes, and rows packed in bits.
        QTest::addRow("orientation %d, strips", o) << writtenByLibtiff(opaque, {.orientation = o});
        QTest::addRow("orientation %d, strips, rows end to end", o)
            << writtenByLibtiff(sample(8, 13, false), {.orientation = o});
        QTest::addRow("orientation %d, tiles", o) << writtenByLibtiff(
            sample(19, 35, false),
            {.photometric = PHOTOMETRIC_PALETTE, .tiled = true, .orientation = o});
        QTest::addRow("orientation %d, planes", o)
            << writtenByLibtiff(opaque, {.planes = true, .orientation = o});
        QTest::addRow("orientation %d, 1 bit", o) << writtenByLibtiff(
            opaque, {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 1, .orientation = o});
    }
}

void TestTiffWebp::honoursTheOrientationTagAsQtDoes() {
    QFETCH(QByteArray, file);
    const QImage expected = qtDecode(file);
    QVERIFY(!expected.isNull());
    LOAD_OR_FAIL(actual, ourDecode(file, QColor(Qt::white)));
    // No tolerance: turning a picture moves its pixels and must not change them.
    const QString difference = argbDifference(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTiffWebp::convertsEverySampleFormat_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance"); // alpha over white is rounded as the surface rounds it
    // The file and its expected picture are both made from the same form, so a row cannot set a
    // field in one and forget it in the other.
    auto row = [](const QString& name, const SampleForm& f, int tolerance = 0) {
        QTest::newRow(qPrintable(name)) << writtenSamples(f) << expectedPicture(f) << tolerance;
    };
    // Most of these widths are not whole bytes, so samples start at changing bit positions and run
    // across byte boundaries; at 64 bits the top of the range no longer fits a signed integer.
    for (int bits = 1; bits <= 64; ++bits)
        row(QStringLiteral("grey, %1-bit").arg(bits), {.bits = bits});
    // Four of the widths fill whole bytes and are swapped in a big-endian file. At 12 bits the
    // samples are a plain run of bits that must read the same in both byte orders.
    for (int bits : {12, 16, 24, 32, 64})
        row(QStringLiteral("grey, %1-bit, big-endian").arg(bits),
            {.bits = bits, .bigEndian = true});
    for (int bits : {4, 8, 12, 16, 24, 32, 64})
        row(QStringLiteral("grey, %1-bit signed").arg(bits),
            {.format = SAMPLEFORMAT_INT, .bits = bits});
    for (int bits : {16, 32, 64}) {
        row(QStringLiteral("grey, %1-bit float").arg(bits),
            {.format = SAMPLEFORMAT_IEEEFP, .bits = bits});
        row(QStringLiteral("RGB, %1-bit float, big-endian in planes").arg(bits),
            {.photometric = PHOTOMETRIC_RGB,
             .format = SAMPLEFORMAT_IEEEFP,
             .bits = bits,
             .colours = 3,
             .planes = true,
             .bigEndian = true});
    }
    row("RGB, 16-bit float, tiled", {.photometric = PHOTOMETRIC_RGB,
                                     .format = SAMPLEFORMAT_IEEEFP,
                                     .bits = 16,
                                     .colours = 3,
                                     .tiled = true});
    for (int bits : {1, 4, 16})
        row(QStringLiteral("min-is-white, %1-bit").arg(bits),
            {.photometric = PHOTOMETRIC_MINISWHITE, .bits = bits});
    row("min-is-white, 16-bit signed",
        {.photometric = PHOTOMETRIC_MINISWHITE, .format = SAMPLEFORMAT_INT, .bits = 16});
    for (int bits : {2, 3, 5, 6, 7, 8, 10, 12, 14, 24, 32})
        row(QStringLiteral("RGB, %1-bit").arg(bits),
            {.photometric = PHOTOMETRIC_RGB, .bits = bits, .colours = 3});
    // 8-bit RGB in strips is read straight into the scan lines: turned or compressed too.
    row("RGB, 8-bit, bottom-left", {.photometric = PHOTOMETRIC_RGB,
                                    .bits = 8,
                                    .colours = 3,
                                    .orientation = ORIENTATION_BOTLEFT});
    row("RGB, 8-bit, LZW",
        {.photometric = PHOTOMETRIC_RGB, .bits = 8, .colours = 3, .compression = COMPRESSION_LZW});
    row("RGB, 12-bit in planes",
        {.photometric = PHOTOMETRIC_RGB, .bits = 12, .colours = 3, .planes = true});
    row("RGB, 10-bit tiled",
        {.photometric = PHOTOMETRIC_RGB, .bits = 10, .colours = 3, .tiled = true});
    row("RGB, 6-bit tiled in planes, LZW", {.photometric = PHOTOMETRIC_RGB,
                                            .bits = 6,
                                            .colours = 3,
                                            .planes = true,
                                            .tiled = true,
                                            .compression = COMPRESSION_LZW});
    row("RGB, 16-bit tiled, deflate", {.photometric = PHOTOMETRIC_RGB,
                                       .bits = 16,
                                       .colours = 3,
                                       .tiled = true,
                                       .compression = COMPRESSION_ADOBE_DEFLATE});
    row("grey, 3-bit, PackBits", {.bits = 3, .compression = COMPRESSION_PACKBITS});
    // Extra samples: the first alpha among them is composited, the others are left out.
    const std::uint16_t assoc = EXTRASAMPLE_ASSOCALPHA, unassoc = EXTRASAMPLE_UNASSALPHA,
                        other = EXTRASAMPLE_UNSPECIFIED;
    // Associated alpha is combined with colours that may be larger than it, so these rows also
    // check that the sum over white stops at 255.
    row("RGB and associated alpha, 16-bit",
        {.photometric = PHOTOMETRIC_RGB, .bits = 16, .colours = 3, .extra = {assoc}}, 1);
    row("RGB and unassociated alpha, 8-bit",
        {.photometric = PHOTOMETRIC_RGB, .colours = 3, .extra = {unassoc}}, 1);
    row("RGB and unassociated alpha, 12-bit tiled in planes",
        {.photometric = PHOTOMETRIC_RGB,
         .bits = 12,
         .colours = 3,
         .extra = {unassoc},
         .planes = true,
         .tiled = true},
        1);
    row("RGBA and another extra sample",
        {.photometric = PHOTOMETRIC_RGB, .colours = 3, .extra = {assoc, other}}, 1);
    // Here alpha is the fifth sample. A decoder that took the fourth as alpha without reading
    // ExtraSamples would pass the rows above and fail this one.
    row("RGB, an extra sample, then alpha",
        {.photometric = PHOTOMETRIC_RGB, .colours = 3, .extra = {other, unassoc}}, 1);
    row("RGB and an extra sample that is not alpha",
        {.photometric = PHOTOMETRIC_RGB, .colours = 3, .extra = {other}});
    row("grey and an extra sample that is not alpha, 12-bit", {.bits = 12, .extra = {other}});
    row("grey and unassociated alpha, 8-bit", {.extra = {unassoc}}, 1);
    row("grey and associated alpha, 16-bit in planes",
        {.bits = 16, .extra = {assoc}, .planes = true}, 1);
    row("grey and alpha, 32-bit float",
        {.format = SAMPLEFORMAT_IEEEFP, .bits = 32, .extra = {unassoc}}, 1);
    row("CMYK, 16-bit", {.photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .colours = 4});
    row("CMYK, 16-bit tiled in planes", {.photometric = PHOTOMETRIC_SEPARATED,
                                         .bits = 16,
                                         .colours = 4,
                                         .planes = true,
                                         .tiled = true});
    // Without a fourth ink nothing darkens the picture; reading a fourth sample here would take
    // the next pixel's first ink for black.
    row("three inks, 8-bit", {.photometric = PHOTOMETRIC_SEPARATED, .colours = 3});
    row("CMYK and unassociated alpha, 8-bit",
        {.photometric = PHOTOMETRIC_SEPARATED, .colours = 4, .extra = {unassoc}}, 1);
    for (std::uint16_t o = 1; o <= 8; ++o)
        row(QStringLiteral("RGB, 12-bit, orientation %1").arg(o),
            {.photometric = PHOTOMETRIC_RGB, .bits = 12, .colours = 3, .orientation = o});
    // Tiles and swapped sides together: at 37 x 13 the last tile column is partly padding, and
    // cropping it has to follow the stored sides and not the turned ones.
    row("grey, 16-bit tiled, orientation 5",
        {.bits = 16, .tiled = true, .orientation = ORIENTATION_LEFTTOP, .width = 37});
    row("grey, 1-bit, FillOrder 2", {.bits = 1, .fillOrder = FILLORDER_LSB2MSB});
    row("grey, 12-bit, FillOrder 2, LZW",
        {.bits = 12, .compression = COMPRESSION_LZW, .fillOrder = FILLORDER_LSB2MSB});
    row("RGB, 4-bit, FillOrder 2",
        {.photometric = PHOTOMETRIC_RGB, .bits = 4, .colours = 3, .fillOrder = FILLORDER_LSB2MSB});
}

void TestTiffWebp::convertsEverySampleFormat() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    LOAD_OR_FAIL(actual, ourDecode(file, QColor(Qt::white)));
    QCOMPARE(actual.format(), QImage::Format_BGR888);
    const QString difference = differenceBeyond(actual, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTiffWebp::convertsLabToSrgb_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("tolerance");
    // White, black, mid grey and the sRGB primaries as L*a*b* under D65, one a pixel.
    static const double lab[][3] = {{100, 0, 0},
                                    {0, 0, 0},
                                    {53.585, 0, 0},
                                    {53.2408, 80.0925, 67.2032},
                                    {87.7347, -86.1827, 83.1793},
                                    {32.2970, 79.1875, -107.8602}};
    // The picture is one row of six pixels, pixel x being colour x of the table. `encode` gets one
    // component and its index (0 for L*, then a* and b*) and returns the bits to store.
    auto row = [](const char* name, std::uint16_t photometric, int bits,
                  std::function<std::uint64_t(double, int)> encode, int tolerance) {
        const SampleForm f{.photometric = photometric,
                           .bits = bits,
                           .colours = 3,
                           .width = 6,
                           .height = 1,
                           .given = [encode](int x, int, int s) {
                               return encode(lab[x][s], s);
                           }};
        QTest::newRow(name) << writtenSamples(f) << tolerance;
    };
    // L* runs from 0 to 100 over the whole range of the sample: 53.585 becomes 137 in 8 bits.
    auto lightness = [](double l, int top) {
        return std::uint64_t(std::lround(l * top / 100));
    };
    // 8-bit L* steps by 0.39 and a*, b* by 1: a colour channel near 0, where sRGB's curve is
    // steepest, moves by up to 8 levels.
    row(
        "CIE L*a*b*, 8-bit", PHOTOMETRIC_CIELAB, 8,
        [&](double v, int s) {
            // CIE Lab stores a* and b* as signed numbers: blue's b* of -107.86 rounds to -108 and
            // is stored as 148. The narrowing to 8 bits keeps the sign extension out of the higher
            // bits.
            return s == 0 ? lightness(v, 255) : std::uint64_t(std::uint8_t(std::lround(v)));
        },
        8);
    row(
        "CIE L*a*b*, 16-bit", PHOTOMETRIC_CIELAB, 16,
        [&](double v, int s) {
            // In 16 bits a* and b* are counted in 256ths, still signed: -107.8602 becomes -27612,
            // stored as 37924.
            return s == 0 ? lightness(v, 65535)
                          : std::uint64_t(std::uint16_t(std::lround(v * 256)));
        },
        1);
    row(
        "ICC L*a*b*, 8-bit", PHOTOMETRIC_ICCLAB, 8,
        [&](double v, int s) {
            // ICC Lab moves a* and b* up by 128 and stores them unsigned, so the same b* is 20
            // here and not 148: a decoder that treats the two encodings alike gets the colours
            // badly wrong.
            return s == 0 ? lightness(v, 255) : std::uint64_t(std::lround(v + 128));
        },
        8);
    row(
        "ICC L*a*b*, 16-bit", PHOTOMETRIC_ICCLAB, 16,
        [&](double v, int s) {
            // The offset is added before scaling, so zero lies at 32768 and the b* of -107.8602
            // becomes 5156.
            return s == 0 ? lightness(v, 65535) : std::uint64_t(std::lround((v + 128) * 256));
        },
        1);
}

void TestTiffWebp::convertsLabToSrgb() {
    QFETCH(QByteArray, file);
    QFETCH(int, tolerance);
    // In the order of the Lab table in the _data function; the two must be changed together.
    const QRgb expected[] = {qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(128, 128, 128),
                             qRgb(255, 0, 0),     qRgb(0, 255, 0), qRgb(0, 0, 255)};
    LOAD_OR_FAIL(actual, ourDecode(file, QColor(Qt::white)));
    // Checked first because the loop reads six pixels.
    QCOMPARE(actual.size(), QSize(6, 1));
    for (int x = 0; x < 6; ++x) {
        const QRgb p = actual.pixel(x, 0), q = expected[x];
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        QVERIFY2(d <= tolerance, qPrintable(kxtest::pixelDifference(x, 0, p, q)));
    }
}

void TestTiffWebp::convertsYCbCrAsDefined_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    auto row = [](const char* name, std::pair<QByteArray, QImage> made) {
        QTest::newRow(name) << made.first << made.second;
    };
    // 20 x 12 divides evenly by each subsampling used here, as ycbcrTiff needs.
    row("YCbCr, full range, no subsampling", ycbcrTiff(20, 12, 1, 1, false));
    row("YCbCr, studio range, 2 x 1", ycbcrTiff(20, 12, 2, 1, true));
    row("YCbCr, studio range, 2 x 2", ycbcrTiff(20, 12, 2, 2, true));
    row("YCbCr, full range, 4 x 2", ycbcrTiff(20, 12, 4, 2, false));
}

// libtiff converts with integer tables of its own: within 3 of the definition (studio-range
// chroma comes out up to 3 levels low, full-range within 1).
void TestTiffWebp::convertsYCbCrAsDefined() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    LOAD_OR_FAIL(actual, ourDecode(file, QColor(Qt::white)));
    const QString difference = differenceBeyond(actual, expected, 3);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTiffWebp::readsTheFirstPageOnly() {
    const QImage first = sample(20, 12, false);
    // The second page is 23 pixels wide, so reading it, or the last page, already shows as a
    // difference in size.
    const QByteArray file = writtenByLibtiff(first, {.pages = 2});
    LOAD_OR_FAIL(actual, ourDecode(file, std::nullopt));
    const QString difference = argbDifference(actual, first, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTiffWebp::refusesDamagedFiles_data() {
    QTest::addColumn<QByteArray>("file");
    const QImage opaque = sample(64, 40, false);
    // The 30 x 20 grey picture needs 600 bytes. The directory still states 600 here and in the
    // next two rows, and only the length of the file gives the loss away.
    QTest::newRow("TIFF data cut short") << handMadeTiff(30, 20, 600, 10);
    QTest::newRow("TIFF without its last byte") << handMadeTiff(30, 20, 600, 1);
    // The directory ends at byte 110, so 120 bytes leave it whole with 10 bytes of pixels.
    QTest::newRow("TIFF strip beyond the file") << handMadeTiff(30, 20, 600, 0).left(120);
    // Rows that fill whole words, read a strip at a time.
    QTest::newRow("TIFF RGB strip shorter than its rows, the next longer")
        << handMadeRgbStrips(20, 28);
    // The header points to a directory at byte 8, which is exactly where the file ends.
    QTest::newRow("TIFF with no directory") << QByteArray("II*\0\x08\0\0\0", 8);
    QByteArray lzw = writtenByLibtiff(opaque, {.compression = COMPRESSION_LZW});
    // libtiff puts the strips right after the 8-byte header and the directory behind them, so
    // these bytes lie in the compressed data and the tags stay readable. Damage to the tags would
    // test something else.
    for (qsizetype i = 200; i < 260; ++i)
        lzw[i] = char(0xFF);
    QTest::newRow("TIFF with corrupt LZW data") << lzw;
    QByteArray deflate = writtenByLibtiff(opaque, {.compression = COMPRESSION_ADOBE_DEFLATE});
    // Starts early in the first strip's data, so the decompressor meets the damage before it has
    // produced a whole strip.
    for (qsizetype i = 20; i < 60; ++i)
        deflate[i] = char(i * 13);
    QTest::newRow("TIFF with corrupt deflate data") << deflate;
    // Formats that make no picture, and pixels far wider than any picture's.
    QTest::newRow("TIFF of 24-bit floats")
        << writtenSamples({.format = SAMPLEFORMAT_IEEEFP, .bits = 24});
    QTest::newRow("TIFF of complex samples")
        << writtenSamples({.format = SAMPLEFORMAT_COMPLEXINT, .bits = 32});
    // One grey sample and 39 extra ones make 320 bytes a pixel. The picture is only 3 x 2, so it
    // is the width of the pixel that must be refused and not the size of the picture.
    QTest::newRow("TIFF of 40 samples of 64 bits a pixel")
        << writtenSamples({.bits = 64,
                           .extra = std::vector<std::uint16_t>(39, EXTRASAMPLE_UNSPECIFIED),
                           .width = 3,
                           .height = 2});
    QTest::newRow("TIFF RGB of two samples")
        << writtenSamples({.photometric = PHOTOMETRIC_RGB, .colours = 2});
    const QByteArray lossless = writtenByQt(opaque, "webp", 101);
    QTest::newRow("WebP lossless cut short") << lossless.left(lossless.size() - 7);
    const QByteArray lossy = writtenByQt(opaque, "webp", 80);
    QTest::newRow("WebP lossy cut short") << lossy.left(lossy.size() * 3 / 4);
    QByteArray corrupt = lossless;
    // The first 40 bytes stay as they are, so the file is still recognised as WebP and its stated
    // length is still right; only the picture data is wrong.
    for (qsizetype i = 40; i < corrupt.size(); ++i)
        corrupt[i] = char(0xA5 ^ i);
    QTest::newRow("WebP lossless with corrupt data") << corrupt;
    QTest::newRow("WebP with only its RIFF header") << lossy.left(12);
    // Cut, with the RIFF header mended to say so: the picture's own chunk ends early.
    for (const QByteArray& whole : {lossy, writtenByQt(sample(320, 240, true), "webp", 90)}) {
        QByteArray cut = whole.left(whole.size() * 2 / 3);
        // The RIFF size counts what follows its own 8 bytes of header and stands little-endian at
        // byte 4. Once it matches the cut file, the outer length looks right and only the inner
        // chunk's length, or its data running out, shows the cut.
        const std::uint32_t riff = std::uint32_t(cut.size() - 8);
        std::memcpy(cut.data() + 4, &riff, 4);
        QTest::addRow("WebP cut, its RIFF size mended (%lld bytes)", qlonglong(whole.size()))
            << cut;
    }
}

void TestTiffWebp::refusesDamagedFiles() {
    QFETCH(QByteArray, file);
    // Other is the code for files that cannot be read; a damaged file reported as PictureTooLarge
    // would mean its claimed size was acted on first.
    QCOMPARE(failureOf([&] { ourDecode(file, QColor(Qt::white)); }), FailureCode::Other);
}

void TestTiffWebp::refusesHugeDeclaredSizesBeforeTakingMemory_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("code");
    // 7.5 GB of pixels: beyond the surface.
    QTest::newRow("TIFF beyond the surface's limit")
        << handMadeTiff(50000, 50000, 2500000000, 2499999000) << int(FailureCode::PictureTooLarge);
    // 1.2 GB of pixels the surface could hold, from a file of a few hundred bytes.
    QTest::newRow("TIFF claiming a strip the file does not hold")
        << handMadeTiff(20000, 20000, 400000000, 399999500) << int(FailureCode::Other);
    // A real LZW file saying 20000 x 20000: its few hundred bytes cannot hold that picture.
    const QByteArray lzw =
        writtenByLibtiff(sample(20, 20, false), {.compression = COMPRESSION_LZW});
    const QByteArray claiming = withSize(lzw, 20000, 20000);
    // Makes sure withSize found the tags: an unchanged file would decode without trouble and the
    // row would test nothing.
    QVERIFY(claiming != lzw);
    QTest::newRow("TIFF whose LZW data is too short") << claiming << int(FailureCode::Other);
}

// Under an address space that cannot take the claimed picture, a refusal for the data shows
// that nothing was allocated first (an allocation would fail as PictureTooLarge).
void TestTiffWebp::refusesHugeDeclaredSizesBeforeTakingMemory() {
    QFETCH(QByteArray, file);
    QFETCH(int, code);
    if (kxtest::kSanitized)
        QSKIP("the sanitizer maps its shadow memory beyond any address-space limit");
    // Declared outside the inner block so that the comparison, which may build messages and take
    // memory, runs after the limit object has gone.
    FailureCode failure;
    {
        // 256 MiB, far less than the 1.2 GB that a 20000 x 20000 picture takes at 3 bytes a pixel.
        const kxtest::AddressSpaceLimit limit(std::size_t(256) << 20);
        // Without a working limit the allocation could succeed and the test would pass without
        // having shown anything.
        if (!limit.active())
            QSKIP("the address space cannot be limited here");
        failure = failureOf([&] { ourDecode(file, QColor(Qt::white)); });
    }
    QCOMPARE(int(failure), code);
}

// What reaches file descriptor 2 while a damaged TIFF is refused: nothing.
void TestTiffWebp::keepsLibtiffQuietOnDamage() {
    QByteArray lzw = writtenByLibtiff(sample(64, 40, false), {.compression = COMPRESSION_LZW});
    for (qsizetype i = 200; i < 260; ++i)
        lzw[i] = char(0xFF);
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Text still waiting in the C buffer is written out first; otherwise it would land in the
    // capture and be blamed on the decoder.
    std::fflush(stderr);
    // The descriptor itself is redirected, not a stream object, so that whatever libtiff's C code
    // prints is caught too. The copy kept here is the only way back to the real stderr.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    const FailureCode code = failureOf([&] { ourDecode(lzw, QColor(Qt::white)); });
    // Flushed once more before switching back, so that what the decoder printed goes to the
    // capture and not to the terminal after it.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Checked only now that descriptor 2 is restored, so a failure's own report is not written
    // into the capture file.
    QCOMPARE(code, FailureCode::Other);
    // The duplicated descriptor shares its file position with the capture file, so anything
    // written has left it at the end; reading has to start from the beginning.
    capture.seek(0);
    const QByteArray output = capture.readAll();
    QVERIFY2(output.isEmpty(), output.constData());
}

QTEST_MAIN(TestTiffWebp)
#include "tst_tiffwebp.moc"
