// The metafile player over WMF and EMF files written by other programs, compared with how
// LibreOffice renders the same files, and its refusals.
#include <bit>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QTest>

#include "AddressSpaceLimit.h"
#include "LoaderSupport.h"
#include "formats/PictureLoader.h"
#include "formats/metafile/DrawingWork.h"
#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/Metafile.h"
#include "formats/metafile/MetafileLog.h"
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/Readers.h"
#include "formats/metafile/RecordTypes.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

struct Agreement {
    double farFraction = 0; // pixels whose channels differ by more than 64
    double meanDifference = 0;
};

Agreement agreement(const QImage& actual, const QImage& expected) {
    const QImage a = overWhite(actual), e = overWhite(expected);
    qint64 far = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            far += d > 64;
            sum += d;
        }
    const double n = double(a.width()) * a.height();
    return {double(far) / n, sum / n};
}

QByteArray wmfFile(QByteArray records, int objects, bool placeable, QRect box = {}, int inch = 0) {
    QByteArray out;
    if (placeable) {
        put32(out, 0x9AC6CDD7);
        put16(out, 0);
        put16(out, box.left());
        put16(out, box.top());
        put16(out, box.right());
        put16(out, box.bottom());
        put16(out, inch);
        put32(out, 0);
        put16(out, 0);
    }
    put16(out, 1);
    put16(out, 9);
    put16(out, 0x300);
    put32(out, (18 + records.size() + 6) / 2);
    put16(out, objects);
    put32(out, 16);
    put16(out, 0);
    records.append(QByteArray("\x03\0\0\0\0\0", 6));
    return out + records;
}

QByteArray wmfRecord(int function, const QList<int>& words) {
    QByteArray r;
    put32(r, 3 + words.size());
    put16(r, function);
    for (int w : words)
        put16(r, w);
    return r;
}

QByteArray emfHeader(QRect frame, int handles, std::uint32_t records) {
    QByteArray h;
    put32(h, 1);
    put32(h, 88);
    for (int v : {0, 0, 100, 100})
        put32(h, v);
    for (int v : {frame.left(), frame.top(), frame.right(), frame.bottom()})
        put32(h, v);
    put32(h, 0x464D4520);
    put32(h, 0x10000);
    put32(h, 88 + 20);
    put32(h, records);
    put16(h, handles);
    put16(h, 0);
    for (int i = 0; i < 3; ++i)
        put32(h, 0);
    for (int v : {1024, 768, 320, 240})
        put32(h, v);
    // The end record.
    for (int v : {14, 20, 0, 16, 20})
        put32(h, v);
    return h;
}

// An EMF of the given records. The frame (0.01 mm) defaults to 10 mm square: 32 pixels of its
// 1024 x 768 reference device of 320 x 240 mm, drawn as a picture of 39 x 39 pixels: the 38 it
// spans and its last pixel.
QByteArray emfWith(const QByteArray& records, QRect frame = QRect(0, 0, 1000, 1000),
                   int handles = 1) {
    QByteArray f = emfHeader(frame, handles, 3);
    f.insert(88, records);
    return f;
}

// EMR_STRETCHDIBITS of a 2 x 2 DIB onto device pixels (0, 0)-(32, 32): the BITMAPINFO block
// `info` and `bits`, of which the record states `cbBits` bytes and holds `held`.
QByteArray stretchDibits(const QByteArray& info, const QByteArray& bits, int cbBits,
                         int usage = 0) {
    QByteArray r;
    const int offBmi = 80, offBits = offBmi + int(info.size());
    put32(r, 81);
    put32(r, offBits + bits.size());
    for (int v : {0, 0, 31, 31, 0, 0, 0, 0, 2, 2})
        put32(r, v); // bounds, destination, source origin and size
    for (int v : {offBmi, int(info.size()), offBits, cbBits, usage, 0x00CC0020, 32, 32})
        put32(r, v);
    return r + info + bits;
}

QByteArray infoHeader(int bitCount, int height, int compression, int clrUsed) {
    QByteArray h;
    for (int v : {40, 2, height})
        put32(h, v);
    put16(h, 1);
    put16(h, bitCount);
    for (int v : {compression, 0, 2835, 2835, clrUsed, 0})
        put32(h, v);
    return h;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

FailureCode failureOfBytes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return failureOf([&] { kx::decodePicture(buffer); });
}

} // namespace

class TestMetafile : public QObject {
    Q_OBJECT

private slots:
    void rendersLikeLibreOffice_data();
    void rendersLikeLibreOffice();
    void xorGradientsStayInsideTheirShapes();
    void decodesTextInItsCharset_data();
    void decodesTextInItsCharset();
    void refusesPicturesBeyondSurfaceLimit_data();
    void refusesPicturesBeyondSurfaceLimit();
    void refusesFilesBeyondItsCaps_data();
    void refusesFilesBeyondItsCaps();
    void refusesFilesCutShort_data();
    void refusesFilesCutShort();
    void sizesAPlainWmfByWindowOrDrawing();
    void readsDibsAsTheDeviceDoes_data();
    void readsDibsAsTheDeviceDoes();
    void drawsADibWholeOrNothing_data();
    void drawsADibWholeOrNothing();
    void holdsTheFramesLastPixel();
    void placesTheFrameByTheDeviceMillimetres_data();
    void placesTheFrameByTheDeviceMillimetres();
    void blendsStretchedPixelsOnlyInHalftoneMode_data();
    void blendsStretchedPixelsOnlyInHalftoneMode();
    void linesCoverWholePixels_data();
    void linesCoverWholePixels();
    void drawsPensNarrowerThanAPixelFaintly_data();
    void drawsPensNarrowerThanAPixelFaintly();
    void showsXorLinesInTheirPensColour_data();
    void showsXorLinesInTheirPensColour();
    void smoothsBesideXorLinesButNotBesideXorFills_data();
    void smoothsBesideXorLinesButNotBesideXorFills();
    void drawsASelfCrossingPolygonInBoundedWork();
    void toleratesTheSlackWritersLeave_data();
    void toleratesTheSlackWritersLeave();
    void refusesDrawingBeyondTheWorkBound_data();
    void refusesDrawingBeyondTheWorkBound();
    void refusesTheWorkBeforeThePictureIsAllocated();
    void drawsSymbolFontText_data();
    void drawsSymbolFontText();
    void drawsWingdingsAsTheirSigns_data();
    void drawsWingdingsAsTheirSigns();
    void drawsGlyphIndicesAsTheirCharacters_data();
    void drawsGlyphIndicesAsTheirCharacters();
    void drawsControlIndicesAsNothingOrABox_data();
    void drawsControlIndicesAsNothingOrABox();
    void setsGlyphsOnWholePixels_data();
    void setsGlyphsOnWholePixels();
    void turnsTextTheOtherWayWhereTheMappingMirrors_data();
    void turnsTextTheOtherWayWhereTheMappingMirrors();
    void showsRightToLeftTextInItsOrder_data();
    void showsRightToLeftTextInItsOrder();
    void drawsTheOtherTextRecordsAsExtTextOut_data();
    void drawsTheOtherTextRecordsAsExtTextOut();
    void drawsAMarkOnItsBase_data();
    void drawsAMarkOnItsBase();
    void refusesTextBeyondItsRecord_data();
    void refusesTextBeyondItsRecord();
    void logsTheRecordsItDoesNotDraw_data();
    void logsTheRecordsItDoesNotDraw();
    void resolvesPaletteColours_data();
    void resolvesPaletteColours();
    void ignoresRecordsNamingAnObjectOutsideTheTable_data();
    void ignoresRecordsNamingAnObjectOutsideTheTable();
    void sizesAPlainWmfOfTextAlone();
    void playsALastRecordThatEndsEarly_data();
    void playsALastRecordThatEndsEarly();
    void sizesAnImpossibleFrameByTheBounds();
    void chargesObjectRecordsToTheDrawingWork_data();
    void chargesObjectRecordsToTheDrawingWork();
    void picturesAFileHoldsShareItsDrawingWork_data();
    void picturesAFileHoldsShareItsDrawingWork();
    void keepsIsotropicScalesEqual_data();
    void keepsIsotropicScalesEqual();
    void startsTheExtentsAtTheDevicesForAMappingMode_data();
    void startsTheExtentsAtTheDevicesForAMappingMode();
    void excludesManyClipRectangles_data();
    void excludesManyClipRectangles();
    void takesRectanglesBeyondAnIntAsPixels();
    void drawsTheEmfAWmfCarries_data();
    void drawsTheEmfAWmfCarries();
};

void TestMetafile::rendersLikeLibreOffice_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("maxFar");
    QTest::addColumn<double>("maxMean");
    // LibreOffice draws its own files' half-transparent rectangle from their EMF+ part, a few
    // pixels off and blended, and sets text a little higher; those areas make most of the
    // difference. A picture shifted by 4 pixels differs in more than 13% of its pixels.
    QTest::newRow("LibreOffice EMF") << "drawing.emf" << 0.10 << 16.0;
    QTest::newRow("LibreOffice WMF") << "drawing.wmf" << 0.11 << 22.0;
    QTest::newRow("Inkscape EMF") << "drawing-ink.emf" << 0.06 << 9.0;
    QTest::newRow("Inkscape WMF") << "drawing-ink.wmf" << 0.04 << 6.0;
    // XOR-masked gradients: a spill outside the shapes would colour about 1% of the page.
    QTest::newRow("LibreOffice WMF, XOR gradients") << "gradients.wmf" << 0.003 << 1.0;
    QTest::newRow("LibreOffice EMF, XOR gradients") << "gradients.emf" << 0.003 << 1.0;
}

void TestMetafile::rendersLikeLibreOffice() {
    QFETCH(QString, file);
    QFETCH(double, maxFar);
    QFETCH(double, maxMean);
    const QImage expected(kData + "expected/" + file + ".png");
    QVERIFY(!expected.isNull());
    LOAD_OR_FAIL(actual, kx::LoadPicture(kData + file));
    QCOMPARE(actual.size(), expected.size());
    const Agreement a = agreement(actual, expected);
    QVERIFY2(a.farFraction <= maxFar && a.meanDifference <= maxMean,
             qPrintable(QStringLiteral("%1 of the pixels far off, mean difference %2")
                            .arg(a.farFraction)
                            .arg(a.meanDifference)));
}

void TestMetafile::xorGradientsStayInsideTheirShapes() {
    // The ellipse's gradient is drawn as strips XORed over its bounding box, the ellipse
    // painted black between two passes: outside it the two passes must cancel to nothing.
    for (const char* file : {"gradients.wmf", "gradients.emf"}) {
        LOAD_OR_FAIL(image, kx::LoadPicture(kData + file));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(4, 4)), 0);      // bounding box corner, outside
        QCOMPARE(qAlpha(image.pixel(222, 146)), 0);  // the opposite corner
        QCOMPARE(qAlpha(image.pixel(113, 75)), 255); // the ellipse's centre
        QCOMPARE(qAlpha(image.pixel(700, 1000)), 0); // the empty page below
        const QRgb top = image.pixel(113, 10), bottom = image.pixel(113, 140);
        QVERIFY2(qBlue(top) > 180 && qRed(top) < 100, file);       // blue at the top
        QVERIFY2(qRed(bottom) > 180 && qBlue(bottom) < 100, file); // red at the bottom
    }
}

void TestMetafile::decodesTextInItsCharset_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("charset");
    QTest::addColumn<QString>("text");
    // The GB2312-charset bytes LibreOffice wrote into drawing.wmf for its Japanese text.
    QTest::newRow("GB2312") << QByteArray("\xc8\xd5\xb1\xbe\xd5Z\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8")
                            << 134 << QStringLiteral("日本語テキスト");
    QTest::newRow("Shift_JIS") << QByteArray("\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c") << 128
                               << QStringLiteral("日本語テキ");
    QTest::newRow("Cyrillic") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << 204
                              << QStringLiteral("Привет");
    QTest::newRow("Western") << QByteArray("caf\xe9 \x80") << 0 << QStringLiteral("café €");
    QTest::newRow("cut double byte")
        << QByteArray("\x93\xfa\x96") << 128 << QStringLiteral("日\uFFFD");
}

void TestMetafile::decodesTextInItsCharset() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, charset);
    QFETCH(QString, text);
    QCOMPARE(kx::metafile::decodeText(bytes, charset), text);
}

void TestMetafile::refusesPicturesBeyondSurfaceLimit_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("code");
    const int tooLarge = int(FailureCode::PictureTooLarge);
    // 32000 units at 1 per inch: 3,072,000 pixels a side.
    QTest::newRow("placeable WMF")
        << wmfFile({}, 1, true, QRect(0, 0, 32000, 32000), 1) << tooLarge;
    // 20 m by 20 m in 0.01 mm: about 75600 pixels a side.
    QTest::newRow("EMF frame") << emfHeader(QRect(0, 0, 2000000, 2000000), 1, 2) << tooLarge;
    QTest::newRow("EMF frame of one picture row")
        << emfHeader(QRect(0, 0, 2000000, 26), 1, 2) << int(FailureCode(-1));
}

void TestMetafile::refusesPicturesBeyondSurfaceLimit() {
    QFETCH(QByteArray, file);
    QFETCH(int, code);
    QCOMPARE(int(failureOfBytes(file)), code);
}

void TestMetafile::refusesFilesBeyondItsCaps_data() {
    QTest::addColumn<QByteArray>("file");
    const QRect box(0, 0, 100, 100);
    QTest::newRow("WMF object table")
        << wmfFile({}, int(kx::metafile::kMaxObjects) + 1, true, box, 96);
    QTest::newRow("EMF object table")
        << emfHeader(QRect(0, 0, 1000, 1000), int(kx::metafile::kMaxObjects) + 1, 2);
    QTest::newRow("EMF record count")
        << emfHeader(QRect(0, 0, 1000, 1000), 1, kx::metafile::kMaxRecords + 1);
    QByteArray many;
    const QByteArray one = wmfRecord(0x0102, {1}); // SETBKMODE
    many.reserve(one.size() * qsizetype(kx::metafile::kMaxRecords));
    for (std::size_t i = 0; i < kx::metafile::kMaxRecords; ++i)
        many += one;
    QTest::newRow("WMF record count") << wmfFile(many, 1, true, box, 96);
    QTest::newRow("WMF object table overflow") << wmfFile(
        wmfRecord(0x02FA, {0, 1, 0, 0, 0}) + wmfRecord(0x02FA, {0, 1, 0, 0, 0}), 1, true, box, 96);
}

void TestMetafile::refusesFilesBeyondItsCaps() {
    QFETCH(QByteArray, file);
    QCOMPARE(failureOfBytes(file), FailureCode::Other);
}

void TestMetafile::refusesFilesCutShort_data() {
    QTest::addColumn<QByteArray>("bytes");
    for (const char* f : {"drawing.wmf", "drawing.emf", "drawing-ink.wmf", "drawing-ink.emf",
                          "gradients.wmf", "gradients.emf"}) {
        const QByteArray all = readAll(kData + f);
        QVERIFY(!all.isEmpty());
        for (int part : {1, 3, 5, 7})
            QTest::addRow("%s cut at %d/8", f, part) << all.left(all.size() * part / 8);
        // The end record whole: 20 bytes in EMF, 6 in WMF.
        const int end = QByteArray(f).endsWith(".emf") ? 20 : 6;
        QTest::addRow("%s without its end record", f) << all.left(all.size() - end);
    }
}

void TestMetafile::refusesFilesCutShort() {
    QFETCH(QByteArray, bytes);
    QCOMPARE(failureOfBytes(bytes), FailureCode::Other);
}

void TestMetafile::sizesAPlainWmfByWindowOrDrawing() {
    // No placeable header: the window the records set is the picture, a logical unit a pixel.
    const QByteArray records = wmfRecord(0x020B, {-20, -10}) + wmfRecord(0x020C, {60, 120}) +
                               wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {0}) +
                               wmfRecord(0x041B, {20, 50, -20, -10}); // bottom, right, top, left
    LOAD_OR_FAIL(image, [&] {
        QByteArray file = wmfFile(records, 2, false);
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        return kx::decodePicture(buffer);
    }());
    QCOMPARE(image.size(), QSize(120, 60));
    // The red rectangle covers logical (-10,-20)-(50,20): pixels (0,0)-(60,40).
    QCOMPARE(QColor(image.pixel(30, 20)), QColor(Qt::red));
    QCOMPARE(qAlpha(image.pixel(90, 50)), 0);

    // Without a window either, the bounds of what is drawn are the picture.
    const QByteArray drawn = wmfRecord(0x02FC, {0, 0xFF00, 0, 0}) + wmfRecord(0x012D, {0}) +
                             wmfRecord(0x041B, {60, 70, 20, 10}) +
                             wmfRecord(0x041B, {45, 40, 35, 30});
    LOAD_OR_FAIL(bounded, [&] {
        QByteArray file = wmfFile(drawn, 1, false);
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        return kx::decodePicture(buffer);
    }());
    QCOMPARE(bounded.size(), QSize(60, 40));
    QCOMPARE(QColor(bounded.pixel(1, 1)), QColor(Qt::green));
    QCOMPARE(QColor(bounded.pixel(58, 38)), QColor(Qt::green));
}

void TestMetafile::readsDibsAsTheDeviceDoes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QColor>("top");    // the picture's top-left quarter
    QTest::addColumn<QColor>("bottom"); // its bottom-right quarter
    const QColor red(Qt::red), blue(Qt::blue);
    // Two colours of the 256 an 8-bit DIB may have: its BITMAPINFO block holds only these.
    const QByteArray twoColours = bytes({0, 0, 255, 0, 255, 0, 0, 0});
    const QByteArray indices = bytes({1, 1, 0, 0, 0, 0, 0, 0}); // bottom row first
    QTest::newRow("colour table shorter than the bit count allows")
        << emfWith(stretchDibits(infoHeader(8, 2, 0, 0) + twoColours, indices, 8)) << red << blue;
    QTest::newRow("top-down rows") << emfWith(stretchDibits(infoHeader(8, -2, 0, 2) + twoColours,
                                                            bytes({0, 0, 0, 0, 1, 1, 0, 0}), 8))
                                   << red << blue;
    // 24 bits: rows of 6 bytes padded to 8; the record states 12, two short of the last row.
    const QByteArray rows = bytes({0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0});
    QTest::newRow("bits a little short of their last row")
        << emfWith(stretchDibits(infoHeader(24, 2, 0, 0), rows, 12)) << blue << blue;
    // 5-6-5 bit fields: full red is 0xF800, full blue 0x001F.
    QTest::newRow("BI_BITFIELDS 5-6-5")
        << emfWith(stretchDibits(infoHeader(16, 2, 3, 0) +
                                     bytes({0, 0xF8, 0, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0}),
                                 bytes({0x1F, 0, 0x1F, 0, 0, 0xF8, 0, 0xF8}), 8))
        << red << blue;
    // DIB_PAL_COLORS: the table names entries 1 and 0 of the selected palette (red, blue).
    const QByteArray palette = [] {
        QByteArray r;
        for (int v : {49, 24, 1, 0x300 | 2 << 16, 0x0000FF, 0xFF0000, 48, 12, 1})
            put32(r, v); // EMR_CREATEPALETTE of slot 1, EMR_SELECTPALETTE
        return r;
    }();
    QTest::newRow("palette indices for colours")
        << emfWith(palette +
                       stretchDibits(infoHeader(8, 2, 0, 2) + bytes({1, 0, 0, 0}), indices, 8, 1),
                   QRect(0, 0, 1000, 1000), 2)
        << blue << red;
    // 32 bits, whose fourth byte the device ignores when it stretches them: here nought, which
    // read as alpha would leave the page blank.
    const QByteArray pixels32 = bytes({255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0});
    QTest::newRow("32 bits, fourth bytes nought")
        << emfWith(stretchDibits(infoHeader(32, 2, 0, 0), pixels32, 16)) << red << blue;
    const QByteArray masks = bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});
    QTest::newRow("32 bits BI_BITFIELDS, fourth bytes nought")
        << emfWith(stretchDibits(infoHeader(32, 2, 3, 0) + masks, pixels32, 16)) << red << blue;
    QByteArray v5 = infoHeader(32, 2, 3, 0);
    v5[0] = char(124);
    v5 += masks + bytes({0, 0, 0, 255}) + QByteArray(124 - 56, '\0'); // an alpha mask
    QTest::newRow("32 bits BITMAPV5HEADER with an alpha mask, alpha nought")
        << emfWith(stretchDibits(v5, pixels32, 16)) << red << blue;
    // A header of a size no version has: its 40 bytes read, the rest skipped.
    for (int size : {48, 132}) {
        QByteArray header = infoHeader(8, 2, 0, 2);
        header[0] = char(size);
        header += QByteArray(size - 40, '\x55');
        QTest::newRow(qPrintable(QStringLiteral("header of %1 bytes").arg(size)))
            << emfWith(stretchDibits(header + twoColours, indices, 8)) << red << blue;
    }
}

void TestMetafile::readsDibsAsTheDeviceDoes() {
    QFETCH(QByteArray, file);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    LOAD_OR_FAIL(image, [&] {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        return kx::decodePicture(buffer);
    }());
    QCOMPARE(image.size(), QSize(39, 39));
    // Within 8 of each channel: 5-bit channels may be widened by a shift or scaled exactly.
    auto near = [](QRgb p, QColor c) {
        return std::abs(qRed(p) - c.red()) <= 8 && std::abs(qGreen(p) - c.green()) <= 8 &&
               std::abs(qBlue(p) - c.blue()) <= 8;
    };
    QVERIFY2(near(image.pixel(8, 8), top), qPrintable(QColor(image.pixel(8, 8)).name()));
    QVERIFY2(near(image.pixel(29, 29), bottom), qPrintable(QColor(image.pixel(29, 29)).name()));
}

// Where the device draws nothing: an embedded picture whose file does not hold together past
// its image data, and an index beyond a short colour table. What is drawn is opaque.
void TestMetafile::drawsADibWholeOrNothing_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("topDrawn");
    QTest::addColumn<bool>("bottomDrawn");
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(255, 0, 0));
    picture.setPixel(0, 1, qRgb(0, 0, 255));
    picture.setPixel(1, 1, qRgb(0, 0, 255));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "PNG");
    auto embedding = [](const QByteArray& bits) {
        QByteArray padded = bits;
        padded.append(QByteArray((4 - bits.size() % 4) % 4, '\0'));
        return emfWith(stretchDibits(infoHeader(0, 2, 5, 0), padded, int(bits.size())));
    };
    QTest::newRow("BI_PNG") << embedding(png) << true << true;
    QByteArray broken = png;
    broken.replace(broken.indexOf("IEND") - 4, 8, QByteArray("\0\0\0\0\0IEN", 8));
    QTest::newRow("BI_PNG, its last chunk broken") << embedding(broken) << false << false;
    const QByteArray twoColours = bytes({0, 0, 255, 0, 255, 0, 0, 0});
    QTest::newRow("index beyond a short colour table")
        << emfWith(stretchDibits(infoHeader(8, 2, 0, 0) + twoColours,
                                 bytes({1, 1, 0, 0, 7, 7, 0, 0}), 8))
        << false << true;
}

void TestMetafile::drawsADibWholeOrNothing() {
    QFETCH(QByteArray, file);
    QFETCH(bool, topDrawn);
    QFETCH(bool, bottomDrawn);
    LOAD_OR_FAIL(image, [&] {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        return kx::decodePicture(buffer);
    }());
    QCOMPARE(image.size(), QSize(39, 39));
    QCOMPARE(qAlpha(image.pixel(8, 8)), topDrawn ? 255 : 0);
    QCOMPARE(qAlpha(image.pixel(29, 29)), bottomDrawn ? 255 : 0);
    if (bottomDrawn)
        QCOMPARE(QColor(image.pixel(29, 29)), QColor(Qt::blue));
}

void TestMetafile::blendsStretchedPixelsOnlyInHalftoneMode_data() {
    QTest::addColumn<int>("mode"); // 0: none set, the device's default
    QTest::addColumn<bool>("blended");
    QTest::newRow("default (black on white)") << 0 << false;
    QTest::newRow("colour on colour") << 3 << false;
    QTest::newRow("halftone") << 4 << true;
}

void TestMetafile::blendsStretchedPixelsOnlyInHalftoneMode() {
    QFETCH(int, mode);
    QFETCH(bool, blended);
    // Two red and two blue pixels stretched over the whole picture.
    QByteArray records;
    if (mode != 0)
        for (int v : {21, 12, mode}) // EMR_SETSTRETCHBLTMODE
            put32(records, v);
    records += stretchDibits(infoHeader(8, 2, 0, 0) + bytes({0, 0, 255, 0, 255, 0, 0, 0}),
                             bytes({1, 1, 0, 0, 0, 0, 0, 0}), 8);
    QByteArray file = emfWith(records);
    LOAD_OR_FAIL(image, [&] {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        return kx::decodePicture(buffer);
    }());
    // The pixels the frame spans; its last one lies beyond the stretched bits.
    int between = 0;
    for (int y = 0; y < image.height() - 1; ++y)
        for (int x = 0; x < image.width() - 1; ++x) {
            const QColor c(image.pixel(x, y));
            between += c != QColor(Qt::red) && c != QColor(Qt::blue);
        }
    QCOMPARE(between > 0, blended);
}

namespace {

// A placeable WMF of one red polygon without outline, of `n` random points on a 2000 x `height`
// picture.
QByteArray randomPolygonWmf(int n, int height) {
    QByteArray records = wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {0}) +
                         wmfRecord(0x02FA, {5, 0, 0, 0, 0}) + wmfRecord(0x012D, {1}); // PS_NULL
    QList<int> words{n};
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2 * n; ++i) {
        seed = seed * 1103515245u + 12345u;
        words.append(int((seed >> 8) % std::uint32_t(i % 2 ? height : 2000)));
    }
    records += wmfRecord(0x0324, words);
    return wmfFile(records, 2, true, QRect(QPoint(0, 0), QPoint(2000, height)), 96);
}

// The same red polygon of `n` points zig-zagging from the top to the bottom of a `width` x 1000
// picture and back as it goes right: every edge crosses every scan line, and every other one.
QByteArray zigzagPolygonWmf(int n, int width) {
    QByteArray records = wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {0}) +
                         wmfRecord(0x02FA, {5, 0, 0, 0, 0}) + wmfRecord(0x012D, {1}); // PS_NULL
    QList<int> words{n};
    for (int i = 0; i < n; ++i)
        words << int(std::int64_t(i) * width / n) << (i % 2 ? 999 : 0);
    records += wmfRecord(0x0324, words);
    return wmfFile(records, 2, true, QRect(QPoint(0, 0), QPoint(width, 1000)), 96);
}

QImage decodeBytes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return kx::decodePicture(buffer);
}

} // namespace

void TestMetafile::linesCoverWholePixels_data() {
    QTest::addColumn<int>("width"); // the pen's, in pixels
    QTest::addColumn<int>("top");   // the first row the line covers
    QTest::addColumn<int>("rows");
    // A line along y = 10: a pen of an odd width is centred on row 10, an even one on the edge
    // between rows 9 and 10.
    QTest::newRow("one pixel") << 0 << 10 << 1;
    QTest::newRow("two pixels") << 2 << 9 << 2;
    QTest::newRow("three pixels") << 3 << 9 << 3;
}

void TestMetafile::linesCoverWholePixels() {
    QFETCH(int, width);
    QFETCH(int, top);
    QFETCH(int, rows);
    // A black pen; MoveTo (5, 10), LineTo (35, 10) on a 40 x 40 picture of one unit a pixel.
    const QByteArray records = wmfRecord(0x02FA, {0, width, 0, 0, 0}) + wmfRecord(0x012D, {0}) +
                               wmfRecord(0x0214, {10, 5}) + wmfRecord(0x0213, {10, 35});
    LOAD_OR_FAIL(image,
                 decodeBytes(wmfFile(records, 1, true, QRect(QPoint(0, 0), QPoint(40, 40)), 96)));
    QCOMPARE(image.size(), QSize(40, 40));
    const QImage flat = overWhite(image);
    for (int y = top - 2; y < top + rows + 2; ++y) {
        const bool covered = y >= top && y < top + rows;
        QCOMPARE(QColor(flat.pixel(20, y)), covered ? QColor(Qt::black) : QColor(Qt::white));
    }
}

void TestMetafile::drawsPensNarrowerThanAPixelFaintly_data() {
    QTest::addColumn<int>("width"); // the pen's, in tenths of a pixel
    QTest::addColumn<int>("grey");  // the line's pixels over white
    // As LibreOffice draws them: a pen covers its share of the pixels it crosses, down to a
    // pixel; a pen of no width is the device's one pixel.
    QTest::newRow("no width") << 0 << 0;
    QTest::newRow("a tenth of a pixel") << 1 << 230;
    QTest::newRow("half a pixel") << 5 << 128;
    QTest::newRow("a pixel") << 10 << 0;
}

void TestMetafile::drawsPensNarrowerThanAPixelFaintly() {
    QFETCH(int, width);
    QFETCH(int, grey);
    // A black pen; MoveTo (50, 100), LineTo (350, 100) on a picture of 40 x 40 pixels at ten
    // units a pixel.
    const QByteArray records = wmfRecord(0x02FA, {0, width, 0, 0, 0}) + wmfRecord(0x012D, {0}) +
                               wmfRecord(0x0214, {100, 50}) + wmfRecord(0x0213, {100, 350});
    LOAD_OR_FAIL(
        image, decodeBytes(wmfFile(records, 1, true, QRect(QPoint(0, 0), QPoint(400, 400)), 960)));
    QCOMPARE(image.size(), QSize(40, 40));
    const QImage flat = overWhite(image);
    for (int x : {10, 20, 30}) {
        const QRgb line = flat.pixel(x, 10);
        QVERIFY2(std::abs(qRed(line) - grey) <= 3 && qRed(line) == qBlue(line),
                 qPrintable(QColor(line).name()));
        QCOMPARE(QColor(flat.pixel(x, 12)), QColor(Qt::white));
    }
}

void TestMetafile::showsXorLinesInTheirPensColour_data() {
    QTest::addColumn<QByteArray>("drawing"); // in XOR, over a white rectangle
    QTest::addColumn<QColor>("shown");
    // As LibreOffice shows them: a line in its pen's colour, a fill XORed with what lies beneath.
    QTest::newRow("red line") << (wmfRecord(0x02FA, {0, 0, 0, 0x00FF, 0}) + wmfRecord(0x012D, {1}) +
                                  wmfRecord(0x0214, {10, 5}) + wmfRecord(0x0213, {10, 35}))
                              << QColor(Qt::red);
    QTest::newRow("red fill") << (wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {1}) +
                                  wmfRecord(0x041B, {15, 36, 5, 4}))
                              << QColor(Qt::cyan);
}

void TestMetafile::showsXorLinesInTheirPensColour() {
    QFETCH(QByteArray, drawing);
    QFETCH(QColor, shown);
    // No pen, the default white brush over the whole 40 x 40 picture, then XOR (META_SETROP2).
    const QByteArray records = wmfRecord(0x02FA, {5, 0, 0, 0, 0}) + wmfRecord(0x012D, {0}) +
                               wmfRecord(0x041B, {41, 41, 0, 0}) + wmfRecord(0x0104, {7}) + drawing;
    LOAD_OR_FAIL(image,
                 decodeBytes(wmfFile(records, 2, true, QRect(QPoint(0, 0), QPoint(40, 40)), 96)));
    const QImage flat = overWhite(image);
    QCOMPARE(QColor(flat.pixel(20, 10)), shown);
    QCOMPARE(QColor(flat.pixel(20, 20)), QColor(Qt::white));
}

void TestMetafile::smoothsBesideXorLinesButNotBesideXorFills_data() {
    QTest::addColumn<QByteArray>("inXor"); // drawn in XOR before the ellipse
    QTest::addColumn<bool>("smoothed");
    // XOR lines are drawn as copies, so the picture does not depend on what lies beneath and
    // the rest is smoothed; an XOR fill must hit the same pixels each time.
    QTest::newRow("a line") << (wmfRecord(0x0214, {2, 2}) + wmfRecord(0x0213, {2, 38})) << true;
    QTest::newRow("a fill") << wmfRecord(0x041B, {4, 38, 1, 2}) << false;
}

void TestMetafile::smoothsBesideXorLinesButNotBesideXorFills() {
    QFETCH(QByteArray, inXor);
    QFETCH(bool, smoothed);
    // A red brush, the default black pen; in XOR `inXor`, then in copy a red ellipse on a
    // 40 x 40 picture.
    const QByteArray records = wmfRecord(0x02FC, {0, 0x00FF, 0, 0}) + wmfRecord(0x012D, {0}) +
                               wmfRecord(0x0104, {7}) + inXor + wmfRecord(0x0104, {13}) +
                               wmfRecord(0x0418, {35, 35, 8, 5});
    LOAD_OR_FAIL(image,
                 decodeBytes(wmfFile(records, 1, true, QRect(QPoint(0, 0), QPoint(40, 40)), 96)));
    const QImage flat = overWhite(image);
    int blended = 0;
    for (int y = 6; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const QColor c = flat.pixelColor(x, y);
            blended += c != Qt::white && c != Qt::black && c != Qt::red;
        }
    QCOMPARE(blended > 0, smoothed);
}

void TestMetafile::drawsASelfCrossingPolygonInBoundedWork() {
    // 4000 random points cross each scan line some 1300 times: smoothing such a fill would take
    // minutes, so it is drawn unsmoothed, with alternate fill as the file says by default.
    LOAD_OR_FAIL(image, decodeBytes(randomPolygonWmf(4000, 2000)));
    QCOMPARE(image.size(), QSize(2000, 2000));
    qint64 red = 0, other = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) {
            const QRgb p = image.pixel(x, y);
            (qRed(p) == 255 && qGreen(p) == 0 && qAlpha(p) == 255 ? red : other) += 1;
        }
    QVERIFY2(red > other / 3 && other > red / 3,
             qPrintable(QStringLiteral("%1 red of %2").arg(red).arg(red + other)));
}

void TestMetafile::refusesDrawingBeyondTheWorkBound_data() {
    QTest::addColumn<QByteArray>("file");
    // Some 53 million edge crossings in one fill.
    QTest::newRow("20000 random points over 8000 scan lines") << randomPolygonWmf(20000, 8000);
    // 30 million crossings, within the bound counted one by one, but 30000 edges on each scan
    // line of 1000 pixels: the rasterizer took 40 s over them.
    QTest::newRow("30000 self-crossing edges over 1000 x 1000") << zigzagPolygonWmf(30000, 1000);
    QTest::newRow("10000 self-crossing edges over 1000 x 1000") << zigzagPolygonWmf(10000, 1000);
}

void TestMetafile::refusesDrawingBeyondTheWorkBound() {
    QFETCH(QByteArray, file);
    try {
        decodeBytes(file);
        QFAIL("drawn");
    } catch (const Failure& failure) {
        QCOMPARE(failure.code(), FailureCode::Other);
        QVERIFY2(failure.message().contains(QStringLiteral("work")), qPrintable(failure.message()));
    }
}

void TestMetafile::refusesTheWorkBeforeThePictureIsAllocated() {
    if (kxtest::kSanitized)
        QSKIP("the sanitizers' allocator does not return a failed allocation");
    // The same file under an address space with no room for its 2000 x 8000 picture (64 MB):
    // the work is counted before the picture is made, so the refusal is the format's.
    const QByteArray file = randomPolygonWmf(20000, 8000);
    const kxtest::AddressSpaceLimit limit(std::size_t(32) << 20);
    QVERIFY(limit.active());
    try {
        decodeBytes(file);
        QFAIL("drawn");
    } catch (const Failure& failure) {
        QCOMPARE(failure.code(), FailureCode::Other);
        QVERIFY2(failure.message().contains(QStringLiteral("work")), qPrintable(failure.message()));
    }
}

namespace {

void set32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::uint32_t get32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// The first EMR_COMMENT's size made 2 smaller, no longer a multiple of 4; its last bytes are
// then padding a reader skips.
QByteArray unalignedComment(QByteArray emf) {
    for (qsizetype pos = 0; pos + 8 <= emf.size(); pos += get32(emf, pos + 4))
        if (get32(emf, pos) == 70) {
            set32(emf, pos + 4, get32(emf, pos + 4) - 2);
            return emf;
        }
    return {};
}

} // namespace

void TestMetafile::toleratesTheSlackWritersLeave_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    for (const char* f : {"drawing.emf", "drawing.wmf", "drawing-ink.emf", "drawing-ink.wmf"}) {
        const QByteArray all = readAll(kData + f);
        QVERIFY(!all.isEmpty());
        const bool emf = QByteArray(f).endsWith(".emf");
        QTest::addRow("%s, padding after the end record", f) << f << all + QByteArray(100, '\0');
        // EMF: 14 of the end record's 20 bytes; WMF: 4 of its 6.
        QTest::addRow("%s, end record cut short", f) << f << all.left(all.size() - (emf ? 6 : 2));
        if (!emf)
            continue;
        QByteArray longer = all, shorter = all;
        set32(longer, 48, std::uint32_t(all.size() + 4096));
        set32(shorter, 48, std::uint32_t(all.size() / 2));
        QTest::addRow("%s, header counts more bytes than the file has", f) << f << longer;
        QTest::addRow("%s, header counts fewer bytes than the file has", f) << f << shorter;
    }
    const QByteArray lo = unalignedComment(readAll(kData + "drawing.emf"));
    QVERIFY(!lo.isEmpty());
    QTest::newRow("drawing.emf, record size not a multiple of 4") << "drawing.emf" << lo;
}

void TestMetafile::toleratesTheSlackWritersLeave() {
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    LOAD_OR_FAIL(expected, kx::LoadPicture(kData + file));
    LOAD_OR_FAIL(actual, decodeBytes(bytes));
    QCOMPARE(actual, expected);
}

namespace {

using namespace kx::metafile;

QByteArray emfRecord(std::uint32_t type, std::initializer_list<std::int64_t> values) {
    QByteArray r;
    put32(r, type);
    put32(r, 8 + 4 * std::int64_t(values.size()));
    for (std::int64_t v : values)
        put32(r, v);
    return r;
}

std::int64_t floatBits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// EMR_EXTCREATEFONTINDIRECTW of object 1, selected: `face` at the given (logical) height and
// average character width (0: the face's own).
QByteArray selectedFont(const QString& face, int height, int width, int escapement,
                        int charset = 0) {
    QByteArray r;
    put32(r, EMR_EXTCREATEFONTINDIRECTW);
    put32(r, 8 + 4 + 92);
    put32(r, 1);
    for (int v : {height, width, escapement, escapement, 400})
        put32(r, v);
    r.append(QByteArray(3, '\0')); // italic, underline, strike-out
    r.append(char(charset));
    r.append(QByteArray(4, '\0'));
    QByteArray name(64, '\0');
    for (qsizetype i = 0; i < face.size() && i < 31; ++i)
        name[2 * i] = char(face[i].unicode() & 0xFF);
    return r + name + emfRecord(EMR_SELECTOBJECT, {1});
}

// EMR_EXTTEXTOUTW of the 16-bit `units` at `at`, with `dx` (pairs where ETO_PDY) if any.
QByteArray textRecord(QPoint at, const QList<quint16>& units, int options, QRect rect,
                      const QList<int>& dx) {
    const int offString = 76, offDx = offString + int((units.size() * 2 + 3) / 4 * 4);
    QByteArray r;
    put32(r, EMR_EXTTEXTOUTW);
    put32(r, offDx + 4 * dx.size());
    for (int v : {0, 0, -1, -1, 1})
        put32(r, v); // bounds, graphics mode
    put32(r, floatBits(1));
    put32(r, floatBits(1));
    for (int v : {at.x(), at.y(), int(units.size()), offString, options, rect.left(), rect.top(),
                  rect.right() + 1, rect.bottom() + 1, dx.isEmpty() ? 0 : offDx})
        put32(r, v);
    for (quint16 u : units)
        put16(r, u);
    r.append(QByteArray(offDx - int(r.size()), '\0'));
    for (int d : dx)
        put32(r, d);
    return r;
}

// A picture of 302 x 113 pixels: 80 x 30 mm of a reference device of 3.2 pixels a millimetre.
QByteArray textEmf(const QByteArray& records) {
    return emfWith(records, QRect(0, 0, 8000, 3000), 2);
}

// The face the tests name.
const QString kFace = QStringLiteral("DejaVu Sans");

QList<quint16> unitsOf(const QString& text) {
    return QList<quint16>(text.utf16(), text.utf16() + text.size());
}

int inkPixels(const QImage& image) {
    const QImage flat = overWhite(image);
    int ink = 0;
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x)
            ink += qGray(flat.pixel(x, y)) < 128;
    return ink;
}

} // namespace

void TestMetafile::drawsGlyphIndicesAsTheirCharacters_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("options");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QList<int>>("dx");
    QTest::addColumn<int>("fontWidth");
    QTest::addColumn<int>("escapement");
    QTest::addColumn<bool>("twice");
    const QByteArray none;
    const QByteArray blueBackground =
        emfRecord(EMR_SETBKMODE, {2}) + emfRecord(EMR_SETBKCOLOR, {0xFF8000});
    const QList<int> spaced{20, 18, 17, 12, 14, 9, 18};
    QTest::newRow("advances") << none << "Kestrix" << QPoint(10, 20) << 0 << QRect() << spaced << 0
                              << 0 << false;
    QTest::newRow("font's own advances, over a background")
        << blueBackground << "Kestrix" << QPoint(10, 20) << 0 << QRect() << QList<int>() << 0 << 0
        << false;
    QTest::newRow("centred on the baseline")
        << emfRecord(EMR_SETTEXTALIGN, {6 | 24}) << "Kestrix" << QPoint(128, 60) << 0 << QRect()
        << spaced << 0 << 0 << false;
    QTest::newRow("right-aligned, turned by its escapement")
        << emfRecord(EMR_SETTEXTALIGN, {2}) << "Kes" << QPoint(40, 20) << 0 << QRect()
        << QList<int>{20, 18, 17} << 0 << 900 << false;
    QTest::newRow("opaque and clipped rectangle")
        << emfRecord(EMR_SETBKCOLOR, {0x00FF00}) << "Kestrix" << QPoint(10, 20)
        << (kEtoOpaque | kEtoClipped) << QRect(5, 30, 70, 40) << spaced << 0 << 0 << false;
    QTest::newRow("vertical advances")
        << none << "Kestrix" << QPoint(10, 40) << kEtoPdy << QRect()
        << QList<int>{20, 4, 18, 4, 17, 4, 12, 4, 14, 4, 9, 4, 18, 4} << 0 << 0 << false;
    QTest::newRow("under a turned world transform")
        << emfRecord(EMR_SETWORLDTRANSFORM, {floatBits(0.94f), floatBits(0.34f), floatBits(-0.34f),
                                             floatBits(0.94f), floatBits(40), floatBits(0)})
        << "Kestrix" << QPoint(10, 10) << 0 << QRect() << spaced << 0 << 0 << false;
    QTest::newRow("narrowed by the font's width")
        << none << "Kestrix" << QPoint(10, 20) << 0 << QRect() << spaced << 8 << 0 << false;
    QTest::newRow("from the current position, without advances")
        << emfRecord(EMR_SETTEXTALIGN, {1}) + emfRecord(EMR_MOVETOEX, {10, 20}) +
               emfRecord(EMR_SETBKMODE, {1})
        << "Kes" << QPoint() << 0 << QRect() << QList<int>() << 0 << 0 << true;
}

void TestMetafile::drawsGlyphIndicesAsTheirCharacters() {
    // The same run written as characters and as glyph indices of the same codes: both must
    // come out the same, pixel for pixel, whatever glyphs of those indices the font holds.
    QFETCH(QByteArray, state);
    QFETCH(QString, text);
    QFETCH(QPoint, at);
    QFETCH(int, options);
    QFETCH(QRect, rect);
    QFETCH(QList<int>, dx);
    QFETCH(int, fontWidth);
    QFETCH(int, escapement);
    QFETCH(bool, twice);
    auto picture = [&](const QList<quint16>& units, int flags) {
        QByteArray records = state + selectedFont(kFace, -30, fontWidth, escapement);
        for (int i = 0; i < (twice ? 2 : 1); ++i)
            records += textRecord(at, units, options | flags, rect, dx);
        return decodeBytes(textEmf(records));
    };
    LOAD_OR_FAIL(characters, picture(unitsOf(text), 0));
    LOAD_OR_FAIL(indices, picture(unitsOf(text), kEtoGlyphIndex));
    QVERIFY2(inkPixels(characters) > 100, "the characters draw text");
    const QString difference = differenceBeyond(indices, characters, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::drawsControlIndicesAsNothingOrABox_data() {
    QTest::addColumn<QList<quint16>>("indices");
    QTest::addColumn<QList<int>>("dx");
    // The characters that draw the same.
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QList<int>>("charactersDx");
    const QList<int> dx{20, 18, 17};
    QTest::newRow("a C0 control: nothing, in its advance")
        << QList<quint16>{'K', 0x0F, 'x'} << dx << QStringLiteral("K x") << dx;
    QTest::newRow("a C0 control, the font's own advances: no room")
        << QList<quint16>{'K', 0x0F, 'x'} << QList<int>() << QStringLiteral("Kx") << QList<int>();
    QTest::newRow("a C1 control: the box of a code without a glyph")
        << QList<quint16>{'K', 0x9F, 'x'} << dx << QStringLiteral("K\u0378x") << dx;
}

void TestMetafile::drawsControlIndicesAsNothingOrABox() {
    QFETCH(QList<quint16>, indices);
    QFETCH(QList<int>, dx);
    QFETCH(QString, characters);
    QFETCH(QList<int>, charactersDx);
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1}) + selectedFont(kFace, -30, 0, 0);
    LOAD_OR_FAIL(expected,
                 decodeBytes(textEmf(state + textRecord(QPoint(10, 20), unitsOf(characters), 0,
                                                        QRect(), charactersDx))));
    LOAD_OR_FAIL(actual, decodeBytes(textEmf(state + textRecord(QPoint(10, 20), indices,
                                                                kEtoGlyphIndex, QRect(), dx))));
    QVERIFY(inkPixels(expected) > 50);
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::setsGlyphsOnWholePixels_data() {
    // Two pictures and the parts of each that must be alike, pixel for pixel. A logical unit
    // is 1.18 pixels here, so the runs fall between pixels.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QRect>("firstPart");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QRect>("secondPart");
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1}) + selectedFont(kFace, -30, 0, 0);
    const QByteArray twice =
        textRecord(QPoint(10, 20), unitsOf(QStringLiteral("II")), 0, QRect(), {20, 20});
    // The second I starts round(23.6) = 24 pixels after the first.
    const QRect firstI(4, 0, 20, 113), secondI(28, 0, 20, 113), all(0, 0, 302, 113);
    QTest::newRow("the same letter twice in a run")
        << state + twice << firstI << state + twice << secondI;
    const QByteArray twiceAsIndices = textRecord(QPoint(10, 20), unitsOf(QStringLiteral("II")),
                                                 kEtoGlyphIndex, QRect(), {20, 20});
    QTest::newRow("the same glyph index twice in a run")
        << state + twiceAsIndices << firstI << state + twiceAsIndices << secondI;
    const QByteArray run =
        textRecord(QPoint(10, 20), unitsOf(QStringLiteral("Kes")), 0, QRect(), {20, 18, 17});
    const QByteArray aTenthOn = emfRecord(
        EMR_SETWORLDTRANSFORM, {floatBits(1), 0, 0, floatBits(1), floatBits(0.1f), floatBits(0)});
    QTest::newRow("a run a tenth of a unit on, from the same pixel")
        << state + run << all << state + aTenthOn + run << all;
}

void TestMetafile::setsGlyphsOnWholePixels() {
    // Glyphs are set on the pixel grid, as LibreOffice sets them: the run's start on the
    // nearest pixel and each glyph whole pixels from it, so that alike letters look alike.
    QFETCH(QByteArray, first);
    QFETCH(QRect, firstPart);
    QFETCH(QByteArray, second);
    QFETCH(QRect, secondPart);
    LOAD_OR_FAIL(one, decodeBytes(textEmf(first)));
    LOAD_OR_FAIL(other, decodeBytes(textEmf(second)));
    const QImage part = one.copy(firstPart);
    QVERIFY(inkPixels(part) > 20);
    const QString difference = differenceBeyond(other.copy(secondPart), part, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::turnsTextTheOtherWayWhereTheMappingMirrors_data() {
    QTest::addColumn<int>("escapement");
    QTest::addColumn<int>("shownAs"); // the escapement that draws the same with y downwards
    QTest::addColumn<int>("deviceY"); // the reference point's
    // A y axis label written as a quarter turn clockwise reads upwards, as charts mean it.
    QTest::newRow("a quarter turn clockwise, y upwards") << 2700 << 900 << 80;
    QTest::newRow("a quarter turn counterclockwise, y upwards") << 900 << 2700 << 10;
    QTest::newRow("an eighth of a turn, y upwards") << 450 << -450 << 20;
}

void TestMetafile::turnsTextTheOtherWayWhereTheMappingMirrors() {
    QFETCH(int, escapement);
    QFETCH(int, shownAs);
    QFETCH(int, deviceY);
    const QByteArray run =
        textRecord(QPoint(40, 0), unitsOf(QStringLiteral("Kes")), 0, QRect(), {20, 18, 17});
    // Logical (x, y) on device (x, deviceY - y); the same run at device (40, deviceY) with y
    // downwards.
    const QByteArray upwards = emfRecord(17, {8}) + emfRecord(9, {100, -100}) +
                               emfRecord(11, {100, 100}) + emfRecord(12, {0, deviceY});
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1});
    LOAD_OR_FAIL(actual, decodeBytes(textEmf(state + upwards +
                                             selectedFont(kFace, -30, 0, escapement) + run)));
    LOAD_OR_FAIL(expected,
                 decodeBytes(textEmf(state + selectedFont(kFace, -30, 0, shownAs) +
                                     textRecord(QPoint(40, deviceY), unitsOf(QStringLiteral("Kes")),
                                                0, QRect(), {20, 18, 17}))));
    QVERIFY(inkPixels(expected) > 100);
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::showsRightToLeftTextInItsOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("options");
    QTest::addColumn<QList<int>>("dx");
    // What shows, from left to right, and which character of the text each one is.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<int>>("order");
    const QString shalom = QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    const QString reversed = QStringLiteral("\u05DD\u05D5\u05DC\u05E9");
    const QList<int> latinThenHebrew{14, 14, 8, 16, 12, 10, 14};
    QTest::newRow("Hebrew") << shalom << 0 << 0 << QList<int>{16, 12, 10, 14} << reversed
                            << QList<int>{3, 2, 1, 0};
    QTest::newRow("Hebrew after Latin") << "ab " + shalom << 0 << 0 << latinThenHebrew
                                        << "ab " + reversed << QList<int>{0, 1, 2, 6, 5, 4, 3};
    QTest::newRow("read right to left") << "ab " + shalom << 0 << kEtoRtlReading << latinThenHebrew
                                        << reversed + " ab" << QList<int>{6, 5, 4, 3, 2, 0, 1};
    QTest::newRow("read right to left by the text alignment")
        << "ab " + shalom << kTaRtlReading << 0 << latinThenHebrew << reversed + " ab"
        << QList<int>{6, 5, 4, 3, 2, 0, 1};
    QTest::newRow("brackets mirrored, read right to left")
        << "(" + shalom + ")" << 0 << kEtoRtlReading << QList<int>{8, 16, 12, 10, 14, 8}
        << "(" + reversed + ")" << QList<int>{5, 4, 3, 2, 1, 0};
    QTest::newRow("read right to left, the font's own advances")
        << "ab " + shalom << 0 << kEtoRtlReading << QList<int>() << reversed + " ab"
        << QList<int>();
}

void TestMetafile::showsRightToLeftTextInItsOrder() {
    // Characters come in the order they are read, with their advances; they show in the order
    // the bidirectional algorithm gives, as the glyph indices of that order show them.
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(int, options);
    QFETCH(QList<int>, dx);
    QFETCH(QString, shown);
    QFETCH(QList<int>, order);
    QList<int> shownDx;
    for (int i : order)
        shownDx.append(dx.at(i));
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1}) + emfRecord(EMR_SETTEXTALIGN, {align}) +
                             selectedFont(kFace, -30, 0, 0);
    LOAD_OR_FAIL(expected,
                 decodeBytes(textEmf(state + textRecord(QPoint(10, 20), unitsOf(shown),
                                                        kEtoGlyphIndex, QRect(), shownDx))));
    LOAD_OR_FAIL(actual, decodeBytes(textEmf(state + textRecord(QPoint(10, 20), unitsOf(text),
                                                                options, QRect(), dx))));
    QVERIFY(inkPixels(expected) > 100);
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

namespace {

struct Run {
    QPoint at;
    QString text;
    QList<int> dx;
};

// EMR_POLYTEXTOUTW (or, not `wide`, EMR_POLYTEXTOUTA of the text's Latin-1 bytes) of `runs`.
QByteArray polyTextRecord(bool wide, const QList<Run>& runs) {
    QByteArray fixed, tail;
    const int start = 40 + 40 * int(runs.size());
    for (const Run& run : runs) {
        const int offString = start + int(tail.size());
        for (QChar c : run.text)
            wide ? put16(tail, c.unicode()) : void(tail.append(char(c.unicode())));
        while (tail.size() % 4)
            tail.append('\0');
        const int offDx = run.dx.isEmpty() ? 0 : start + int(tail.size());
        for (int d : run.dx)
            put32(tail, d);
        for (int v :
             {run.at.x(), run.at.y(), int(run.text.size()), offString, 0, 0, 0, -1, -1, offDx})
            put32(fixed, v);
    }
    QByteArray r;
    put32(r, wide ? EMR_POLYTEXTOUTW : EMR_POLYTEXTOUTA);
    put32(r, start + tail.size());
    for (int v : {0, 0, -1, -1, 1})
        put32(r, v);
    put32(r, floatBits(1));
    put32(r, floatBits(1));
    put32(r, runs.size());
    return r + fixed + tail;
}

// EMR_SMALLTEXTOUT of `text` at `at`: UTF-16, or one byte a character (ETO_SMALL_CHARS, 0x200);
// a clipping rectangle unless ETO_NO_RECT (0x100).
QByteArray smallTextRecord(QPoint at, const QString& text, int options, QRect rect) {
    QByteArray r;
    put32(r, EMR_SMALLTEXTOUT);
    put32(r, 0);
    for (int v : {at.x(), at.y(), int(text.size()), options, 1})
        put32(r, v);
    put32(r, floatBits(1));
    put32(r, floatBits(1));
    if (!(options & 0x100))
        for (int v : {rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1})
            put32(r, v);
    for (QChar c : text)
        options & 0x200 ? void(r.append(char(c.unicode()))) : put16(r, c.unicode());
    while (r.size() % 4)
        r.append('\0');
    set32(r, 4, std::uint32_t(r.size()));
    return r;
}

} // namespace

void TestMetafile::drawsTheOtherTextRecordsAsExtTextOut_data() {
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QByteArray>("extTextOut");
    const QList<int> dx{20, 18, 17, 12};
    const QList<Run> runs{{QPoint(10, 10), QStringLiteral("Kest"), dx},
                          {QPoint(30, 50), QStringLiteral("Café"), {}}};
    QByteArray each;
    for (const Run& run : runs)
        each += textRecord(run.at, unitsOf(run.text), 0, QRect(), run.dx);
    QTest::newRow("EMR_POLYTEXTOUTW") << polyTextRecord(true, runs) << each;
    QTest::newRow("EMR_POLYTEXTOUTA") << polyTextRecord(false, runs) << each;
    const QRect clip(5, 15, 60, 40);
    QTest::newRow("EMR_SMALLTEXTOUT, clipped")
        << smallTextRecord(QPoint(10, 20), QStringLiteral("Kestrix"), kEtoClipped, clip)
        << textRecord(QPoint(10, 20), unitsOf(QStringLiteral("Kestrix")), kEtoClipped, clip, {});
    QTest::newRow("EMR_SMALLTEXTOUT, one byte a character")
        << smallTextRecord(QPoint(10, 20), QStringLiteral("Café"), 0x100 | 0x200, QRect())
        << textRecord(QPoint(10, 20), unitsOf(QStringLiteral("Café")), 0, QRect(), {});
}

void TestMetafile::drawsTheOtherTextRecordsAsExtTextOut() {
    QFETCH(QByteArray, records);
    QFETCH(QByteArray, extTextOut);
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1}) + selectedFont(kFace, -30, 0, 0);
    LOAD_OR_FAIL(expected, decodeBytes(textEmf(state + extTextOut)));
    LOAD_OR_FAIL(actual, decodeBytes(textEmf(state + records)));
    QVERIFY(inkPixels(expected) > 100);
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::drawsAMarkOnItsBase_data() {
    QTest::addColumn<int>("options");
    QTest::newRow("read left to right") << 0;
    QTest::newRow("read right to left") << kEtoRtlReading;
}

void TestMetafile::drawsAMarkOnItsBase() {
    // An accent written as a combining mark after its letter, with no advance of its own, is
    // drawn with the letter, as the composed character is.
    QFETCH(int, options);
    const QByteArray state = emfRecord(EMR_SETBKMODE, {1}) + selectedFont(kFace, -30, 0, 0);
    const QString composed = QStringLiteral("Caf\u00E9"), decomposed = QStringLiteral("Cafe\u0301");
    LOAD_OR_FAIL(expected,
                 decodeBytes(textEmf(state + textRecord(QPoint(10, 20), unitsOf(composed), options,
                                                        QRect(), {20, 18, 17, 18}))));
    LOAD_OR_FAIL(actual,
                 decodeBytes(textEmf(state + textRecord(QPoint(10, 20), unitsOf(decomposed),
                                                        options, QRect(), {20, 18, 17, 18, 0}))));
    QVERIFY(inkPixels(expected) > 100);
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMetafile::refusesTextBeyondItsRecord_data() {
    QTest::addColumn<QByteArray>("record");
    QByteArray manyRuns = polyTextRecord(true, {{QPoint(10, 10), QStringLiteral("Kest"), {}}});
    set32(manyRuns, 36, 1000); // runs counted
    QTest::newRow("EMR_POLYTEXTOUTW, more runs than the record holds") << manyRuns;
    QByteArray longText = smallTextRecord(QPoint(10, 20), QStringLiteral("Kest"), 0x100, QRect());
    set32(longText, 16, 1000); // characters counted
    QTest::newRow("EMR_SMALLTEXTOUT, more characters than the record holds") << longText;
    QByteArray farString =
        textRecord(QPoint(10, 20), unitsOf(QStringLiteral("Kest")), 0, QRect(), {});
    set32(farString, 48, 4000); // the string's offset
    QTest::newRow("EMR_EXTTEXTOUTW, its string outside the record") << farString;
}

void TestMetafile::refusesTextBeyondItsRecord() {
    QFETCH(QByteArray, record);
    QCOMPARE(failureOfBytes(textEmf(selectedFont(kFace, -30, 0, 0) + record)), FailureCode::Other);
}

void TestMetafile::logsTheRecordsItDoesNotDraw_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QRect box(0, 0, 100, 100);
    QTest::newRow("WMF, by name") << wmfFile(wmfRecord(META_ESCAPE, {15, 0}), 1, true, box, 96)
                                  << "WMF record META_ESCAPE (0x626) not drawn";
    QTest::newRow("WMF, a function no list names")
        << wmfFile(wmfRecord(0x0999, {}), 1, true, box, 96)
        << "WMF record of unnamed type 0x999 skipped";
    QTest::newRow("EMF, by name") << emfWith(emfRecord(EMR_SETICMMODE, {1}))
                                  << "EMF record EMR_SETICMMODE (0x62) not drawn";
}

// Off unless asked for; then each kind of record met and not drawn is named once.
void TestMetafile::logsTheRecordsItDoesNotDraw() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QVERIFY(!kx::metafile::lcMetafile().isDebugEnabled());
    QLoggingCategory::setFilterRules(QStringLiteral("kestrix.metafile.debug=true"));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    const QImage image = decodeBytes(file);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!image.isNull());
}

namespace {

// WMF: a palette of red and blue in slot 0, selected (unless `select` is false), then a brush of
// `colour` in slot 1 filling the whole picture; `change` comes between the two.
QByteArray wmfPaletteFill(std::uint32_t colour, const QByteArray& change = {}, bool select = true) {
    QByteArray records = wmfRecord(META_CREATEPALETTE, {0x300, 2, 0x00FF, 0, 0, 0xFF});
    if (select)
        records += wmfRecord(META_SELECTPALETTE, {0}) + wmfRecord(META_REALIZEPALETTE, {});
    records += change;
    records +=
        wmfRecord(META_CREATEBRUSHINDIRECT, {0, int(colour & 0xFFFF), int(colour >> 16), 0}) +
        wmfRecord(META_SELECTOBJECT, {1}) + wmfRecord(META_RECTANGLE, {100, 100, 0, 0});
    return wmfFile(records, 2, true, QRect(0, 0, 100, 100), 96);
}

// EMF: the same with the palette in slot 1 and the brush in slot 2.
QByteArray emfPaletteFill(std::uint32_t colour, const QByteArray& change = {}) {
    return emfWith(emfRecord(EMR_CREATEPALETTE, {1, 0x300 | 2 << 16, 0x0000FF, 0xFF0000}) +
                       emfRecord(EMR_SELECTPALETTE, {1}) + emfRecord(EMR_REALIZEPALETTE, {}) +
                       change + emfRecord(EMR_CREATEBRUSHINDIRECT, {2, 0, colour, 0}) +
                       emfRecord(EMR_SELECTOBJECT, {2}) + emfRecord(EMR_RECTANGLE, {0, 0, 40, 40}),
                   QRect(0, 0, 1000, 1000), 3);
}

} // namespace

void TestMetafile::holdsTheFramesLastPixel() {
    // Red over all of the device: the 10 mm frame spans 38 pixels, and the picture holds its
    // last one too.
    QByteArray file = emfWith(
        emfRecord(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}) + emfRecord(EMR_SELECTOBJECT, {1}) +
            emfRecord(EMR_SELECTOBJECT, {0x80000008}) + emfRecord(EMR_RECTANGLE, {0, 0, 1024, 768}),
        QRect(QPoint(0, 0), QPoint(1000, 1000)), 2);
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.size(), QSize(39, 39));
    QCOMPARE(QColor(image.pixel(38, 38)), QColor(Qt::red));
}

void TestMetafile::placesTheFrameByTheDeviceMillimetres_data() {
    QTest::addColumn<QRect>("frame"); // 0.01 mm
    QTest::addColumn<int>("origin");  // the frame's corner, device pixels
    // 3.2 device pixels a millimetre by the device's millimetres, 4 by the micrometres its
    // header extension states: the 10 mm frame spans 32 device pixels, drawn as 38.
    QTest::newRow("frame at the device's origin") << QRect(QPoint(0, 0), QPoint(1000, 1000)) << 0;
    QTest::newRow("frame away from it") << QRect(QPoint(1000, 1000), QPoint(2000, 2000)) << 32;
}

void TestMetafile::placesTheFrameByTheDeviceMillimetres() {
    QFETCH(QRect, frame);
    QFETCH(int, origin);
    // A red square over the frame's first 16 device pixels each way: half the picture.
    QByteArray file =
        emfWith(emfRecord(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}) +
                    emfRecord(EMR_SELECTOBJECT, {1}) + emfRecord(EMR_SELECTOBJECT, {0x80000008}) +
                    emfRecord(EMR_RECTANGLE, {origin, origin, origin + 16, origin + 16}),
                frame, 2);
    QByteArray extension;
    for (int v : {0, 0, 0, 256000, 192000}) // no pixel format, no OpenGL; micrometres
        put32(extension, v);
    file.insert(88, extension);
    file[4] = char(88 + extension.size()); // the header's size
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.size(), QSize(39, 39));
    QCOMPARE(QColor(image.pixel(17, 17)), QColor(Qt::red));
    QVERIFY(QColor(image.pixel(21, 21)) != QColor(Qt::red));
}

void TestMetafile::resolvesPaletteColours_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QColor>("expected");
    constexpr std::uint32_t kIndex1 = 0x01000001; // PALETTEINDEX(1)
    QTest::newRow("WMF, PALETTEINDEX") << wmfPaletteFill(kIndex1) << QColor(Qt::blue);
    QTest::newRow("WMF, PALETTERGB") << wmfPaletteFill(0x0200FF00) << QColor(Qt::green);
    QTest::newRow("WMF, an entry changed by SETPALENTRIES")
        << wmfPaletteFill(kIndex1, wmfRecord(META_SETPALENTRIES, {1, 1, 0xFF00, 0}))
        << QColor(Qt::green);
    QTest::newRow("WMF, an entry changed by ANIMATEPALETTE")
        << wmfPaletteFill(kIndex1, wmfRecord(META_ANIMATEPALETTE, {1, 1, 0xFFFF, 0}))
        << QColor(Qt::yellow);
    QTest::newRow("WMF, an index beyond a resized palette")
        << wmfPaletteFill(kIndex1, wmfRecord(META_RESIZEPALETTE, {1})) << QColor(Qt::black);
    QTest::newRow("WMF, none selected: the default palette")
        << wmfPaletteFill(0x0100000D, {}, false) << QColor(Qt::red);
    // META_STRETCHDIB of one pixel whose colour table (DIB_PAL_COLORS) names palette entry 1.
    QByteArray dib = infoHeader(8, 1, 0, 1);
    dib[4] = 1; // one pixel wide
    dib += bytes({1, 0, 0, 0, 0, 0});
    QList<int> stretchDib{0x0020, 0x00CC, 1, 1, 1, 0, 0, 100, 100, 0, 0};
    for (qsizetype i = 0; i < dib.size(); i += 2)
        stretchDib << (std::uint8_t(dib[i]) | std::uint8_t(dib[i + 1]) << 8);
    QTest::newRow("WMF, a DIB of palette indices")
        << wmfFile(wmfRecord(META_CREATEPALETTE, {0x300, 2, 0x00FF, 0, 0, 0xFF}) +
                       wmfRecord(META_SELECTPALETTE, {0}) + wmfRecord(META_STRETCHDIB, stretchDib),
                   1, true, QRect(0, 0, 100, 100), 96)
        << QColor(Qt::blue);
    QTest::newRow("EMF, PALETTEINDEX") << emfPaletteFill(kIndex1) << QColor(Qt::blue);
    QTest::newRow("EMF, an entry changed by EMR_SETPALETTEENTRIES")
        << emfPaletteFill(kIndex1, emfRecord(EMR_SETPALETTEENTRIES, {1, 1, 1, 0x00FF00}))
        << QColor(Qt::green);
    QTest::newRow("EMF, grown by EMR_RESIZEPALETTE")
        << emfPaletteFill(0x01000002, emfRecord(EMR_RESIZEPALETTE, {1, 3}) +
                                          emfRecord(EMR_SETPALETTEENTRIES, {1, 2, 1, 0x00FFFF}))
        << QColor(Qt::yellow);
}

void TestMetafile::resolvesPaletteColours() {
    QFETCH(QByteArray, file);
    QFETCH(QColor, expected);
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), expected);
}

// The system ignores such a record; the records after it still draw.
void TestMetafile::ignoresRecordsNamingAnObjectOutsideTheTable_data() {
    QTest::addColumn<QByteArray>("file");
    const QByteArray redBrush =
        emfRecord(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}) + emfRecord(EMR_SELECTOBJECT, {1});
    const QByteArray fill = emfRecord(EMR_RECTANGLE, {0, 0, 40, 40});
    QTest::newRow("EMF, selected")
        << emfWith(redBrush + emfRecord(EMR_SELECTOBJECT, {9}) + fill, QRect(0, 0, 1000, 1000), 4);
    QTest::newRow("EMF, deleted") << emfWith(redBrush + emfRecord(EMR_DELETEOBJECT, {9}) + fill,
                                             QRect(0, 0, 1000, 1000), 4);
    QTest::newRow("EMF, created") << emfWith(
        redBrush + emfRecord(EMR_CREATEBRUSHINDIRECT, {9, 0, 0xFF0000, 0}) + fill,
        QRect(0, 0, 1000, 1000), 4);
    const QByteArray wmfRed =
        wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) + wmfRecord(META_SELECTOBJECT, {0});
    const QByteArray wmfFill = wmfRecord(META_RECTANGLE, {100, 100, 0, 0});
    QTest::newRow("WMF, selected") << wmfFile(wmfRed + wmfRecord(META_SELECTOBJECT, {7}) + wmfFill,
                                              2, true, QRect(0, 0, 100, 100), 96);
    QTest::newRow("WMF, deleted") << wmfFile(wmfRed + wmfRecord(META_DELETEOBJECT, {7}) + wmfFill,
                                             2, true, QRect(0, 0, 100, 100), 96);
    QTest::newRow("WMF, a region filled") << wmfFile(
        wmfRed + wmfFill + wmfRecord(META_FILLREGION, {7, 0}), 2, true, QRect(0, 0, 100, 100), 96);
}

void TestMetafile::ignoresRecordsNamingAnObjectOutsideTheTable() {
    QFETCH(QByteArray, file);
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
}

// Without a placeable header or a window the picture is as large as what it draws: text alone
// is as large as its cell.
void TestMetafile::sizesAPlainWmfOfTextAlone() {
    QByteArray font = QByteArray("DejaVu Sans").leftJustified(32, '\0');
    QList<int> words{-20, 0, 0, 0, 400, 0, 0, 0, 0};
    for (int i = 0; i < 32; i += 2)
        words << (std::uint8_t(font[i]) | std::uint8_t(font[i + 1]) << 8);
    const QByteArray text("Kestrix.");
    QList<int> textWords{int(text.size())};
    for (int i = 0; i < text.size(); i += 2)
        textWords << (std::uint8_t(text[i]) | std::uint8_t(text[i + 1]) << 8);
    textWords << 10 << 10; // y, x
    LOAD_OR_FAIL(image, decodeBytes(wmfFile(wmfRecord(META_CREATEFONTINDIRECT, words) +
                                                wmfRecord(META_SELECTOBJECT, {0}) +
                                                wmfRecord(META_TEXTOUT, textWords),
                                            1, false)));
    QVERIFY2(image.height() >= 15 && image.height() <= 30,
             qPrintable(QString::number(image.height())));
    QVERIFY2(image.width() > 2 * image.height(), qPrintable(QString::number(image.width())));
    const QImage plain = overWhite(image);
    int dark = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            dark += qGray(plain.pixel(x, y)) < 128;
    QVERIFY(dark > 20);
}

// The record before the end record runs short of its fields: slack, not breakage. The same
// record anywhere else is still refused.
void TestMetafile::playsALastRecordThatEndsEarly_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("drawn");
    const QByteArray wmfRed =
        wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) + wmfRecord(META_SELECTOBJECT, {0});
    // META_RECTANGLE of three of its four fields: its left edge reads as 0.
    const QByteArray shortRectangle = wmfRecord(META_RECTANGLE, {100, 100, 0});
    const QRect box(0, 0, 100, 100);
    QTest::newRow("WMF, last") << wmfFile(wmfRed + shortRectangle, 1, true, box, 96) << true;
    QTest::newRow("WMF, not last")
        << wmfFile(wmfRed + shortRectangle + wmfRecord(META_SETBKMODE, {1}), 1, true, box, 96)
        << false;
    const QByteArray emfRed =
        emfRecord(EMR_CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}) + emfRecord(EMR_SELECTOBJECT, {1});
    QTest::newRow("EMF, last") << emfWith(emfRed + emfRecord(EMR_RECTANGLE, {0, 0, 40, 40}) +
                                              emfRecord(EMR_SETTEXTCOLOR, {}),
                                          QRect(0, 0, 1000, 1000), 2)
                               << true;
    QTest::newRow("EMF, not last") << emfWith(emfRed + emfRecord(EMR_SETTEXTCOLOR, {}) +
                                                  emfRecord(EMR_RECTANGLE, {0, 0, 40, 40}),
                                              QRect(0, 0, 1000, 1000), 2)
                                   << false;
}

void TestMetafile::playsALastRecordThatEndsEarly() {
    QFETCH(QByteArray, file);
    QFETCH(bool, drawn);
    if (!drawn) {
        QCOMPARE(failureOfBytes(file), FailureCode::Other);
        return;
    }
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
}

// A frame of 20,000 km a side around bounds of 100 device pixels: the bounds give the size, as
// they do for a file without a frame.
void TestMetafile::sizesAnImpossibleFrameByTheBounds() {
    LOAD_OR_FAIL(withoutFrame, decodeBytes(emfHeader(QRect(0, 0, 0, 0), 1, 2)));
    LOAD_OR_FAIL(image, decodeBytes(emfHeader(QRect(0, 0, 2'000'000'000, 2'000'000'000), 1, 2)));
    QCOMPARE(image.size(), withoutFrame.size());
}

void TestMetafile::chargesObjectRecordsToTheDrawingWork_data() {
    QTest::addColumn<int>("selections");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("the fills alone") << 0 << true;
    // 2.7 million records of 8 crossings each: the fills and they are beyond the work bound.
    QTest::newRow("the fills and 2.7 million selections") << 2'700'000 << false;
}

// Fills of 30 million edge crossings in all (150 of 2000 edges over 100 scan lines), within the
// bound, and as many object records as take the whole beyond it.
void TestMetafile::chargesObjectRecordsToTheDrawingWork() {
    QFETCH(int, selections);
    QFETCH(bool, drawn);
    QByteArray records = wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) +
                         wmfRecord(META_SELECTOBJECT, {0}) +
                         wmfRecord(META_CREATEPENINDIRECT, {kPsNull, 0, 0, 0, 0}) +
                         wmfRecord(META_SELECTOBJECT, {1});
    constexpr int kPoints = 2000;
    QList<int> words{kPoints};
    for (int i = 0; i < kPoints; ++i)
        words << i * 100 / kPoints << (i % 2 ? 99 : 0);
    const QByteArray polygon = wmfRecord(META_POLYGON, words);
    for (int i = 0; i < 150; ++i)
        records += polygon;
    const QByteArray select = wmfRecord(META_SELECTOBJECT, {0});
    records.reserve(records.size() + select.size() * selections);
    for (int i = 0; i < selections; ++i)
        records += select;
    const QByteArray file = wmfFile(records, 2, true, QRect(0, 0, 100, 100), 96);
    if (drawn) {
        LOAD_OR_FAIL(image, decodeBytes(file));
        return;
    }
    try {
        decodeBytes(file);
        QFAIL("drawn");
    } catch (const Failure& failure) {
        QVERIFY2(failure.message().contains(QStringLiteral("work")), qPrintable(failure.message()));
    }
}

void TestMetafile::picturesAFileHoldsShareItsDrawingWork_data() {
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("withinBound");
    QTest::newRow("one picture of 60 % of the bound") << 1 << true;
    QTest::newRow("two of them") << 2 << false;
}

// The work of the pictures a file holds, each drawn with a bound of its own, counts against the
// file's too: each alone within the bound, together beyond it.
void TestMetafile::picturesAFileHoldsShareItsDrawingWork() {
    QFETCH(int, pictures);
    QFETCH(bool, withinBound);
    const QRectF page(0, 0, 10, 1e6);
    // A fill whose two tall edges cross a million scan lines each: 2 million crossings.
    QPainterPath tall;
    tall.addRect(page);
    kx::metafile::DrawingWork file(page);
    bool refused = false;
    try {
        for (int p = 0; p < pictures; ++p) {
            kx::metafile::DrawingWork picture(page);
            for (int i = 0; i < 15; ++i)
                picture.charge(tall, QTransform());
        }
    } catch (const Failure&) {
        refused = true;
    }
    QCOMPARE(!refused, withinBound);
}

namespace {

// META_ESCAPE records (MFCOMMENT) carrying `emf` in pieces of at most `piece` bytes, each naming
// `total` as the whole's size.
QByteArray emfInEscapes(const QByteArray& emf, qsizetype piece, std::uint32_t total) {
    QByteArray records;
    for (qsizetype at = 0; at < emf.size(); at += piece) {
        const QByteArray part = emf.mid(at, piece);
        QByteArray data;
        for (std::uint32_t v : {0x43464D57u, 1u, 0x00010000u})
            put32(data, v);
        put16(data, 0); // checksum
        for (std::uint32_t v :
             {0u, std::uint32_t((emf.size() + piece - 1) / piece), std::uint32_t(part.size()),
              std::uint32_t(emf.size() - at - part.size()), total})
            put32(data, v);
        data += part;
        if (data.size() % 2)
            data += '\0';
        QList<int> words{0x000F, int(data.size() - (part.size() % 2))};
        for (qsizetype i = 0; i < data.size(); i += 2)
            words << (std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8);
        records += wmfRecord(META_ESCAPE, words);
    }
    return records;
}

} // namespace

// A WMF converted from an EMF may carry the EMF whole; it shows the picture as drawn, at the
// WMF's size. Pieces that do not add up leave the WMF's own records to draw it.
void TestMetafile::drawsTheEmfAWmfCarries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QColor>("expected");
    const QByteArray blueEmf =
        emfWith(emfRecord(EMR_CREATEBRUSHINDIRECT, {1, 0, 0xFF0000, 0}) +
                    emfRecord(EMR_SELECTOBJECT, {1}) + emfRecord(EMR_RECTANGLE, {0, 0, 40, 40}),
                QRect(0, 0, 1000, 1000), 2);
    const QByteArray redRecords = wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) +
                                  wmfRecord(META_SELECTOBJECT, {0}) +
                                  wmfRecord(META_RECTANGLE, {100, 100, 0, 0});
    const QRect box(QPoint(0, 0), QPoint(100, 100));
    const auto size = std::uint32_t(blueEmf.size());
    QTest::newRow("in three pieces")
        << wmfFile(emfInEscapes(blueEmf, blueEmf.size() / 3 + 1, size) + redRecords, 1, true, box,
                   96)
        << QColor(Qt::blue);
    QTest::newRow("pieces short of the size they state")
        << wmfFile(emfInEscapes(blueEmf, blueEmf.size() / 3 + 1, size + 4) + redRecords, 1, true,
                   box, 96)
        << QColor(Qt::red);
    QTest::newRow("a copy that is no EMF")
        << wmfFile(emfInEscapes(QByteArray(size, 'x'), 64, size) + redRecords, 1, true, box, 96)
        << QColor(Qt::red);
}

void TestMetafile::drawsTheEmfAWmfCarries() {
    QFETCH(QByteArray, file);
    QFETCH(QColor, expected);
    LOAD_OR_FAIL(image, decodeBytes(file));
    QCOMPARE(image.size(), QSize(100, 100));
    QCOMPARE(image.pixelColor(50, 50), expected);
}

void TestMetafile::excludesManyClipRectangles_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("unitsPerPixel");
    QTest::newRow("a few holes, as paths") << 4 << 3 << 1;
    // Beyond some 80 rectangles the clip is kept as a region of whole pixels.
    QTest::newRow("2000 holes, as a region") << 50 << 40 << 1;
    QTest::newRow("2000 holes at two units a pixel") << 50 << 40 << 2;
}

// A red rectangle over the whole picture after ExcludeClipRect has cut a hole of 5 x 5 pixels
// in every cell of 10: each hole stays white, and all between them red.
void TestMetafile::excludesManyClipRectangles() {
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, unitsPerPixel);
    const int u = unitsPerPixel;
    QByteArray records = wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) +
                         wmfRecord(META_SELECTOBJECT, {0}) +
                         wmfRecord(META_CREATEPENINDIRECT, {kPsNull, 0, 0, 0, 0}) +
                         wmfRecord(META_SELECTOBJECT, {1});
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) // bottom, right, top, left
            records += wmfRecord(META_EXCLUDECLIPRECT, {(y * 10 + 7) * u, (x * 10 + 7) * u,
                                                        (y * 10 + 2) * u, (x * 10 + 2) * u});
    records += wmfRecord(META_RECTANGLE, {rows * 10 * u, columns * 10 * u, 0, 0});
    LOAD_OR_FAIL(image, decodeBytes(wmfFile(
                            records, 2, true,
                            QRect(QPoint(0, 0), QPoint(columns * 10 * u, rows * 10 * u)), 96 * u)));
    QCOMPARE(image.size(), QSize(columns * 10, rows * 10));
    const QImage flat = overWhite(image);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            QCOMPARE(QColor(flat.pixel(x * 10 + 2, y * 10 + 2)), QColor(Qt::white));
            QCOMPARE(QColor(flat.pixel(x * 10 + 6, y * 10 + 6)), QColor(Qt::white));
            QCOMPARE(QColor(flat.pixel(x * 10 + 7, y * 10 + 4)), QColor(Qt::red));
            QCOMPARE(QColor(flat.pixel(x * 10 + 1, y * 10 + 1)), QColor(Qt::red));
        }
}

// A clip rectangle whose edges lie beyond what an int holds (a world transform can scale them
// there) still covers every pixel of a picture, on both of its roads.
void TestMetafile::takesRectanglesBeyondAnIntAsPixels() {
    QPainterPath far;
    far.addRect(QRectF(-3e9, -3e9, 6e9, 6e9));
    for (const bool sampled : {false, true}) {
        const std::optional<QRegion> pixels = pixelsOfRectangles(far, true, sampled);
        QVERIFY(pixels.has_value());
        QVERIFY(pixels->contains(QRect(-100000, -100000, 200000, 200000)));
    }
}

void TestMetafile::keepsIsotropicScalesEqual_data() {
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QRect>("filled"); // the red rectangle's pixels
    constexpr int kIsotropic = 7, kAnisotropic = 8;
    const QByteArray isotropic = wmfRecord(META_SETMAPMODE, {kIsotropic}) +
                                 wmfRecord(META_SETWINDOWEXT, {100, 100}) +
                                 wmfRecord(META_SETVIEWPORTEXT, {100, 200}); // height, width
    // The viewport twice as wide as the window allows: one unit a pixel on both axes.
    QTest::newRow("viewport wider than the window") << isotropic << QRect(0, 0, 100, 100);
    // The system shrank the viewport when it was set, and it stays shrunk.
    QTest::newRow("then anisotropic")
        << isotropic + wmfRecord(META_SETMAPMODE, {kAnisotropic}) << QRect(0, 0, 100, 100);
    QTest::newRow("then a window half as high")
        << isotropic + wmfRecord(META_SETWINDOWEXT, {50, 100}) << QRect(0, 0, 100, 100);
    QTest::newRow("anisotropic alone")
        << wmfRecord(META_SETMAPMODE, {kAnisotropic}) + wmfRecord(META_SETWINDOWEXT, {100, 100}) +
               wmfRecord(META_SETVIEWPORTEXT, {100, 200})
        << QRect(0, 0, 200, 100);
}

// A placeable WMF of 200 x 100 pixels whose records set the mapping, then fill the rectangle
// of 100 x 100 logical units in red.
void TestMetafile::keepsIsotropicScalesEqual() {
    QFETCH(QByteArray, records);
    QFETCH(QRect, filled);
    records += wmfRecord(META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0}) +
               wmfRecord(META_SELECTOBJECT, {0}) +
               wmfRecord(META_CREATEPENINDIRECT, {kPsNull, 0, 0, 0, 0}) +
               wmfRecord(META_SELECTOBJECT, {1}) +
               wmfRecord(META_RECTANGLE, {100, 100, 0, 0}); // bottom, right, top, left
    LOAD_OR_FAIL(image,
                 decodeBytes(wmfFile(records, 2, true, QRect(QPoint(0, 0), QPoint(200, 100)), 96)));
    QCOMPARE(image.size(), QSize(200, 100));
    const QImage flat = overWhite(image);
    for (int y = 5; y < 100; y += 10)
        for (int x = 5; x < 200; x += 10)
            QCOMPARE(QColor(flat.pixel(x, y)),
                     filled.contains(x, y) ? QColor(Qt::red) : QColor(Qt::white));
}

void TestMetafile::startsTheExtentsAtTheDevicesForAMappingMode_data() {
    QTest::addColumn<QByteArray>("mapping");
    constexpr int kLometric = 2, kIsotropic = 7, kAnisotropic = 8;
    const auto setMapMode = [](int mode) {
        return emfRecord(17, {mode});
    };
    const QByteArray window240 = emfRecord(9, {240, 240}); // EMR_SETWINDOWEXTEX
    // The device's 1024 x 768 pixels over its 240 mm of height, y upwards: one unit a device
    // pixel's 3.2 on both axes, as MM_LOMETRIC would start them.
    QTest::newRow("isotropic, the window alone") << setMapMode(kIsotropic) + window240;
    QTest::newRow("metric, then anisotropic, the window alone")
        << setMapMode(kLometric) + setMapMode(kAnisotropic) + emfRecord(9, {320, 240});
    // Setting the mode it is in changes nothing.
    QTest::newRow("isotropic twice") << setMapMode(kIsotropic) + window240 + setMapMode(kIsotropic);
}

// A 10 mm square EMF of its 1024 x 768 pixel device of 320 x 240 mm: the mapping, then the red
// rectangle of 10 x 5 logical units above the origin, without a pen. It covers the picture's top
// half.
void TestMetafile::startsTheExtentsAtTheDevicesForAMappingMode() {
    QFETCH(QByteArray, mapping);
    const QByteArray records = mapping + emfRecord(39, {1, 0, 0x0000FF, 0}) + emfRecord(37, {1}) +
                               emfRecord(37, {0x80000008}) +
                               emfRecord(43, {0, -5, 10, 0}); // EMR_RECTANGLE
    LOAD_OR_FAIL(image, decodeBytes(emfWith(records, QRect(0, 0, 1000, 1000), 2)));
    QCOMPARE(image.size(), QSize(39, 39));
    const QImage flat = overWhite(image);
    for (int x : {3, 19, 34}) {
        QCOMPARE(QColor(flat.pixel(x, 4)), QColor(Qt::red));
        QCOMPARE(QColor(flat.pixel(x, 14)), QColor(Qt::red));
        QCOMPARE(QColor(flat.pixel(x, 24)), QColor(Qt::white));
    }
}

namespace {

// A placeable WMF of 300 x 100 pixels: META_CREATEFONTINDIRECT of `face` in `charset`, 60
// pixels high, then META_TEXTOUT of `text` at (20, 10).
QByteArray wmfTextIn(const QByteArray& face, int charset, const QByteArray& text) {
    QList<int> font{-60, 0, 0, 0, 400, 0, charset << 8, 0, 0};
    QByteArray name = face + QByteArray(2 - face.size() % 2, '\0');
    for (qsizetype i = 0; i < name.size(); i += 2)
        font << (std::uint8_t(name[i]) | std::uint8_t(name[i + 1]) << 8);
    QList<int> out{int(text.size())};
    const QByteArray padded = text + QByteArray(text.size() % 2, '\0');
    for (qsizetype i = 0; i < padded.size(); i += 2)
        out << (std::uint8_t(padded[i]) | std::uint8_t(padded[i + 1]) << 8);
    out << 10 << 20; // y, x
    return wmfFile(wmfRecord(META_CREATEFONTINDIRECT, font) + wmfRecord(META_SELECTOBJECT, {0}) +
                       wmfRecord(META_TEXTOUT, out),
                   1, true, QRect(QPoint(0, 0), QPoint(300, 100)), 96);
}

} // namespace

void TestMetafile::drawsSymbolFontText_data() {
    QTest::addColumn<QByteArray>("file");
    constexpr int kSymbolCharset = 2;
    // "abl" and the bytes of a bullet and an infinity: Greek letters and signs in Symbol.
    const QByteArray bytes = QByteArray("abl\xB7\xA5");
    QTest::newRow("META_TEXTOUT in Symbol") << wmfTextIn("Symbol", kSymbolCharset, bytes);
    QTest::newRow("META_TEXTOUT in Wingdings") << wmfTextIn("Wingdings", kSymbolCharset, bytes);
    // Unicode text of a symbol font names its glyphs in the private range U+F020 to U+F0FF.
    const QList<quint16> privateUnits{0xF061, 0xF062, 0xF06C, 0xF0B7, 0xF0A5};
    for (const char* face : {"Symbol", "Wingdings"})
        QTest::newRow(qPrintable(QStringLiteral("EMR_EXTTEXTOUTW of U+F0xx in %1").arg(face)))
            << textEmf(selectedFont(QString::fromLatin1(face), -60, 0, 0, kSymbolCharset) +
                       textRecord(QPoint(20, 10), privateUnits, 0, QRect(), {}));
}

// Text in a symbol font's codes shows, in a font of this machine that has such glyphs, rather
// than as nothing or as boxes.
void TestMetafile::drawsSymbolFontText() {
    QFETCH(QByteArray, file);
    LOAD_OR_FAIL(image, decodeBytes(file));
    QVERIFY2(inkPixels(image) > 300, qPrintable(QString::number(inkPixels(image))));
}

void TestMetafile::drawsWingdingsAsTheirSigns_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sign");
    QTest::newRow("bullet") << 0x6C << 0x25CF;
    QTest::newRow("square") << 0x6E << 0x25A0;
    QTest::newRow("diamond of four") << 0x76 << 0x2756;
}

// Without the Wingdings face, its code draws as the Unicode sign of its glyph does (within a
// fifth of its ink), not as the letter of the same code.
void TestMetafile::drawsWingdingsAsTheirSigns() {
    if (QFontDatabase::hasFamily(QStringLiteral("Wingdings")))
        QSKIP("the Wingdings face is installed here");
    QFETCH(int, code);
    QFETCH(int, sign);
    constexpr int kSymbolCharset = 2;
    auto ink = [](const QString& face, int charset, quint16 unit) {
        return inkPixels(decodeBytes(textEmf(selectedFont(face, -60, 0, 0, charset) +
                                             textRecord(QPoint(20, 10), {unit}, 0, QRect(), {}))));
    };
    const int wingdings = ink(QStringLiteral("Wingdings"), kSymbolCharset, quint16(0xF000 + code));
    const int expected = ink(kFace, 0, quint16(sign));
    const int letter = ink(kFace, 0, quint16(code));
    QVERIFY2(std::abs(wingdings - expected) * 5 < expected,
             qPrintable(QStringLiteral("%1 ink, the sign %2, the letter %3")
                            .arg(wingdings)
                            .arg(expected)
                            .arg(letter)));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
