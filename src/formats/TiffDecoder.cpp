#include "formats/TiffDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <tiffio.h>

#include <QBuffer>
#include <QFile>

#include "files/Failure.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"
#include "formats/TiffSamples.h"

namespace kx {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("TIFF: %1").arg(why));
}

// The file as libtiff's client, read from the device strip by strip: a mapping would leave every
// page of the file resident beside the picture. Positions beyond the end are kept here (a
// QBuffer refuses to seek there).
struct Source {
    QIODevice& device;
    toff_t size = 0, pos = 0;
    const uchar* mapped = nullptr; // the file's bytes, where libtiff must have them whole
    QString error;                 // the first error libtiff reported
};

toff_t sizeOf(thandle_t handle) {
    return static_cast<Source*>(handle)->size;
}

tmsize_t readBytes(thandle_t handle, void* out, tmsize_t n) {
    auto* s = static_cast<Source*>(handle);
    if (n <= 0 || s->pos >= s->size)
        return 0;
    if (toff_t(s->device.pos()) != s->pos && !s->device.seek(qint64(s->pos)))
        return 0;
    const qint64 count = s->device.read(static_cast<char*>(out), qint64(n));
    if (count <= 0)
        return 0;
    s->pos += toff_t(count);
    return tmsize_t(count);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(handle);
    const toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    s->pos = base + offset; // libtiff passes a step back as its unsigned wrap-around
    return s->pos;
}

int closeNothing(thandle_t) {
    return 0;
}

int mapBytes(thandle_t handle, void** base, toff_t* size) {
    auto* s = static_cast<Source*>(handle);
    *base = const_cast<uchar*>(s->mapped);
    *size = s->size;
    return s->mapped != nullptr ? 1 : 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* s = static_cast<Source*>(user);
    if (s->error.isEmpty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = module != nullptr ? QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module),
                                                                    QString::fromLocal8Bit(text))
                                     : QString::fromLocal8Bit(text);
    }
    return 1; // handled: nothing reaches the terminal
}

// Warnings (unknown tags, odd but readable fields) leave the picture whole.
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

class Tiff {
public:
    Tiff(QIODevice& device, const uchar* mapped)
        : source_{device, toff_t(device.size()), 0, mapped, {}} {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &source_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &source_);
        tiff_ = TIFFClientOpenExt("picture", "r", &source_, readBytes, writeNothing, seekTo,
                                  closeNothing, sizeOf, mapBytes, unmapNothing, options);
        TIFFOpenOptionsFree(options);
        if (tiff_ == nullptr)
            throw bad(source_.error.isEmpty() ? QStringLiteral("cannot read the header")
                                              : source_.error);
    }
    ~Tiff() { TIFFClose(tiff_); }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

    TIFF* get() const { return tiff_; }
    std::uint64_t fileSize() const { return source_.size; }

    // A call that failed, or any error libtiff reported on the way, refuses the file.
    void check(bool ok) const {
        if (!ok || !source_.error.isEmpty())
            throw bad(source_.error.isEmpty() ? QStringLiteral("cannot decode the image data")
                                              : source_.error);
    }

private:
    Source source_;
    TIFF* tiff_ = nullptr;
};

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    int colourSamples = 1; // the samples before the extra samples
    int alpha = -1;        // the first extra sample that is alpha, -1 for none
    bool associated = false;
};

std::uint16_t field16(TIFF* tiff, ttag_t tag, std::uint16_t fallback) {
    std::uint16_t value = fallback;
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

std::uint32_t field32(TIFF* tiff, ttag_t tag, std::uint32_t fallback) {
    std::uint32_t value = fallback;
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

// The colour samples each photometric interpretation has, 0 for those libtiff's RGBA reader
// interprets.
int colourSamplesOf(std::uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        return 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return 3;
    default:
        return 0;
    }
}

Layout layoutOf(TIFF* tiff) {
    Layout l;
    l.width = field32(tiff, TIFFTAG_IMAGEWIDTH, 0);
    l.height = field32(tiff, TIFFTAG_IMAGELENGTH, 0);
    l.bits = field16(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    l.samples = field16(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    l.format = field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    // A picture that does not say how its samples make colours is refused, as other readers
    // refuse it (libtiff's RGBA reader would guess).
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric))
        throw bad(QStringLiteral("no photometric interpretation"));
    l.planar = field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    l.orientation = field16(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    l.compression = field16(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    l.tiled = TIFFIsTiled(tiff) != 0;
    l.tileWidth = field32(tiff, TIFFTAG_TILEWIDTH, 0);
    l.tileHeight = field32(tiff, TIFFTAG_TILELENGTH, 0);
    l.rowsPerStrip = std::min(field32(tiff, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
    // libjpeg turns JPEG-compressed YCbCr into RGB rows, its subsampling undone.
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR &&
        l.planar == PLANARCONFIG_CONTIG &&
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        l.photometric = PHOTOMETRIC_RGB;
    std::uint16_t extra = 0;
    std::uint16_t* types = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra, &types);
    if (types == nullptr || extra > l.samples)
        extra = 0;
    l.colourSamples = l.samples - extra;
    const int nominal = colourSamplesOf(l.photometric);
    if (extra == 0 && nominal > 0 && l.samples > nominal)
        l.colourSamples = nominal; // samples nobody named
    for (int i = 0; i < extra; ++i)
        if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
            l.alpha = l.colourSamples + i;
            l.associated = types[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    if (extra == 0 && l.photometric == PHOTOMETRIC_RGB && l.samples == 4)
        l.alpha = 3, l.associated = true; // as libtiff reads a fourth sample nobody named
    return l;
}

// What our own conversion makes of the samples, or nothing where libtiff's RGBA reader
// interprets them (YCbCr, LogLuv, old-style JPEG) or they make no picture.
std::optional<TiffSamples> samplesOf(TIFF* tiff, const Layout& l) {
    TiffSamples s;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        s.colours = TiffSamples::Colours::Grey;
        break;
    case PHOTOMETRIC_PALETTE:
        s.colours = TiffSamples::Colours::Palette;
        break;
    case PHOTOMETRIC_RGB:
        s.colours = TiffSamples::Colours::Rgb;
        break;
    case PHOTOMETRIC_SEPARATED:
        s.colours = TiffSamples::Colours::Inks;
        break;
    case PHOTOMETRIC_CIELAB:
        s.colours = TiffSamples::Colours::CieLab;
        break;
    case PHOTOMETRIC_ICCLAB:
        s.colours = TiffSamples::Colours::IccLab;
        break;
    case PHOTOMETRIC_ITULAB:
        s.colours = TiffSamples::Colours::ItuLab;
        break;
    default:
        return std::nullopt;
    }
    if (l.compression == COMPRESSION_OJPEG || l.compression == COMPRESSION_SGILOG ||
        l.compression == COMPRESSION_SGILOG24)
        return std::nullopt;
    const bool lab = s.colours == TiffSamples::Colours::CieLab ||
                     s.colours == TiffSamples::Colours::IccLab ||
                     s.colours == TiffSamples::Colours::ItuLab;
    switch (l.format) {
    case SAMPLEFORMAT_IEEEFP:
        s.format = TiffSamples::Format::Float;
        if (l.bits != 16 && l.bits != 32 && l.bits != 64)
            throw bad(QStringLiteral("%1-bit floating-point samples").arg(l.bits));
        break;
    case SAMPLEFORMAT_INT:
        s.format = TiffSamples::Format::Signed;
        break;
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
        break;
    default:
        throw bad(QStringLiteral("complex samples"));
    }
    if (l.bits < 1 || l.bits > 64 || (lab && l.bits != 8 && l.bits != 16) ||
        (s.colours == TiffSamples::Colours::Palette &&
         (l.bits > 16 || s.format != TiffSamples::Format::Unsigned)))
        throw bad(QStringLiteral("%1-bit samples").arg(l.bits));
    // Rows and tiles are held a plane or pixel at a time: a pixel of more than 256 bytes would
    // let a small file that claims a picture take memory no picture needs.
    if (l.samples * l.bits > 2048)
        throw bad(QStringLiteral("%1 samples a pixel").arg(l.samples));
    const int needed = std::max(colourSamplesOf(l.photometric), 1);
    if (l.colourSamples < needed)
        throw bad(QStringLiteral("%1 colour samples a pixel").arg(l.colourSamples));
    s.bits = l.bits;
    s.samples = l.samples;
    s.colourSamples = l.colourSamples;
    s.alpha = l.alpha;
    s.associated = l.associated;
    s.minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
    if (s.colours == TiffSamples::Colours::Palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b))
            throw bad(QStringLiteral("a palette picture without a colour map"));
        s.palette = tiffPalette(r, g, b, std::size_t(1) << l.bits); // libtiff's map has them all
    }
    return s;
}
// The most bytes one stored byte stands for in each compression that has such a bound: a
// PackBits run of 2 bytes holds 128, an LZW code of 9 bits or more at most 4096 bytes; deflate
// as PNG bounds it. 0 where no bound is known.
std::uint64_t mostBytesPerStoredByte(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 3641;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1100;
    default:
        return 0;
    }
}

bool inPlanes(const Layout& l) {
    return l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
}

// Before the picture's memory is taken: every strip or tile lies inside the file, and together
// they can hold the picture, so that a small file claiming a huge one is refused at once.
void checkImageData(const Tiff& t, const Layout& l) {
    const std::uint32_t count = l.tiled ? TIFFNumberOfTiles(t.get()) : TIFFNumberOfStrips(t.get());
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(t.get(), i, &error);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(t.get(), i, &error);
        if (error != 0 || offset > t.fileSize() || bytes > t.fileSize() - offset)
            throw bad(QStringLiteral("the image data ends before the picture does"));
        stored += bytes;
    }
    const std::uint64_t ratio = mostBytesPerStoredByte(l.compression);
    // The picture's samples as libtiff lays them out (subsampled chroma included), each plane's.
    const std::uint64_t least = TIFFVStripSize64(t.get(), l.height) * (inPlanes(l) ? l.samples : 1);
    if (ratio > 0 && stored * ratio < least)
        throw bad(QStringLiteral("the image data ends before the picture does"));
}

// The orientation tag as a mirror (left-right), a flip (top-bottom), then a quarter turn
// clockwise: the same eight transformations Qt's reader applies.
struct Orientation {
    bool mirror = false, flip = false, rotate = false;
};

Orientation orientationOf(std::uint16_t tag) {
    switch (tag) {
    case ORIENTATION_TOPRIGHT:
        return {true, false, false};
    case ORIENTATION_BOTRIGHT:
        return {true, true, false};
    case ORIENTATION_BOTLEFT:
        return {false, true, false};
    case ORIENTATION_LEFTTOP:
        return {false, true, true};
    case ORIENTATION_RIGHTTOP:
        return {false, false, true};
    case ORIENTATION_RIGHTBOT:
        return {true, false, true};
    case ORIENTATION_LEFTBOT:
        return {true, true, true};
    default:
        return {};
    }
}

// Writes runs of stored pixels into the turned picture, compositing over the background where
// the picture keeps no alpha of its own.
class Placer {
public:
    Placer(QImage& image, const Layout& l, bool alpha, std::optional<QColor> background)
        : image_(image), o_(orientationOf(l.orientation)), w_(int(l.width)), h_(int(l.height)),
          composite_(alpha && image.format() == QImage::Format_BGR888),
          background_(background ? background->rgb() : qRgb(255, 255, 255)) {}

    void put(int x0, int y, const QRgb* pixels, int n) const {
        const int mx = o_.mirror ? w_ - 1 - x0 : x0, my = o_.flip ? h_ - 1 - y : y;
        const int dx = o_.rotate ? h_ - 1 - my : mx, dy = o_.rotate ? mx : my;
        const qsizetype pixelBytes = image_.format() == QImage::Format_ARGB32 ? 4 : 3;
        uchar* at = image_.scanLine(dy) + qsizetype(dx) * pixelBytes;
        const qsizetype step =
            (o_.mirror ? -1 : 1) * (o_.rotate ? image_.bytesPerLine() : pixelBytes);
        if (pixelBytes == 4) {
            for (int i = 0; i < n; ++i, at += step)
                std::memcpy(at, pixels + i, 4);
            return;
        }
        for (int i = 0; i < n; ++i, at += step) {
            const QRgb c = composite_ ? compositedOver(pixels[i], background_) : pixels[i];
            at[0] = uchar(qBlue(c)), at[1] = uchar(qGreen(c)), at[2] = uchar(qRed(c));
        }
    }

private:
    QImage& image_;
    Orientation o_;
    int w_, h_;
    bool composite_;
    QRgb background_;
};

// Contiguous strips row by row, as libtiff decodes them: a picture in one strip never has its
// samples held whole.
void readStrips(const Tiff& t, const Layout& l, const TiffSampleConverter& samples,
                const Placer& placer) {
    const std::uint64_t rowBytes = TIFFScanlineSize64(t.get());
    t.check(rowBytes > 0);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    std::vector<QRgb> line(l.width);
    const std::uint8_t* rows[] = {row.data()};
    for (std::uint32_t y = 0; y < l.height; ++y) {
        t.check(TIFFReadScanline(t.get(), row.data(), y, 0) == 1);
        samples.convert(rows, false, 0, int(l.width), line.data());
        placer.put(0, int(y), line.data(), int(l.width));
    }
}

// The commonest TIFF, 8-bit RGB in contiguous strips stored top down, read straight into the
// image's scan lines and turned from RGB to BGR there: the same bytes the converter and the placer
// give, without a colour a pixel between them.
bool isPlainRgb(const Layout& l, const TiffSamples& s) {
    const Orientation o = orientationOf(l.orientation);
    return !l.tiled && !inPlanes(l) && !o.mirror && !o.flip && !o.rotate &&
           s.colours == TiffSamples::Colours::Rgb && s.format == TiffSamples::Format::Unsigned &&
           s.bits == 8 && s.samples == 3 && s.alpha < 0;
}

void rgbToBgr(uchar* row, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x, row += 3) {
        const uchar red = row[0];
        row[0] = row[2];
        row[2] = red;
    }
}

// Where the scan lines lie end to end (a width of whole words) each strip is decoded into its
// rows in one call, and libtiff reads an uncompressed one from the file straight there; otherwise
// row by row, each row's padding left as allocate() cleared it.
void readPlainRgbStrips(const Tiff& t, const Layout& l, QImage& image) {
    const std::size_t rowBytes = std::size_t(l.width) * 3;
    t.check(TIFFScanlineSize64(t.get()) == rowBytes);
    if (std::size_t(image.bytesPerLine()) != rowBytes) {
        for (std::uint32_t y = 0; y < l.height; ++y) {
            uchar* line = image.scanLine(int(y));
            t.check(TIFFReadScanline(t.get(), line, y, 0) == 1);
            rgbToBgr(line, l.width);
        }
        return;
    }
    const std::uint32_t band = std::max<std::uint32_t>(l.rowsPerStrip, 1);
    for (std::uint32_t y = 0; y < l.height; y += band) {
        const std::uint32_t rows = std::min(band, l.height - y);
        const auto bytes = tmsize_t(rowBytes * rows);
        const std::uint32_t strip = TIFFComputeStrip(t.get(), y, 0);
        // Uncompressed, libtiff would read the strip's rows from where it starts whatever its
        // byte count says: one stored too short is refused, as row by row it is.
        t.check(l.compression != COMPRESSION_NONE ||
                TIFFGetStrileByteCount(t.get(), strip) >= std::uint64_t(bytes));
        uchar* first = image.scanLine(int(y));
        t.check(TIFFReadEncodedStrip(t.get(), strip, first, bytes) == bytes);
        rgbToBgr(first, std::size_t(l.width) * rows);
    }
}

// Strips in planes: one strip of each plane at a time (row by row would decode each strip again
// for every row).
void readPlanarStrips(const Tiff& t, const Layout& l, const TiffSampleConverter& samples,
                      const Placer& placer) {
    const std::size_t rowBytes = std::size_t(TIFFScanlineSize64(t.get()));
    t.check(rowBytes > 0);
    const std::uint32_t band = std::max<std::uint32_t>(l.rowsPerStrip, 1);
    const std::size_t stripBytes = rowBytes * band;
    std::vector<std::uint8_t> strips(stripBytes * l.samples);
    std::vector<const std::uint8_t*> rows(l.samples);
    std::vector<QRgb> line(l.width);
    for (std::uint32_t y = 0; y < l.height; y += band) {
        const std::uint32_t count = std::min(band, l.height - y);
        for (std::uint16_t p = 0; p < l.samples; ++p)
            t.check(TIFFReadEncodedStrip(t.get(), TIFFComputeStrip(t.get(), y, p),
                                         strips.data() + p * stripBytes,
                                         tmsize_t(rowBytes * count)) >= 0);
        for (std::uint32_t r = 0; r < count; ++r) {
            for (std::uint16_t p = 0; p < l.samples; ++p)
                rows[p] = strips.data() + p * stripBytes + r * rowBytes;
            samples.convert(rows.data(), true, 0, int(l.width), line.data());
            placer.put(0, int(y + r), line.data(), int(l.width));
        }
    }
}

void readTiles(const Tiff& t, const Layout& l, const TiffSampleConverter& samples,
               const Placer& placer) {
    const std::size_t planes = inPlanes(l) ? l.samples : 1;
    const std::size_t tileBytes = std::size_t(TIFFTileSize64(t.get()));
    const std::size_t rowBytes = std::size_t(TIFFTileRowSize64(t.get()));
    t.check(tileBytes > 0 && rowBytes > 0);
    std::vector<std::uint8_t> tiles(tileBytes * planes);
    std::vector<const std::uint8_t*> rows(planes);
    std::vector<QRgb> line(l.tileWidth);
    for (std::uint32_t ty = 0; ty < l.height; ty += l.tileHeight)
        for (std::uint32_t tx = 0; tx < l.width; tx += l.tileWidth) {
            for (std::size_t p = 0; p < planes; ++p)
                t.check(TIFFReadEncodedTile(
                            t.get(), TIFFComputeTile(t.get(), tx, ty, 0, std::uint16_t(p)),
                            tiles.data() + p * tileBytes, tmsize_t(tileBytes)) >= 0);
            const int n = int(std::min(l.tileWidth, l.width - tx));
            for (std::uint32_t r = 0; r < l.tileHeight && ty + r < l.height; ++r) {
                for (std::size_t p = 0; p < planes; ++p)
                    rows[p] = tiles.data() + p * tileBytes + r * rowBytes;
                samples.convert(rows.data(), planes > 1, 0, n, line.data());
                placer.put(int(tx), int(ty + r), line.data(), n);
            }
        }
}
// libtiff's RGBA reader, asked for the picture as stored (the placer turns it), one strip or
// one row of tiles at a time. Its colours come premultiplied where there is alpha.
class RgbaReader {
public:
    explicit RgbaReader(const Tiff& t) : t_(t) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(t.get(), message) || !TIFFRGBAImageBegin(&image_, t.get(), 1, message))
            throw bad(QString::fromLocal8Bit(message));
        image_.req_orientation = image_.orientation;
    }
    ~RgbaReader() { TIFFRGBAImageEnd(&image_); }
    RgbaReader(const RgbaReader&) = delete;
    RgbaReader& operator=(const RgbaReader&) = delete;

    bool alpha() const { return image_.alpha != 0; }

    void read(const Layout& l, const Placer& placer) {
        const std::uint32_t band =
            l.tiled ? l.tileHeight : std::max<std::uint32_t>(l.rowsPerStrip, 1);
        std::vector<std::uint32_t> raster(std::size_t(l.width) * std::min(band, l.height));
        std::vector<QRgb> line(l.width);
        for (std::uint32_t y = 0; y < l.height; y += band) {
            const std::uint32_t rows = std::min(band, l.height - y);
            image_.row_offset = int(y);
            image_.col_offset = 0;
            t_.check(TIFFRGBAImageGet(&image_, raster.data(), l.width, rows) != 0);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* in = raster.data() + std::size_t(r) * l.width;
                for (std::uint32_t x = 0; x < l.width; ++x) {
                    const QRgb c =
                        qRgba(TIFFGetR(in[x]), TIFFGetG(in[x]), TIFFGetB(in[x]), TIFFGetA(in[x]));
                    line[x] = alpha() ? qUnpremultiply(c) : c;
                }
                placer.put(0, int(y + r), line.data(), int(l.width));
            }
        }
    }

private:
    const Tiff& t_;
    TIFFRGBAImage image_{};
};

QImage allocate(int w, int h, QImage::Format format) {
    QImage image = format == QImage::Format_BGR888 ? newSurfacePicture(w, h) : QImage(w, h, format);
    if (image.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    if (format == QImage::Format_BGR888)
        for (int y = 0; y < h; ++y)
            std::memset(image.scanLine(y) + 3 * qsizetype(w), 0,
                        std::size_t(image.bytesPerLine() - 3 * qsizetype(w)));
    return image;
}

// A tile far larger than the picture would take memory the picture cannot use.
void checkTiles(const Layout& l) {
    if (l.tileWidth == 0 || l.tileHeight == 0)
        throw bad(QStringLiteral("tiles without a size"));
    const std::uint64_t tilePixels = std::uint64_t(l.tileWidth) * l.tileHeight;
    if (tilePixels > std::uint64_t(l.width) * l.height + (1 << 22))
        throw bad(QStringLiteral("tiles larger than the picture"));
}

QImage decodeWith(const Tiff& t, const Layout& l, std::optional<QColor> background) {
    if (l.width == 0 || l.height == 0)
        throw bad(QStringLiteral("a picture without pixels"));
    const bool turned = orientationOf(l.orientation).rotate;
    const std::uint32_t w = turned ? l.height : l.width, h = turned ? l.width : l.height;
    checkPictureSize(w, h);
    if (l.tiled)
        checkTiles(l);
    checkImageData(t, l);
    std::optional<TiffSamples> own = samplesOf(t.get(), l);
    std::optional<RgbaReader> rgba;
    if (!own)
        rgba.emplace(t);
    const bool alpha = own ? own->alpha >= 0 : rgba->alpha();
    QImage image = allocate(int(w), int(h),
                            alpha && !background ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    if (own && background)
        own->background = background->rgb(); // composited in the samples' precision
    if (own && image.format() == QImage::Format_BGR888 && isPlainRgb(l, *own)) {
        readPlainRgbStrips(t, l, image);
        return image;
    }
    const Placer placer(image, l, alpha && !own, background);
    if (!own) {
        rgba->read(l, placer);
        return image;
    }
    const TiffSampleConverter samples(*own);
    if (l.tiled)
        readTiles(t, l, samples, placer);
    else if (inPlanes(l))
        readPlanarStrips(t, l, samples, placer);
    else
        readStrips(t, l, samples, placer);
    return image;
}

// The whole file's bytes for the rare layout that needs them: a view of the QFile's mapping or
// of the QBuffer's data; none for other devices.
class Mapping {
public:
    explicit Mapping(QIODevice& device) {
        if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
            bytes_ = reinterpret_cast<const uchar*>(buffer->data().constData());
        } else if ((file_ = qobject_cast<QFile*>(&device)) != nullptr && file_->size() > 0) {
            map_ = file_->map(0, file_->size());
            bytes_ = map_;
        }
    }
    ~Mapping() {
        if (map_ != nullptr)
            file_->unmap(map_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const uchar* bytes() const { return bytes_; }

private:
    QFile* file_ = nullptr;
    uchar* map_ = nullptr;
    const uchar* bytes_ = nullptr;
};

} // namespace

QImage decodeTiff(QIODevice& device, std::optional<QColor> background) {
    {
        const Tiff t(device, nullptr);
        const Layout l = layoutOf(t.get());
        if (!l.tiled || l.compression != COMPRESSION_NONE || samplesOf(t.get(), l))
            return decodeWith(t, l, background);
    }
    // libtiff's RGBA reader refuses uncompressed tiles that it has to read from a device.
    const Mapping mapping(device);
    const Tiff t(device, mapping.bytes());
    return decodeWith(t, layoutOf(t.get()), background);
}

} // namespace kx
