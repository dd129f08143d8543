#include "batch/TiffWriter.h"

#include <vector>

#include "files/Failure.h"
#include "formats/TiffMemory.h"

namespace kx::batch {

QByteArray encodeTiff(const PixelView& v, const QByteArray& iccProfile) {
    TiffMemory out;
    TIFF* tiff = out.open("w");
    if (tiff == nullptr)
        throw Failure(QStringLiteral("cannot write TIFF"));
    const auto width = std::uint32_t(v.imageWidth), height = std::uint32_t(v.imageHeight);
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
    if (ok && !iccProfile.isEmpty())
        ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(iccProfile.size()),
                          iccProfile.constData()) == 1;
    // Each row from the bottom-up blue, green, red to top-down red, green, blue.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        const std::uint8_t* in = v.row(std::int32_t(height - 1 - y));
        for (std::size_t x = 0; x < row.size(); x += 3) {
            row[x] = in[x + 2];
            row[x + 1] = in[x + 1];
            row[x + 2] = in[x];
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!ok)
        throw Failure(QStringLiteral("cannot write TIFF"));
    return out.bytes;
}

} // namespace kx::batch
