// LoadPicture over real files made by other programs, BMPs written here in every form, the
// large-picture paths and a corpus of malformed files.
#include <algorithm>
#include <cstdint>
#include <functional>

#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "LoaderSupport.h"
#include "Pictures.h"
#include "document/Failure.h"
#include "io/BmpReader.h"
#include "io/PictureLoader.h"

using kx::Failure;
using kx::FailureCode;

namespace {

// What bmpFile writes, unchecked, so a test can claim a size without supplying its pixels. The
// tests fill it by position, so the order of the fields matters. Compression takes the format's
// own codes: 0 for none, 1 for RLE8, 2 for RLE4, 3 for bitfields.
struct BmpSpec {
    int width = 0, height = 0; // negative height: top-down
    int bits = 24;
    int compression = 0;
    QList<std::uint32_t> masks; // after a 40-byte header (bitfields)
    QList<QRgb> palette;
    QByteArray pixels; // rows as stored, or the RLE stream
};

// Gathers header, masks and palette in one array first, because the offset to the pixels is 14
// plus its length: 14 + 40 + 12 = 66 with three masks, 14 + 40 + 1024 = 1078 with 256 colours. The
// size fields are taken from the pixels given, not from width and height.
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
    // Palette entries are stored blue first with a zero fourth byte, so qRgb(1, 2, 3) becomes 3,
    // 2, 1, 0.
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

// PNG's chunk checksum, so that a header written here is one libpng accepts.
std::uint32_t crc32(const QByteArray& bytes) {
    // Works bit by bit from the low end, starting from all ones and inverting at the end. PNG sums
    // a chunk's type and data but not its length, so the caller passes "IHDR" together with its 13
    // data bytes.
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
    // Both factors are odd, so pixels next to each other differ at every depth, even at 1 bit. At
    // 4 bits, pixel (3, 2) is (21 + 6) % 16 = 11.
    return (x * 7 + y * 3) % (1 << bits);
}

// Blue falls by one with each index, so no two entries are alike and a wrongly read index shows up
// as a wrong colour. Entry 1 is (53, 141, 254).
QList<QRgb> paletteOf(int bits) {
    QList<QRgb> colours;
    for (int i = 0; i < (1 << bits); ++i)
        colours.append(qRgb((i * 53) & 0xFF, (i * 101 + 40) & 0xFF, 255 - i));
    return colours;
}

// Packs indexed rows the way an uncompressed bitmap stores them, bottom-up unless topDown.
QByteArray packedRows(int w, int h, int bits, bool topDown) {
    // Rows are rounded up to whole 32-bit words: 37 pixels at 1 bit need 5 bytes and take 8, at 4
    // bits they need 19 and take 20.
    const int stride = (w * bits + 31) / 32 * 4;
    QByteArray rows(qsizetype(stride) * h, 0);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(rows.data()) +
                    qsizetype(topDown ? y : h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const int bit = x * bits;
            // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 is shifted
            // by 4 and x = 1 by 0. The OR relies on the rows having been filled with zeros.
            row[bit / 8] |= std::uint8_t(indexAt(x, y, bits) << (8 - bits - bit % 8));
        }
    }
    return rows;
}

// RLE rows: an encoded run of the first two pixels' pattern, then the rest in absolute mode.
QByteArray rleRows(int w, int h, int bits) {
    // Cuts each row into pieces of up to 40 pixels, bottom row first. Pieces of three or more are
    // stored in absolute mode, a rest of one or two as an encoded run; a 37-pixel row is thus one
    // absolute run.
    QByteArray out;
    const bool four = bits == 4;
    for (int y = h - 1; y >= 0; --y) {
        int x = 0;
        while (x < w) {
            const int n = std::min(w - x, 40);
            // Absolute mode cannot hold fewer than three pixels: after a zero byte, the counts 0,
            // 1 and 2 mean end of line, end of bitmap and a jump.
            if (n < 3) {
                // An encoded run: RLE4 alternates the two nibbles of its byte.
                const int a = indexAt(x, y, bits), b = n > 1 ? indexAt(x + 1, y, bits) : a;
                out.append(char(n));
                out.append(char(four ? (a << 4 | b) : a));
                // RLE8 repeats a single value, so two different pixels need two runs. The bytes 2,
                // a just written are patched to 1, a and followed by 1, b.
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
                // Absolute runs must end on a 16-bit boundary: 37 pixels take 37 bytes in RLE8 and
                // are padded to 38, or 19 bytes in RLE4 and are padded to 20.
                if (run.size() % 2)
                    run.append(char(0));
                out += run;
            }
            x += n;
        }
        // The pair 0, 0 ends the row; after the last row, 0, 1 ends the bitmap.
        out.append(char(0));
        out.append(char(0));
    }
    out.append(char(0));
    out.append(char(1));
    return out;
}

// Looks up the same indices and colours that packedRows, rleRows and paletteOf put into the file,
// so picture and file agree only while all of them share indexAt.
QImage indexedExpected(int w, int h, int bits) {
    const QList<QRgb> colours = paletteOf(bits);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, colours[indexAt(x, y, bits)]);
    return image;
}

} // namespace

// Each slot with a _data partner runs once for every row that the partner adds. Some tests go
// through LoadPicture with a path, others hand decodePicture an open buffer. The name of
// refusesUnreadableFiles is also passed on a command line and searched for in the output, so
// renaming it means changing those strings too.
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
    void opensBmpBeyondQtsLimit();
    void refusesPicturesBeyondSurfaceLimit_data();
    void refusesPicturesBeyondSurfaceLimit();
    void refusesMalformedFiles_data();
    void refusesMalformedFiles();
    void refusesTruncatedFiles_data();
    void refusesTruncatedFiles();
    void refusesFoldersPipesAndMissingFiles();
    void refusesUnreadableFiles();
};

// The row's name is also the file's name, and with ".png" added it names the reference picture in
// the expected folder.
void TestPictureLoader::opensRealFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tolerance");
    // Lossless formats must match ImageMagick's decode exactly; JPEG decoders may round IDCT
    // and colour conversion differently.
    for (const char* f : {"bmp1.bmp", "bmp4.bmp", "bmp8.bmp", "bmp16-565.bmp", "bmp24.bmp",
                          "bmp-os2.bmp", "bmp32-alpha.bmp", "rle8.rle", "rle8.bmp", "anim.gif",
                          "static-interlaced.gif", "multi-im.ico", "classic4bit.ico", "arrow.cur",
                          "small.png", "small.tif", "small.webp", "small.ppm"})
        QTest::newRow(f) << QString::fromLatin1(f) << (QByteArray(f) == "bmp16-565.bmp" ? 8 : 0);
    for (const char* f : {"baseline.jpg", "progressive.jpg", "gray.jpg", "rot.jpg"})
        QTest::newRow(f) << QString::fromLatin1(f) << 8;
    QTest::newRow("cmyk.jpg") << QStringLiteral("cmyk.jpg") << 24;
}

void TestPictureLoader::opensRealFiles() {
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    const QImage expected(kData + "expected/" + file + ".png");
    // A missing reference picture would load as null; this makes it fail here, before the loader
    // is even called.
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
    // Only the name changes, the bytes stay the same, so any difference between the two loads
    // would come from the suffix.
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
    // The size is that of baseline.jpg, so it also shows that the copied picture itself was read.
    QCOMPARE(image.size(), QSize(280, 184));
}

// Adds 18 rows: six uncompressed indexed forms, two RLE forms and ten with direct colour. Each
// expected picture is computed from the source pixels, not read back from the file.
void TestPictureLoader::readsEveryBmpForm_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("qtTolerance"); // Qt widens 5- and 6-bit channels by its own rounding
    const int w = 37, h = 11;             // odd sizes: every row carries padding
    for (int bits : {1, 4, 8}) {
        for (bool topDown : {false, true}) {
            // A negative height marks a top-down file, and packedRows has to store its rows in the
            // matching order.
            BmpSpec s{
                w, topDown ? -h : h, bits, 0, {}, paletteOf(bits), packedRows(w, h, bits, topDown)};
            QTest::addRow("%d bits%s", bits, topDown ? " top-down" : "")
                << bmpFile(s) << indexedExpected(w, h, bits) << 0;
        }
    }
    for (int bits : {4, 8}) {
        // RLE is written bottom-up only, since the format does not allow compressed top-down
        // bitmaps.
        BmpSpec s{w, h, bits, bits == 4 ? 2 : 1, {}, paletteOf(bits), rleRows(w, h, bits)};
        QTest::addRow("RLE%d", bits) << bmpFile(s) << indexedExpected(w, h, bits) << 0;
    }
    const QImage pattern = kxtest::patternImage(w, h);
    for (int bits : {16, 24, 32}) {
        for (bool fields : {false, true}) {
            // Bitfields exist for 16 and 32 bits only.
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
                            // Pixels are stored low byte first: pure red in 5-6-5 is 0xF800 and
                            // becomes 00, F8.
                            row[2 * x] = char(v & 0xFF);
                            row[2 * x + 1] = char(v >> 8);
                            const int gmax = fields ? 63 : 31;
                            // Adding half the divisor rounds to the nearest value: a 5-bit 16
                            // gives (4080 + 15) / 31 = 132, and 31 gives 255.
                            c = qRgb((r * 255 + 15) / 31, (g * 255 + gmax / 2) / gmax,
                                     (b * 255 + 15) / 31);
                        } else {
                            const int n = bits / 8;
                            // At 32 bits the fourth byte keeps its 0, while the expected picture
                            // is RGB32 and has no alpha.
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
                    << bmpFile(s) << expected << (bits == 16 ? 8 : 0);
            }
        }
    }
}

// Qt's reader takes these sizes; our reader, which takes over beyond Qt's limit, must read the
// same bytes to the same pixels.
void TestPictureLoader::readsEveryBmpForm() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(int, qtTolerance);
    // Both readers use this one open buffer in turn with no seek between them, so our reader has
    // to find its own place after decodePicture has moved the position.
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    LOAD_OR_FAIL(viaQt, kx::decodePicture(buffer));
    QString difference = differenceBeyond(viaQt, expected, qtTolerance);
    QVERIFY2(difference.isEmpty(), qPrintable("Qt's reader: " + difference));
    // The layout read first drives both later steps, and the data is checked against it before
    // anything is decoded.
    LOAD_OR_FAIL(ours, [&] {
        const kx::BmpLayout layout = kx::readBmpLayout(buffer);
        kx::checkBmpData(buffer, layout);
        return kx::decodeBmp(buffer, layout);
    }());
    // Our reader gets no tolerance, even at 16 bits, where Qt's reader is allowed 8.
    difference = differenceBeyond(ours, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable("our reader: " + difference));
}

void TestPictureLoader::opensBmpBeyondQtsLimit() {
    // 20000 x 13500 pixels at 1 bit: above Qt's 16384 x 16384, well within the surface's limit.
    const int w = 20000, h = 13500, stride = (w + 31) / 32 * 4;
    // With no pixels in the spec, bmpFile yields only the 62 bytes of headers and palette, and the
    // rows are added by hand below. A row takes 2500 bytes, so the whole file is about 34 MB.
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
    // Growing the file fills the rows in between with zeros, which is palette index 0, black,
    // without building them in memory.
    QVERIFY(file.resize(head.size() + qint64(stride) * (h - 1)));
    // The write position is still just after the first row; without the seek the top row would
    // land second from the bottom.
    QVERIFY(file.seek(head.size() + qint64(stride) * (h - 1)));
    row.fill(0);
    // For x = 19999 this is byte 2499 and 0x80 >> 7 = 1, the last bit of the row.
    row[(w - 1) / 8] = char(0x80 >> ((w - 1) % 8));
    file.write(row);
    file.close();

    LOAD_OR_FAIL(image, kx::LoadPicture(file.fileName()));
    QCOMPARE(image.size(), QSize(w, h));
    // The black neighbours of the two white corner pixels catch a shift by one bit, and the
    // corners themselves catch a picture turned upside down.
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
    // The pair with the row above pins the limit to the exact row: here the size passes, so the
    // refusal must have another cause and another code.
    QTest::newRow("BMP at the limit, data missing")
        << bmpFile({32768, 21845, 24, 0, {}, {}, {}}) << other;
    // Width times three already overflows a 32-bit int here, so the size has to be worked out in a
    // wider type.
    QTest::newRow("BMP sides near 2^31")
        << bmpFile({0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, {}, {}}) << tooLarge;
    // What counts is the decoded size and not the stored one: as a file this is 7500 bytes by
    // 20000 rows, 150 MB, but at three bytes a pixel it is 3.6 GB. The sign of the height must not
    // hide that.
    QTest::newRow("1-bit BMP, top-down") << bmpFile({60000, -20000, 1, 0, {}, {}, {}}) << tooLarge;
    QTest::newRow("RLE8 BMP") << bmpFile({50000, 50000, 8, 1, {}, {}, {}}) << tooLarge;

    QByteArray gif("GIF89a");
    put16(gif, 65535);
    put16(gif, 65535);
    // The length is given because the text is all NUL bytes, which would otherwise end it at once.
    // The file stops after the logical screen descriptor.
    gif.append("\0\0\0", 3);
    QTest::newRow("GIF") << gif << tooLarge;

    QByteArray jpeg("\xFF\xD8", 2);
    // The frame header declares 65520 x 65520 pixels in three components. The scan header follows
    // it, but no scan data does.
    jpeg.append("\xFF\xC0\x00\x11\x08\xFF\xF0\xFF\xF0\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    jpeg.append("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    QTest::newRow("JPEG") << jpeg << tooLarge;

    QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\x0D", 12);
    // Width and height are 65536 each, at 8 bits a channel in RGB. The type and data are kept
    // apart from the length so that they can be summed on their own.
    const QByteArray ihdr("IHDR\x00\x01\x00\x00\x00\x01\x00\x00\x08\x02\x00\x00\x00", 17);
    png += ihdr;
    const std::uint32_t crc = crc32(ihdr);
    // PNG stores its numbers high byte first.
    for (int i = 3; i >= 0; --i)
        png.append(char(crc >> (8 * i)));
    QTest::newRow("PNG") << png << tooLarge;
}

void TestPictureLoader::refusesPicturesBeyondSurfaceLimit() {
    QFETCH(QByteArray, file);
    QFETCH(int, code);
    QTemporaryDir dir;
    // One name serves all the formats, as the loader decides by content.
    QFile out(dir.filePath(QStringLiteral("huge.jpg")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing writes out what is still buffered, so that the loader sees the whole file.
    out.close();
    QCOMPARE(int(failureOf([&] { kx::LoadPicture(out.fileName()); })), code);
}

void TestPictureLoader::refusesMalformedFiles_data() {
    QTest::addColumn<QString>("file");
    const QStringList names = QDir(kData + "malformed").entryList(QDir::Files, QDir::Name);
    // Without this a missing or emptied folder would add no rows, and the test would check
    // nothing.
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
        // Multiplying before dividing keeps the cut exact to the byte: a file of 1001 bytes cut at
        // 6/8 keeps 750. The 20 files give 80 such rows, and 16 of them one more below.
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
    // A cut file must be refused outright, not shown as far as it goes.
    QCOMPARE(failureOf([&] { kx::decodePicture(buffer); }), FailureCode::Other);
}

void TestPictureLoader::refusesFoldersPipesAndMissingFiles() {
    QTemporaryDir dir;
    QCOMPARE(failureOf([&] { kx::LoadPicture(dir.path()); }), FailureCode::Other);
    QCOMPARE(failureOf([&] { kx::LoadPicture(dir.filePath(QStringLiteral("missing.bmp"))); }),
             FailureCode::Other);
    // Opening a pipe for reading waits for a writer: the loader must not try.
    const QString pipe = dir.filePath(QStringLiteral("pipe.bmp"));
    // The result is checked because a pipe that was not made would be refused as a missing file
    // with the same code, and the test would pass without trying one.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCOMPARE(failureOf([&] { kx::LoadPicture(pipe); }), FailureCode::Other);
}

void TestPictureLoader::refusesUnreadableFiles() {
    // Root reads files whatever their permission bits: the check then runs again in this test
    // program as an unprivileged user, on a file made for it here.
    const QByteArray given = qgetenv("KX_UNREADABLE_FILE");
    // The variable is set only for the child process. It tells the child which file to try and
    // that it must not start another child.
    QTemporaryDir dir;
    const QString locked = given.isEmpty() ? dir.filePath(QStringLiteral("locked.bmp"))
                                           : QString::fromLocal8Bit(given);
    if (given.isEmpty()) {
        QVERIFY(QFile::copy(kData + "bmp24.bmp", locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    }
    QFile probe(locked);
    // Trying to open the file settles the matter, whatever the user's id. An ordinary user ends
    // the test here, and so does the child.
    if (!probe.open(QIODevice::ReadOnly)) {
        QCOMPARE(failureOf([&] { kx::LoadPicture(locked); }), FailureCode::Other);
        return;
    }
    probe.close();
    // Only the child gets this far with a path given; failing here also keeps it from starting a
    // child of its own.
    if (!given.isEmpty())
        QFAIL("the unprivileged user can read the locked file");
    // A temporary folder is open to its owner only. Were it left so, the child would be stopped at
    // the folder, and the file's own permission bits would go untested.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                                  QFileDevice::ReadOther));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KX_UNREADABLE_FILE"), locked);
    // QTEST_MAIN may create a GUI application, and the unprivileged user may have no display to
    // connect to.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Runs this same program with this one test. The ids are numeric, so no user account has to be
    // looked up, and root's extra groups are dropped as well.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("refusesUnreadableFiles")});
    if (!child.waitForStarted(10000))
        QSKIP("setpriv is not available to drop to an unprivileged user");
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    // A message from setpriv itself means the switch of user was refused, which is a limit of the
    // machine and not a failure of the loader.
    if (child.exitCode() != 0 && output.contains("setpriv:"))
        QSKIP(qPrintable(QStringLiteral("cannot drop to an unprivileged user: ") +
                         QString::fromLocal8Bit(output).trimmed()));
    QVERIFY2(child.exitCode() == 0, output.constData());
    // An exit code of 0 is not enough, since a skipped test gives it too; the PASS line shows that
    // the check really ran.
    QVERIFY2(output.contains("PASS   : TestPictureLoader::refusesUnreadableFiles()"),
             output.constData());
}

QTEST_MAIN(TestPictureLoader)
#include "tst_pictureloader.moc"
