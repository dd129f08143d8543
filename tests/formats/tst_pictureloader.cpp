// LoadPicture over real files made by other programs, BMPs written here in every form, the
// large-picture paths and a corpus of malformed files.
#include <algorithm>
#include <cstdint>
#include <functional>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "LoaderSupport.h"
#include "Pictures.h"
#include "Unprivileged.h"
#include "files/Failure.h"
#include "files/MappingGuard.h"
#include "formats/BmpReader.h"
#include "formats/PictureLoader.h"
#include "formats/PictureMemory.h"

using kx::Failure;
using kx::FailureCode;

namespace {

struct BmpSpec {
    int width = 0, height = 0; // negative height: top-down
    int bits = 24;
    int compression = 0;
    QList<std::uint32_t> masks; // after a 40-byte header (bitfields)
    QList<QRgb> palette;
    QByteArray pixels; // rows as stored, or the RLE stream
};

QByteArray bmpFile(const BmpSpec& s) {
    QByteArray info;
    put32(info, 40);
    put32(info, s.width);
    put32(info, s.height);
    put16(info, 1);
    put16(info, s.bits);
    put32(info, s.compression);
    put32(info, s.pixels.size());
    put32(info, 2835);
    put32(info, 2835);
    put32(info, s.palette.size());
    put32(info, 0);
    for (auto m : s.masks)
        put32(info, m);
    for (QRgb c : s.palette) {
        info.append(char(qBlue(c)));
        info.append(char(qGreen(c)));
        info.append(char(qRed(c)));
        info.append(char(0));
    }
    QByteArray file("BM");
    put32(file, 14 + info.size() + s.pixels.size());
    put32(file, 0);
    put32(file, 14 + info.size());
    return file + info + s.pixels;
}

// A BMP file with any info header: `headerSize` bytes of the fields below (OS/2 2.x headers
// may stop after any of them), masks inside the header from 52 bytes on or after a 40-byte one,
// colour entries of 3 or 4 bytes.
struct AnyBmp {
    int headerSize = 40;
    int width = 0, height = 0, bits = 8, compression = 0;
    std::int64_t clrUsed = -1; // -1: the palette's length
    QList<std::uint32_t> masks;
    QList<QRgb> palette;
    int entryBytes = 4;
    QByteArray pixels;
};

QByteArray anyBmpFile(const AnyBmp& s) {
    QByteArray info;
    put32(info, s.headerSize);
    put32(info, s.width);
    put32(info, s.height);
    put16(info, 1);
    put16(info, s.bits);
    put32(info, s.compression);
    put32(info, s.pixels.size());
    put32(info, 2835);
    put32(info, 2835);
    put32(info, s.clrUsed < 0 ? s.palette.size() : s.clrUsed);
    put32(info, 0);
    const bool inHeader = s.headerSize >= 52 && s.headerSize != 64;
    if (inHeader)
        for (auto m : s.masks)
            put32(info, m);
    info.append(QByteArray(124, 0));
    info.truncate(s.headerSize);
    if (!inHeader)
        for (auto m : s.masks)
            put32(info, m);
    for (QRgb c : s.palette) {
        info.append(char(qBlue(c)));
        info.append(char(qGreen(c)));
        info.append(char(qRed(c)));
        if (s.entryBytes == 4)
            info.append(char(0));
    }
    QByteArray file("BM");
    put32(file, 14 + info.size() + s.pixels.size());
    put32(file, 0);
    put32(file, 14 + info.size());
    return file + info + s.pixels;
}

// Rows of `bytes`-sized little-endian pixels, bottom-up, each padded to 4 bytes.
QByteArray pixelRows(int w, int h, int bytes, const std::function<std::uint64_t(int, int)>& at) {
    const int stride = (w * bytes + 3) / 4 * 4;
    QByteArray rows(qsizetype(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint64_t v = at(x, y);
            for (int k = 0; k < bytes; ++k)
                rows[qsizetype(h - 1 - y) * stride + x * bytes + k] = char(v >> (8 * k));
        }
    return rows;
}

QImage pictureOf(int w, int h, const std::function<QRgb(int, int)>& at) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, at(x, y));
    return image;
}

// Channel v of n bits widened so that the maximum becomes 255.
int widened(int v, int n) {
    const int max = (1 << n) - 1;
    return (v * 255 + max / 2) / max;
}

QByteArray encodedAs(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// PNG's chunk checksum, so that a header written here is one libpng accepts.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (char ch : bytes) {
        c ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFF;
}

// Pixel (x, y) of the pictures below, in palette indices or colours.
int indexAt(int x, int y, int bits) {
    return (x * 7 + y * 3) % (1 << bits);
}

QList<QRgb> paletteOf(int bits) {
    QList<QRgb> colours;
    for (int i = 0; i < (1 << bits); ++i)
        colours.append(qRgb((i * 53) & 0xFF, (i * 101 + 40) & 0xFF, 255 - i));
    return colours;
}

// Packs indexed rows the way an uncompressed bitmap stores them, bottom-up unless topDown.
QByteArray packedRows(int w, int h, int bits, bool topDown) {
    const int stride = (w * bits + 31) / 32 * 4;
    QByteArray rows(qsizetype(stride) * h, 0);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(rows.data()) +
                    qsizetype(topDown ? y : h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const int bit = x * bits;
            row[bit / 8] |= std::uint8_t(indexAt(x, y, bits) << (8 - bits - bit % 8));
        }
    }
    return rows;
}

// RLE rows: an encoded run of the first two pixels' pattern, then the rest in absolute mode.
QByteArray rleRows(int w, int h, int bits) {
    QByteArray out;
    const bool four = bits == 4;
    for (int y = h - 1; y >= 0; --y) {
        int x = 0;
        while (x < w) {
            const int n = std::min(w - x, 40);
            if (n < 3) {
                // An encoded run: RLE4 alternates the two nibbles of its byte.
                const int a = indexAt(x, y, bits), b = n > 1 ? indexAt(x + 1, y, bits) : a;
                out.append(char(n));
                out.append(char(four ? (a << 4 | b) : a));
                if (!four && n == 2) {
                    out.append(char(1));
                    out.append(char(b));
                    out[out.size() - 4] = char(1);
                }
            } else {
                out.append(char(0));
                out.append(char(n));
                QByteArray run;
                for (int i = 0; i < n; ++i) {
                    const int v = indexAt(x + i, y, bits);
                    if (!four)
                        run.append(char(v));
                    else if (i % 2 == 0)
                        run.append(char(v << 4));
                    else
                        run[run.size() - 1] = char(run.back() | v);
                }
                if (run.size() % 2)
                    run.append(char(0));
                out += run;
            }
            x += n;
        }
        out.append(char(0));
        out.append(char(0));
    }
    out.append(char(0));
    out.append(char(1));
    return out;
}

QImage indexedExpected(int w, int h, int bits) {
    const QList<QRgb> colours = paletteOf(bits);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, colours[indexAt(x, y, bits)]);
    return image;
}

// Our reader shows what Qt's reader shows of `file` in `format`, transparency compared over
// white.
void readsAsQtDoes(QByteArray file, const char* format) {
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    LOAD_OR_FAIL(ours, kx::decodePicture(buffer));
    const QImage qt = QImage::fromData(file, format);
    QVERIFY(!qt.isNull());
    const QString difference = differenceBeyond(ours, qt, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The rows of readsBmpFormsOtherProgramsWrite, in groups, of pictures this large.
constexpr int kFormWidth = 19, kFormHeight = 7;

// 16 and 32 bits a pixel: every channel's maximum is 255, whatever the masks.
void addBitfieldRows() {
    constexpr int w = kFormWidth, h = kFormHeight;
    // 16 bits: every channel's maximum is 255, whatever the masks.
    auto r5g5b5 = [](int x, int y) {
        return (x % 32) << 10 | (31 - x % 32) << 5 | (y * 4) % 32;
    };
    auto fields16 = [&](int headerSize, QList<std::uint32_t> masks, int compression,
                        const std::function<std::uint64_t(int, int)>& at) {
        return anyBmpFile(
            {headerSize, w, h, 16, compression, -1, masks, {}, 4, pixelRows(w, h, 2, at)});
    };
    QTest::newRow("16 bits 5-5-5, white is 255")
        << fields16(40, {}, 0, [](int x, int) { return x == 0 ? 0x7FFF : x * 1000 % 0x8000; })
        << pictureOf(w, h, [](int x, int) {
               const int v = x == 0 ? 0x7FFF : x * 1000 % 0x8000;
               return qRgb(widened(v >> 10 & 31, 5), widened(v >> 5 & 31, 5), widened(v & 31, 5));
           });
    QTest::newRow("16 bits 5-5-5 in a 52-byte header")
        << fields16(52, {0x7C00, 0x03E0, 0x001F}, 3, r5g5b5) << pictureOf(w, h, [&](int x, int y) {
               const int v = r5g5b5(x, y);
               return qRgb(widened(v >> 10 & 31, 5), widened(v >> 5 & 31, 5), widened(v & 31, 5));
           });
    auto argb4444 = [](int x, int y) {
        return (x % 16) << 12 | y << 8 | (15 - x % 16) << 4 | 9;
    };
    auto expected4444 = [&](int x, int y) {
        const int v = argb4444(x, y);
        return qRgba(widened(v >> 8 & 15, 4), widened(v >> 4 & 15, 4), widened(v & 15, 4),
                     widened(v >> 12 & 15, 4));
    };
    QTest::newRow("16 bits 4-4-4-4, BI_ALPHABITFIELDS")
        << fields16(40, {0x0F00, 0x00F0, 0x000F, 0xF000}, 6, argb4444)
        << pictureOf(w, h, expected4444);
    QTest::newRow("16 bits 4-4-4-4 in a 56-byte header")
        << fields16(56, {0x0F00, 0x00F0, 0x000F, 0xF000}, 3, argb4444)
        << pictureOf(w, h, expected4444);
    // 32 bits, 10 bits a channel.
    auto r10 = [](int x, int y) -> std::uint64_t {
        return std::uint64_t(x * 53 % 1024) << 20 | (y * 150 % 1024) << 10 | 1023;
    };
    QTest::newRow("32 bits 10-10-10 in a 56-byte header")
        << anyBmpFile({56,
                       w,
                       h,
                       32,
                       3,
                       -1,
                       {0x3FF00000, 0x000FFC00, 0x3FF, 0},
                       {},
                       4,
                       pixelRows(w, h, 4, r10)})
        << pictureOf(w, h, [&](int x, int y) {
               const auto v = int(r10(x, y));
               return qRgb(widened(v >> 20 & 1023, 10), widened(v >> 10 & 1023, 10), 255);
           });
}

// Indexed pictures: 2 bits, long colour tables and OS/2 2.x headers of every length.
void addIndexedRows() {
    constexpr int w = kFormWidth, h = kFormHeight;
    // 2 bits; and a 4-bit table with more entries than 4 bits index.
    BmpSpec two{w, h, 2, 0, {}, paletteOf(2), packedRows(w, h, 2, false)};
    QTest::newRow("2 bits") << bmpFile(two) << indexedExpected(w, h, 2);
    BmpSpec topDown{w, -h, 2, 0, {}, paletteOf(2), packedRows(w, h, 2, true)};
    QTest::newRow("2 bits top-down") << bmpFile(topDown) << indexedExpected(w, h, 2);
    QList<QRgb> long4 = paletteOf(4);
    for (int i = 0; i < 20; ++i)
        long4.append(qRgb(255, 0, i));
    BmpSpec four{w, h, 4, 0, {}, long4, packedRows(w, h, 4, false)};
    QTest::newRow("4 bits, 36 colour entries") << bmpFile(four) << indexedExpected(w, h, 4);

    // OS/2 2.x headers of every length, with 4-byte entries and, where the pixel offset says
    // so, 3-byte ones.
    for (int length = 16; length <= 64; length += 4) {
        for (int entryBytes : {4, 3}) {
            if (entryBytes == 3 && length != 16 && length != 40 && length != 64)
                continue;
            AnyBmp os2{
                length, w, h, 8, 0, 0, {}, paletteOf(8), entryBytes, packedRows(w, h, 8, false)};
            QTest::addRow("OS/2 2.x, %d-byte header, %d-byte entries", length, entryBytes)
                << anyBmpFile(os2) << indexedExpected(w, h, 8);
        }
    }
}

// OS/2's RLE24 and Windows' 64 bits.
void addOs2AndDeepRows() {
    constexpr int w = kFormWidth, h = kFormHeight;
    // OS/2 RLE24: an encoded run clipped at the row's end, an absolute run, a delta.
    QByteArray rle;
    auto bytes = [&](std::initializer_list<int> list) {
        for (int b : list)
            rle.append(char(b));
    };
    bytes({30, 0x10, 0x20, 0x30, 0, 0});                  // row 0: 30 pixels of #302010, clipped
    bytes({0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0});          // row 1: three pixels, padded
    bytes({0, 0, 0, 2, 2, 0, 1, 0x40, 0x50, 0x60, 0, 1}); // row 2 from x = 2: one pixel
    const QImage expected = pictureOf(w, h, [](int x, int y) -> QRgb {
        if (y == h - 1)
            return qRgb(0x30, 0x20, 0x10);
        if (y == h - 2 && x < 3)
            return qRgb(3 + 3 * x, 2 + 3 * x, 1 + 3 * x);
        if (y == h - 3 && x == 2)
            return qRgb(0x60, 0x50, 0x40);
        return qRgba(0, 0, 0, 0);
    });
    QTest::newRow("OS/2 RLE24") << anyBmpFile({64, w, h, 24, 4, 0, {}, {}, 4, rle}) << expected;

    // 64 bits: 16-bit channels with 13 fraction bits in linear light, shown in sRGB: 0.5 is 188,
    // 0.1 is 89, what lies outside 0..1 is clipped; alpha stays linear.
    const std::int16_t values[] = {8192, 0, 4096, 819, -3000, 12000};
    const int srgb[] = {255, 0, 188, 89, 0, 255};
    auto pixel = [&](int x, int) -> std::uint64_t {
        const auto v = std::uint64_t(std::uint16_t(values[x % 6]));
        const std::uint64_t a = x < 6 ? 8192 : 4096;
        return v | v << 16 | std::uint64_t(std::uint16_t(values[(x + 1) % 6])) << 32 | a << 48;
    };
    QTest::newRow("64 bits") << anyBmpFile(
                                    {40, 12, 2, 64, 0, 0, {}, {}, 4, pixelRows(12, 2, 8, pixel)})
                             << pictureOf(12, 2, [&](int x, int) {
                                    return qRgba(srgb[(x + 1) % 6], srgb[x % 6], srgb[x % 6],
                                                 x < 6 ? 255 : 128);
                                });
}

// Embedded pictures, and RLE runs that step outside the picture.
void addEmbeddedAndClippedRows() {
    constexpr int w = kFormWidth, h = kFormHeight;
    // Embedded JPEG and PNG pictures, decoded by their own readers.
    const QImage pattern = kxtest::patternImage(w, h);
    const QByteArray jpeg = encodedAs(pattern, "JPEG");
    QTest::newRow("BI_JPEG") << anyBmpFile({124, w, h, 0, 4, 0, {}, {}, 4, jpeg})
                             << QImage::fromData(jpeg, "JPEG");
    QTest::newRow("BI_PNG") << anyBmpFile(
                                   {124, w, h, 0, 5, 0, {}, {}, 4, encodedAs(pattern, "PNG")})
                            << pattern;

    // RLE runs that step outside the picture are clipped; a delta past the last row ends it.
    QByteArray rle;
    for (int b : {12, 3,  0, 0,                         // row 0: a run past the row's end
                  0,  0,                                // row 1: nothing
                  0,  10, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, // row 2: an absolute run past it
                  0,  2,  0, 40})                       // a delta below the last row
        rle.append(char(b));
    const QList<QRgb> palette = paletteOf(8);
    const QImage expected = pictureOf(8, 5, [&](int x, int y) -> QRgb {
        const int row = 4 - y;
        if (row == 0)
            return palette[3];
        if (row == 2)
            return palette[x % 2 ? 2 : 1];
        return qRgba(0, 0, 0, 0);
    });
    QTest::newRow("RLE8 runs outside the picture")
        << bmpFile({8, 5, 8, 1, {}, palette, rle}) << expected;
    QByteArray rle4;
    for (int b : {0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 1})
        rle4.append(char(b));
    const QList<QRgb> palette4 = paletteOf(4);
    QTest::newRow("RLE4 absolute run outside the picture")
        << bmpFile({6, 2, 4, 2, {}, palette4, rle4}) << pictureOf(6, 2, [&](int x, int y) {
               return y == 1 ? palette4[x + 1] : qRgba(0, 0, 0, 0);
           });
}

} // namespace

// The file, as opened and through our BMP reader alone, shows exactly `expected`.
void expectOpenedAndOursShow(QByteArray file, const QImage& expected) {
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    LOAD_OR_FAIL(opened, kx::decodePicture(buffer));
    QString difference = differenceBeyond(opened, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable("as opened: " + difference));
    LOAD_OR_FAIL(ours, [&] {
        const kx::BmpLayout layout = kx::readBmpLayout(buffer);
        kx::checkBmpData(buffer, layout);
        return kx::decodeBmp(buffer, layout);
    }());
    difference = differenceBeyond(ours, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable("our reader: " + difference));
}

class TestPictureLoader : public QObject {
    Q_OBJECT

private slots:
    void opensRealFiles_data();
    void opensRealFiles();
    void decidesFormatFromContent_data();
    void decidesFormatFromContent();
    void opensJapaneseNames();
    void readsEveryBmpForm_data();
    void readsEveryBmpForm();
    void readsBmpFormsOtherProgramsWrite_data();
    void readsBmpFormsOtherProgramsWrite();
    void paintsWhatRleRunsSkipInTheBackground();
    void readsPngFormsAsQtDoes_data();
    void readsPngFormsAsQtDoes();
    void opensBmpBeyondQtsLimit();
    void refusesPicturesBeyondSurfaceLimit_data();
    void refusesPicturesBeyondSurfaceLimit();
    void refusesMalformedFiles_data();
    void refusesMalformedFiles();
    void refusesTruncatedFiles_data();
    void refusesTruncatedFiles();
    void refusesSmallFilesClaimingHugePictures_data();
    void refusesSmallFilesClaimingHugePictures();
    void opensGifsWhoseFramesHoldEveryPixel();
    void readsGifFramesAsQtDoes_data();
    void readsGifFramesAsQtDoes();
    void opensSmallPicturesAtTheStartOfHugeFiles_data();
    void opensSmallPicturesAtTheStartOfHugeFiles();
    void opensRleOfOnlyLineEnds();
    void keepsLibraryMessagesFromTheTerminal_data();
    void keepsLibraryMessagesFromTheTerminal();
    void refusesFoldersPipesAndMissingFiles();
    void refusesUnreadableFiles();
    void readsOnWhenAMappedFileIsCutShort();
    void decodesIntoProvidedMemory_data();
    void decodesIntoProvidedMemory();
    void decodesIntoAFreedPicturesMemory_data();
    void decodesIntoAFreedPicturesMemory();
};

void TestPictureLoader::opensRealFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tolerance");
    // Lossless formats must match ImageMagick's decode exactly; JPEG decoders may round IDCT
    // and colour conversion differently.
    for (const char* f : {"bmp1.bmp",
                          "bmp4.bmp",
                          "bmp8.bmp",
                          "bmp16-565.bmp",
                          "bmp24.bmp",
                          "bmp-os2.bmp",
                          "bmp32-alpha.bmp",
                          "rle8.rle",
                          "rle8.bmp",
                          "anim.gif",
                          "static-interlaced.gif",
                          "multi-im.ico",
                          "classic4bit.ico",
                          "arrow.cur",
                          "small.png",
                          "interlaced.png",
                          "interlaced-alpha.png",
                          "small.tif",
                          "small.webp",
                          "small.ppm"})
        QTest::newRow(f) << QString::fromLatin1(f) << (QByteArray(f) == "bmp16-565.bmp" ? 8 : 0);
    for (const char* f : {"baseline.jpg", "progressive.jpg", "gray.jpg", "rot.jpg"})
        QTest::newRow(f) << QString::fromLatin1(f) << 8;
    QTest::newRow("cmyk.jpg") << QStringLiteral("cmyk.jpg") << 24;
}

void TestPictureLoader::opensRealFiles() {
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    const QImage expected(kData + "expected/" + file + ".png");
    QVERIFY(!expected.isNull());
    LOAD_OR_FAIL(actual, kx::LoadPicture(kData + file));
    const QString difference = differenceBeyond(actual, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestPictureLoader::decidesFormatFromContent_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("misleadingName");
    QTest::newRow("JPEG named .bmp") << "baseline.jpg"
                                     << "photo.bmp";
    QTest::newRow("BMP named .jpg") << "bmp8.bmp"
                                    << "picture.jpg";
    QTest::newRow("icon named .gif") << "multi-im.ico"
                                     << "icon.gif";
    QTest::newRow("PNG named .wmf") << "small.png"
                                    << "drawing.wmf";
    QTest::newRow("GIF without a suffix") << "anim.gif"
                                          << "anim";
}

void TestPictureLoader::decidesFormatFromContent() {
    QFETCH(QString, file);
    QFETCH(QString, misleadingName);
    QTemporaryDir dir;
    const QString copy = dir.filePath(misleadingName);
    QVERIFY(QFile::copy(kData + file, copy));
    LOAD_OR_FAIL(renamed, kx::LoadPicture(copy));
    LOAD_OR_FAIL(original, kx::LoadPicture(kData + file));
    const QString difference = kxtest::firstDifference(renamed, original);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestPictureLoader::opensJapaneseNames() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("フォルダ")));
    const QString path = dir.filePath(QStringLiteral("フォルダ/写真.jpg"));
    QVERIFY(QFile::copy(kData + "baseline.jpg", path));
    LOAD_OR_FAIL(image, kx::LoadPicture(path));
    QCOMPARE(image.size(), QSize(280, 184));
}

void TestPictureLoader::readsEveryBmpForm_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    const int w = 37, h = 11; // odd sizes: every row carries padding
    for (int bits : {1, 4, 8}) {
        for (bool topDown : {false, true}) {
            BmpSpec s{
                w, topDown ? -h : h, bits, 0, {}, paletteOf(bits), packedRows(w, h, bits, topDown)};
            QTest::addRow("%d bits%s", bits, topDown ? " top-down" : "")
                << bmpFile(s) << indexedExpected(w, h, bits);
        }
    }
    for (int bits : {4, 8}) {
        BmpSpec s{w, h, bits, bits == 4 ? 2 : 1, {}, paletteOf(bits), rleRows(w, h, bits)};
        QTest::addRow("RLE%d", bits) << bmpFile(s) << indexedExpected(w, h, bits);
    }
    const QImage pattern = kxtest::patternImage(w, h);
    for (int bits : {16, 24, 32}) {
        for (bool fields : {false, true}) {
            if (bits == 24 && fields)
                continue;
            for (bool topDown : {false, true}) {
                const int stride = (w * bits + 31) / 32 * 4;
                QByteArray rows(qsizetype(stride) * h, 0);
                QImage expected(w, h, QImage::Format_RGB32);
                for (int y = 0; y < h; ++y) {
                    char* row = rows.data() + qsizetype(topDown ? y : h - 1 - y) * stride;
                    for (int x = 0; x < w; ++x) {
                        QRgb c = pattern.pixel(x, y);
                        if (bits == 16) {
                            // 5-6-5 with bitfields, 5-5-5 without; expected is the value scaled
                            // back to 8 bits.
                            const int r = qRed(c) >> 3, b = qBlue(c) >> 3;
                            const int g = fields ? qGreen(c) >> 2 : qGreen(c) >> 3;
                            const int v = fields ? (r << 11 | g << 5 | b) : (r << 10 | g << 5 | b);
                            row[2 * x] = char(v & 0xFF);
                            row[2 * x + 1] = char(v >> 8);
                            const int gmax = fields ? 63 : 31;
                            c = qRgb((r * 255 + 15) / 31, (g * 255 + gmax / 2) / gmax,
                                     (b * 255 + 15) / 31);
                        } else {
                            const int n = bits / 8;
                            row[n * x] = char(qBlue(c));
                            row[n * x + 1] = char(qGreen(c));
                            row[n * x + 2] = char(qRed(c));
                        }
                        expected.setPixel(x, y, c);
                    }
                }
                BmpSpec s{w, topDown ? -h : h, bits, fields ? 3 : 0, {}, {}, rows};
                if (fields)
                    s.masks = bits == 16 ? QList<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                                         : QList<std::uint32_t>{0xFF0000, 0xFF00, 0xFF};
                QTest::addRow("%d bits%s%s", bits, fields ? " bitfields" : "",
                              topDown ? " top-down" : "")
                    << bmpFile(s) << expected;
            }
        }
    }
}

// As opened (Qt's reader for the forms it reads exactly, ours for the rest) and through our
// reader, which also takes over beyond Qt's limit: the same bytes give the same pixels. 16-bit
// channels are widened so that their maximum is 255.
void TestPictureLoader::readsEveryBmpForm() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    expectOpenedAndOursShow(file, expected);
}

void TestPictureLoader::readsBmpFormsOtherProgramsWrite_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    addBitfieldRows();
    addIndexedRows();
    addOs2AndDeepRows();
    addEmbeddedAndClippedRows();
}

void TestPictureLoader::readsBmpFormsOtherProgramsWrite() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    expectOpenedAndOursShow(file, expected);
}

// Through LoadPicture, what the runs leave unpainted takes the background it is given; the
// picture comes out in the surface's 24-bit layout.
void TestPictureLoader::paintsWhatRleRunsSkipInTheBackground() {
    QByteArray rle;
    for (int b : {2, 7, 0, 2, 1, 1, 1, 7, 0, 1})
        rle.append(char(b));
    const QList<QRgb> palette = paletteOf(8);
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("skips.bmp")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bmpFile({4, 3, 8, 1, {}, palette, rle}));
    out.close();
    const QRgb background = qRgb(10, 200, 30);
    LOAD_OR_FAIL(image, kx::LoadPicture(out.fileName(), QColor(background)));
    QCOMPARE(image.format(), QImage::Format_BGR888);
    const QImage expected = pictureOf(4, 3, [&](int x, int y) {
        if (y == 2 && x < 2)
            return palette[7];
        if (y == 1 && x == 3)
            return palette[7];
        return background;
    });
    QCOMPARE(kxtest::firstDifference(image.convertToFormat(QImage::Format_RGB32),
                                     expected.convertToFormat(QImage::Format_RGB32)),
             QString());
}

void TestPictureLoader::readsPngFormsAsQtDoes_data() {
    QTest::addColumn<QByteArray>("file");
    const QImage pattern = kxtest::patternImage(37, 11);
    QImage withAlpha = pattern.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < withAlpha.height(); ++y)
        for (int x = 0; x < withAlpha.width(); ++x)
            withAlpha.setPixel(x, y, (withAlpha.pixel(x, y) & 0xFFFFFF) | uint(x * 7) << 24);
    QImage keyed = pattern.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QList<QRgb> table = keyed.colorTable();
    table[0] = qRgba(0, 0, 0, 0);
    keyed.setColorTable(table);
    QImage gray16(37, 11, QImage::Format_Grayscale16);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            reinterpret_cast<quint16*>(gray16.scanLine(y))[x] = quint16(x * 1771 + y * 97);
    QImage mono = pattern.convertToFormat(QImage::Format_Mono);
    QTest::newRow("RGB") << encodedAs(pattern, "PNG");
    QTest::newRow("RGBA") << encodedAs(withAlpha, "PNG");
    QTest::newRow("16 bits a channel, alpha")
        << encodedAs(withAlpha.convertToFormat(QImage::Format_RGBA64), "PNG");
    QTest::newRow("palette") << encodedAs(pattern.convertToFormat(QImage::Format_Indexed8), "PNG");
    QTest::newRow("palette with a transparent entry") << encodedAs(keyed, "PNG");
    QTest::newRow("grey, 8 bits") << encodedAs(pattern.convertToFormat(QImage::Format_Grayscale8),
                                               "PNG");
    QTest::newRow("grey, 16 bits") << encodedAs(gray16, "PNG");
    QTest::newRow("1 bit") << encodedAs(mono, "PNG");
}

// Our PNG reader shows what Qt's reader shows, transparency compared over white.
void TestPictureLoader::readsPngFormsAsQtDoes() {
    QFETCH(QByteArray, file);
    readsAsQtDoes(file, "PNG");
}

void TestPictureLoader::opensBmpBeyondQtsLimit() {
    // 20000 x 13500 pixels at 1 bit: above Qt's 16384 x 16384, well within the surface's limit.
    const int w = 20000, h = 13500, stride = (w + 31) / 32 * 4;
    BmpSpec s{w, h, 1, 0, {}, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {}};
    QByteArray head = bmpFile(s);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("wide.bmp")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(head);
    // The bottom row (first in the file) starts with a white pixel, the top row ends with one.
    QByteArray row(stride, 0);
    row[0] = char(0x80);
    file.write(row);
    QVERIFY(file.resize(head.size() + qint64(stride) * (h - 1)));
    QVERIFY(file.seek(head.size() + qint64(stride) * (h - 1)));
    row.fill(0);
    row[(w - 1) / 8] = char(0x80 >> ((w - 1) % 8));
    file.write(row);
    file.close();

    LOAD_OR_FAIL(image, kx::LoadPicture(file.fileName()));
    QCOMPARE(image.size(), QSize(w, h));
    QCOMPARE(image.pixel(0, h - 1), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(1, h - 1), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(w - 1, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(w - 2, 0), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(w / 2, h / 2), qRgb(0, 0, 0));
}

void TestPictureLoader::refusesPicturesBeyondSurfaceLimit_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("code");
    const int tooLarge = int(FailureCode::PictureTooLarge), other = int(FailureCode::Other);
    // Headers only: the size alone must decide, before any pixel data is looked for. A 32768
    // pixel row holds 98304 bytes; 21845 rows fit in 2^31 - 1 bytes, 21846 do not.
    QTest::newRow("BMP one row over the limit")
        << bmpFile({32768, 21846, 24, 0, {}, {}, {}}) << tooLarge;
    QTest::newRow("BMP at the limit, data missing")
        << bmpFile({32768, 21845, 24, 0, {}, {}, {}}) << other;
    QTest::newRow("BMP sides near 2^31")
        << bmpFile({0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, {}, {}}) << tooLarge;
    QTest::newRow("1-bit BMP, top-down") << bmpFile({60000, -20000, 1, 0, {}, {}, {}}) << tooLarge;
    QTest::newRow("RLE8 BMP") << bmpFile({50000, 50000, 8, 1, {}, {}, {}}) << tooLarge;

    QByteArray gif("GIF89a");
    put16(gif, 65535);
    put16(gif, 65535);
    gif.append("\0\0\0", 3);
    QTest::newRow("GIF") << gif << tooLarge;

    QByteArray jpeg("\xFF\xD8", 2);
    jpeg.append("\xFF\xC0\x00\x11\x08\xFF\xF0\xFF\xF0\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    jpeg.append("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    QTest::newRow("JPEG") << jpeg << tooLarge;

    QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\x0D", 12);
    const QByteArray ihdr("IHDR\x00\x01\x00\x00\x00\x01\x00\x00\x08\x02\x00\x00\x00", 17);
    png += ihdr;
    const std::uint32_t crc = crc32(ihdr);
    for (int i = 3; i >= 0; --i)
        png.append(char(crc >> (8 * i)));
    QTest::newRow("PNG") << png << tooLarge;
}

void TestPictureLoader::refusesPicturesBeyondSurfaceLimit() {
    QFETCH(QByteArray, file);
    QFETCH(int, code);
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("huge.jpg")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    QCOMPARE(int(failureOf([&] { kx::LoadPicture(out.fileName()); })), code);
}

void TestPictureLoader::refusesMalformedFiles_data() {
    QTest::addColumn<QString>("file");
    const QStringList names = QDir(kData + "malformed").entryList(QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 10);
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << kData + "malformed/" + name;
}

void TestPictureLoader::refusesMalformedFiles() {
    QFETCH(QString, file);
    QCOMPARE(failureOf([&] { kx::LoadPicture(file); }), FailureCode::Other);
}

void TestPictureLoader::refusesTruncatedFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    // anim.gif is left out: a cut after its first frame still holds the whole picture shown.
    // The last two bytes are picture data in some formats only; elsewhere they end a file whose
    // picture is complete (RLE's end code, PNG's end chunk, GIF's trailer).
    const struct {
        const char* name;
        bool lastBytesAreData;
    } files[] = {
        {"bmp1.bmp", true},        {"bmp4.bmp", true},        {"bmp8.bmp", true},
        {"bmp16-565.bmp", true},   {"bmp24.bmp", true},       {"bmp-os2.bmp", true},
        {"bmp32-alpha.bmp", true}, {"rle8.rle", false},       {"static-interlaced.gif", false},
        {"multi-im.ico", true},    {"classic4bit.ico", true}, {"arrow.cur", true},
        {"baseline.jpg", true},    {"progressive.jpg", true}, {"gray.jpg", true},
        {"rot.jpg", true},         {"cmyk.jpg", true},        {"small.png", false},
        {"small.tif", false},      {"small.webp", true}};
    for (const auto& f : files) {
        QFile file(kData + f.name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        for (int part : {1, 2, 4, 6})
            QTest::addRow("%s cut at %d/8", f.name, part) << all.left(all.size() * part / 8);
        if (f.lastBytesAreData)
            QTest::addRow("%s without its last 2 bytes", f.name) << all.left(all.size() - 2);
    }
}

void TestPictureLoader::refusesTruncatedFiles() {
    QFETCH(QByteArray, bytes);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(failureOf([&] { kx::decodePicture(buffer); }), FailureCode::Other);
}

namespace {

// A GIF of one frame over a 4-colour table; the frame's LZW codes (3 bits wide, code size 2)
// given as they are packed.
QByteArray gifFile(int width, int height, const QList<int>& codes) {
    QByteArray gif("GIF89a");
    put16(gif, width);
    put16(gif, height);
    gif.append(char(0x81)).append(char(0)).append(char(0));
    for (QRgb c : {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)})
        gif.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    gif.append(char(0x2C));
    put16(gif, 0);
    put16(gif, 0);
    put16(gif, width);
    put16(gif, height);
    gif.append(char(0)).append(char(2));
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= std::uint32_t(code) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xFF));
    }
    if (count > 0)
        data.append(char(bits & 0xFF));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size())).append(block);
    }
    gif.append(char(0)).append(char(0x3B));
    return gif;
}

// Literal codes only, a clear code before every pair, so that the codes stay 3 bits wide.
QList<int> literalCodes(const QList<int>& indices, bool end = true) {
    QList<int> codes;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0)
            codes.append(4);
        codes.append(indices[i]);
    }
    if (end)
        codes.append(5);
    return codes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QString();
    return out.fileName();
}

} // namespace

void TestPictureLoader::refusesSmallFilesClaimingHugePictures_data() {
    QTest::addColumn<QByteArray>("file");
    QByteArray jpeg = encodedAs(kxtest::patternImage(400, 300), "JPEG");
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    jpeg[sof + 5] = char(20000 >> 8), jpeg[sof + 6] = char(20000 & 0xFF);
    jpeg[sof + 7] = char(30000 >> 8), jpeg[sof + 8] = char(30000 & 0xFF);
    QTest::newRow("JPEG of 30000 x 20000 pixels in a few KB") << jpeg;
    const QByteArray gif = gifFile(16000, 16000, literalCodes({1, 2, 3, 1, 2, 3}));
    QVERIFY(gif.size() < 100);
    QTest::newRow("GIF of 16000 x 16000 pixels in under 100 bytes") << gif;
    QTest::newRow("GIF frame whose data ends early, trailer kept")
        << gifFile(10, 10, literalCodes({1, 2, 3, 1, 2}));
    QTest::newRow("GIF frame with a code the table does not hold") << gifFile(2, 2, {4, 1, 7, 5});
    QTest::newRow("GIF frame cut in its data") << gifFile(4, 4, literalCodes({1, 2, 3}, false));
}

// Refused as damaged (the format message), quickly and without the declared picture's memory.
void TestPictureLoader::refusesSmallFilesClaimingHugePictures() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("claim.gif"), file);
    QVERIFY(!path.isEmpty());
    QCOMPARE(failureOf([&] { kx::LoadPicture(path); }), FailureCode::Other);
}

// The counterpart of the GIF rows above: a frame whose codes cover it opens, pixel for pixel.
void TestPictureLoader::opensGifsWhoseFramesHoldEveryPixel() {
    QList<int> indices;
    for (int i = 0; i < 20; ++i)
        indices.append((i * 7 + i / 5) % 4);
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, QStringLiteral("whole.gif"), gifFile(5, 4, literalCodes(indices)));
    LOAD_OR_FAIL(image, kx::LoadPicture(path));
    const QRgb colours[] = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    const QImage expected =
        pictureOf(5, 4, [&](int x, int y) { return colours[indices[y * 5 + x]]; });
    QCOMPARE(kxtest::firstDifference(image.convertToFormat(QImage::Format_ARGB32), expected),
             QString());
}

void TestPictureLoader::readsGifFramesAsQtDoes_data() {
    QTest::addColumn<QByteArray>("file");
    QList<int> indices;
    for (int i = 0; i < 5 * 11; ++i)
        indices.append((i * 5 + i / 3) % 4);
    // 11 rows: every interlace pass holds some.
    const QByteArray whole = gifFile(5, 11, literalCodes(indices));
    // Offsets into gifFile's bytes: the canvas's sides, the frame's descriptor.
    auto canvas = [](QByteArray gif, int w, int h) {
        gif[6] = char(w), gif[8] = char(h);
        return gif;
    };
    auto placed = [](QByteArray gif, int left, int top) {
        gif[26] = char(left), gif[28] = char(top);
        return gif;
    };
    auto interlaced = [](QByteArray gif) {
        gif[34] = char(gif[34] | 0x40);
        return gif;
    };
    auto transparent = [](QByteArray gif, int index) {
        return gif.insert(25, QByteArray("\x21\xF9\x04\x01\x00\x00", 6) + char(index) + '\0');
    };
    QTest::newRow("frame covering the canvas") << whole;
    QTest::newRow("interlaced frame") << interlaced(whole);
    QTest::newRow("transparent index") << transparent(whole, 2);
    QTest::newRow("interlaced, transparent, inside a larger canvas")
        << transparent(interlaced(placed(canvas(whole, 8, 15), 1, 3)), 1);
    QTest::newRow("transparent background index, inside a larger canvas")
        << transparent(placed(canvas(whole, 8, 15), 1, 3), 0);
}

// Our GIF reader shows the first frame on its canvas as Qt's reader does (transparency compared
// over white). Where an opaque frame leaves the canvas, Qt paints the screen's background colour
// and we the surface's (tst_gif).
void TestPictureLoader::readsGifFramesAsQtDoes() {
    QFETCH(QByteArray, file);
    readsAsQtDoes(file, "GIF");
}

void TestPictureLoader::opensSmallPicturesAtTheStartOfHugeFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("JPEG") << QStringLiteral("baseline.jpg");
    QTest::newRow("GIF") << QStringLiteral("static-interlaced.gif");
    QTest::newRow("icon") << QStringLiteral("multi-im.ico");
}

// A picture followed by 5 GiB of nothing (a sparse file): the format's reader reads what the
// picture needs, so the file's length neither refuses it nor costs its memory.
void TestPictureLoader::opensSmallPicturesAtTheStartOfHugeFiles() {
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge-") + file);
    QVERIFY(QFile::copy(kData + file, path));
    QFile huge(path);
    QVERIFY(huge.setPermissions(huge.permissions() | QFileDevice::WriteOwner));
    QVERIFY(huge.resize(qint64(5) << 30));
    LOAD_OR_FAIL(fromHuge, kx::LoadPicture(path));
    LOAD_OR_FAIL(original, kx::LoadPicture(kData + file));
    QCOMPARE(kxtest::firstDifference(fromHuge, original), QString());
}

// A legal picture whose RLE data is nothing but line ends: every pixel is the background.
void TestPictureLoader::opensRleOfOnlyLineEnds() {
    const int w = 3000, h = 2000;
    QByteArray rle;
    for (int y = 0; y < h; ++y)
        rle.append(char(0)).append(char(0));
    rle.append(char(0)).append(char(1));
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, QStringLiteral("blank.bmp"), bmpFile({w, h, 8, 1, {}, paletteOf(8), rle}));
    LOAD_OR_FAIL(image, kx::LoadPicture(path, QColor(qRgb(1, 2, 3))));
    QCOMPARE(image.size(), QSize(w, h));
    QCOMPARE(image.format(), QImage::Format_BGR888);
    for (int y = 0; y < h; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            if (line[3 * x] != 3 || line[3 * x + 1] != 2 || line[3 * x + 2] != 1)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is painted").arg(x).arg(y)));
    }
}

namespace {

// What reaches file descriptor 2, and every Qt message, while `work` runs.
QByteArray terminalOutputOf(const std::function<void()>& work) {
    static QByteArray messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            messages += text.toUtf8() + '\n';
        });
    QTemporaryFile capture;
    capture.open();
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    work();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    qInstallMessageHandler(previous);
    capture.seek(0);
    return capture.readAll() + messages;
}

QByteArray withChunk(const QByteArray& png, const QByteArray& type, const QByteArray& body,
                     bool goodCrc) {
    QByteArray chunk;
    for (int i = 3; i >= 0; --i)
        chunk.append(char(body.size() >> (8 * i)));
    chunk += type + body;
    const std::uint32_t crc = crc32(type + body) ^ (goodCrc ? 0 : 1);
    for (int i = 3; i >= 0; --i)
        chunk.append(char(crc >> (8 * i)));
    return png.left(33) + chunk + png.mid(33);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestPictureLoader::keepsLibraryMessagesFromTheTerminal_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    const QByteArray png = fileBytes(kData + "small.png");
    const QByteArray tif = fileBytes(kData + "small.tif");
    const QByteArray jpg = fileBytes(kData + "baseline.jpg");
    QVERIFY(!png.isEmpty() && !tif.isEmpty() && !jpg.isEmpty());
    QTest::newRow("PNG cut short") << png.left(png.size() / 2) << "cut.png" << false;
    QByteArray badIdat = png;
    badIdat[badIdat.indexOf("IDAT") + 40] = char(badIdat[badIdat.indexOf("IDAT") + 40] ^ 0x55);
    QTest::newRow("PNG image data damaged") << badIdat << "idat.png" << false;
    QTest::newRow("PNG text chunk with a bad checksum")
        << withChunk(png, "tEXt", "Comment\0hello", false) << "text.png" << true;
    QTest::newRow("TIFF cut short") << tif.left(tif.size() / 2) << "cut.tif" << false;
    QTest::newRow("JPEG cut short") << jpg.left(jpg.size() / 2) << "cut.jpg" << false;
}

// libpng, libtiff and libjpeg print nothing, and Qt says nothing, whether the file opens or
// is refused with the format message.
void TestPictureLoader::keepsLibraryMessagesFromTheTerminal() {
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString path = writeFile(dir, name, file);
    FailureCode code = FailureCode(-1);
    // libtiff is quiet from start-up: Qt's TIFF reader asked for the size first (as
    // kestrix-batch does) prints nothing either.
    const QByteArray output = terminalOutputOf([&] {
        if (name.endsWith(QLatin1String(".tif")))
            QImageReader(path).size();
        code = failureOf([&] { kx::LoadPicture(path); });
    });
    QCOMPARE(code, opens ? FailureCode(-1) : FailureCode::Other);
    QVERIFY2(output.isEmpty(), output.constData());
}

void TestPictureLoader::refusesFoldersPipesAndMissingFiles() {
    QTemporaryDir dir;
    QCOMPARE(failureOf([&] { kx::LoadPicture(dir.path()); }), FailureCode::Other);
    QCOMPARE(failureOf([&] { kx::LoadPicture(dir.filePath(QStringLiteral("missing.bmp"))); }),
             FailureCode::Other);
    // Opening a pipe for reading waits for a writer: the loader must not try.
    const QString pipe = dir.filePath(QStringLiteral("pipe.bmp"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCOMPARE(failureOf([&] { kx::LoadPicture(pipe); }), FailureCode::Other);
}

void TestPictureLoader::refusesUnreadableFiles() {
    // Root reads files whatever their permission bits: the check then runs again in this test
    // program as an unprivileged user, on a file made for it here.
    const QByteArray given = qgetenv("KX_UNREADABLE_FILE");
    QTemporaryDir dir;
    const QString locked = given.isEmpty() ? dir.filePath(QStringLiteral("locked.bmp"))
                                           : QString::fromLocal8Bit(given);
    if (given.isEmpty()) {
        QVERIFY(QFile::copy(kData + "bmp24.bmp", locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    }
    QFile probe(locked);
    if (!probe.open(QIODevice::ReadOnly)) {
        QCOMPARE(failureOf([&] { kx::LoadPicture(locked); }), FailureCode::Other);
        return;
    }
    probe.close();
    if (!given.isEmpty())
        QFAIL("the unprivileged user can read the locked file");
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                                  QFileDevice::ReadOther));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KX_UNREADABLE_FILE"), locked);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const kxtest::UnprivilegedRun run =
        kxtest::runUnprivileged(QStringLiteral("refusesUnreadableFiles"), env);
    if (!run.skipped.isEmpty())
        QSKIP(qPrintable(run.skipped));
    QVERIFY2(run.exitCode == 0, run.output.constData());
    QVERIFY2(run.output.contains("PASS   : TestPictureLoader::refusesUnreadableFiles()"),
             run.output.constData());
}

void TestPictureLoader::readsOnWhenAMappedFileIsCutShort() {
    // Another program cuts a file short while it is mapped: a read past the new end finds zeros
    // instead of ending the program, and the guard tells.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.gif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.write(QByteArray(256 * 1024, '\x5A')) == 256 * 1024);
    QVERIFY(file.flush());
    const uchar* map = file.map(0, file.size());
    QVERIFY(map != nullptr);
    {
        const kx::MappingGuard guard(map, std::size_t(file.size()));
        QCOMPARE(int(map[200 * 1024]), 0x5A);
        QVERIFY(!guard.fileShrank());
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 4096), 0);
        QCOMPARE(int(map[100]), 0x5A);
        QCOMPARE(int(map[200 * 1024]), 0);
        QVERIFY(guard.fileShrank());
    }
    const kx::MappingGuard later(map, 4096);
    QVERIFY(!later.fileShrank());
    file.unmap(const_cast<uchar*>(map));
}

void TestPictureLoader::decodesIntoProvidedMemory_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("provided"); // whether the decoder makes the picture there
    for (const char* f :
         {"bmp1.bmp", "bmp8.bmp", "bmp16-565.bmp", "bmp24.bmp", "bmp-os2.bmp", "bmp32-alpha.bmp",
          "rle8.rle", "anim.gif", "static-interlaced.gif", "small.png", "interlaced.png",
          "interlaced-alpha.png", "small.tif", "small.webp", "baseline.jpg", "rot.jpg", "cmyk.jpg"})
        QTest::newRow(f) << kData + f << true;
    // A WebP with alpha is composited down from 4 bytes a pixel in the memory it is given.
    static QTemporaryDir dir;
    const QString webpAlpha = dir.filePath(QStringLiteral("alpha.webp"));
    QImage alpha = kxtest::patternImage(97, 31).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, (alpha.pixel(x, y) & 0xFFFFFF) | QRgb((x * 7) & 0xFF) << 24);
    QVERIFY(alpha.save(webpAlpha, "webp", 100));
    QTest::newRow("alpha.webp") << webpAlpha << true;
    // Qt's readers make pictures of their own.
    QTest::newRow("classic4bit.ico") << kData + "classic4bit.ico" << false;
    QTest::newRow("small.ppm") << kData + "small.ppm" << false;
}

// Inside a ProvidedPictureMemory scope the first picture is made in the provider's memory, rows
// top-down, byte for byte (padding included) what the decoder makes in memory of its own; a
// second picture in the same scope takes memory of its own again.
void TestPictureLoader::decodesIntoProvidedMemory() {
    QFETCH(QString, file);
    QFETCH(bool, provided);
    LOAD_OR_FAIL(expected, kx::LoadPicture(file));
    std::vector<uchar> memory;
    int calls = 0;
    kx::ProvidedPictureMemory scope([&](int width, int height, std::size_t bytes) {
        ++calls;
        if (width != expected.width() || height != expected.height() ||
            bytes < std::size_t(expected.sizeInBytes()))
            throw Failure(
                QStringLiteral("asked for %1 x %2, %3 bytes").arg(width).arg(height).arg(bytes));
        memory.assign(bytes, 0xA5); // not zero: padding left unwritten shows
        return memory.data();
    });
    LOAD_OR_FAIL(actual, kx::LoadPicture(file));
    QCOMPARE(scope.holds(actual), provided);
    QCOMPARE(calls, provided ? 1 : 0);
    if (provided)
        QCOMPARE(actual.constBits(), memory.data());
    QCOMPARE(actual.format(), expected.format());
    QCOMPARE(actual.size(), expected.size());
    for (int y = 0; y < actual.height(); ++y)
        QVERIFY2(std::equal(actual.constScanLine(y),
                            actual.constScanLine(y) + actual.bytesPerLine(),
                            expected.constScanLine(y)),
                 qPrintable(QStringLiteral("row %1").arg(y)));
    LOAD_OR_FAIL(second, kx::LoadPicture(file));
    QVERIFY(!scope.holds(second));
    QVERIFY(second.constBits() != memory.data());
    QCOMPARE(calls, provided ? 1 : 0);
}

void TestPictureLoader::decodesIntoAFreedPicturesMemory_data() {
    QTest::addColumn<QString>("file");
    static QTemporaryDir dir;
    // Large enough to be kept when freed; rows end to end (1400) and padded (1401).
    for (int width : {1400, 1401}) {
        const QImage image =
            kxtest::patternImage(width, 1000).convertToFormat(QImage::Format_RGB32);
        for (const char* format : {"bmp", "png", "jpg", "tif", "webp"}) {
            const QString path = dir.filePath(QStringLiteral("%1.%2").arg(width).arg(format));
            QVERIFY(image.save(path, format));
            QTest::addRow("%s, %d wide", format, width) << path;
        }
    }
}

void TestPictureLoader::decodesIntoAFreedPicturesMemory() {
    QFETCH(QString, file);
    LOAD_OR_FAIL(first, kx::LoadPicture(file));
    QCOMPARE(first.format(), QImage::Format_BGR888);
    const std::vector<uchar> expected(first.constBits(), first.constBits() + first.sizeInBytes());
    const uchar* const memory = first.constBits();
    // What the freed picture leaves there is not what the next decode makes.
    std::fill(first.bits(), first.bits() + first.sizeInBytes(), uchar(0xA5));
    QCOMPARE(first.constBits(), memory);
    first = QImage();
    LOAD_OR_FAIL(again, kx::LoadPicture(file));
    QCOMPARE(again.constBits(), memory);
    QCOMPARE(again.sizeInBytes(), qsizetype(expected.size()));
    for (int y = 0; y < again.height(); ++y)
        QVERIFY2(std::equal(again.constScanLine(y), again.constScanLine(y) + again.bytesPerLine(),
                            expected.data() + y * again.bytesPerLine()),
                 qPrintable(QStringLiteral("row %1").arg(y)));
}

QTEST_MAIN(TestPictureLoader)
#include "tst_pictureloader.moc"
