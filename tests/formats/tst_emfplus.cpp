// The EMF+ player: files written by the test, each drawing one thing the records can say, the
// records' refusals, and a corpus file with EMF+ records only compared with LibreOffice's drawing.
#include <cstring>

#include <QFile>
#include <QFont>
#include <QRawFont>
#include <QTest>

#include "LoaderSupport.h"
#include "formats/PictureLoader.h"
#include "formats/metafile/EmfPlus.h"
#include "formats/metafile/Metafile.h"

namespace {

// The picture: 96 x 96 pixels on a 96 dpi reference device, so EMF+ pixels are picture pixels.
constexpr int kSide = 96;

void putF(QByteArray& b, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(b, bits);
}

QByteArray floats(std::initializer_list<float> values) {
    QByteArray b;
    for (float v : values)
        putF(b, v);
    return b;
}

QByteArray words(std::initializer_list<std::int64_t> values) {
    QByteArray b;
    for (auto v : values)
        put32(b, v);
    return b;
}

QByteArray shorts(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        put16(b, v);
    return b;
}

// An EMF file whose records are `plus` (EMF+ records, each in a comment of its own) with `gdi`
// (whole GDI records) after them.
class EmfPlusFile {
public:
    EmfPlusFile() { add(0x4001, 0, words({0xDBC01002, 0, 96, 96})); }

    EmfPlusFile& add(int type, int flags, const QByteArray& data) {
        QByteArray record;
        put16(record, type);
        put16(record, flags);
        put32(record, 12 + data.size());
        put32(record, data.size());
        record += data;
        while (record.size() % 4)
            record.append('\0');
        QByteArray comment;
        put32(comment, 70);
        put32(comment, 16 + record.size());
        put32(comment, 4 + record.size());
        put32(comment, 0x2B464D45);
        records_ += comment + record;
        ++count_;
        return *this;
    }
    EmfPlusFile& addGdi(const QByteArray& record) {
        records_ += record;
        ++count_;
        return *this;
    }

    QByteArray bytes() const {
        QByteArray eof = words({14, 20, 0, 16, 20});
        QByteArray head;
        put32(head, 1);
        put32(head, 108);
        head += words({0, 0, kSide - 1, kSide - 1});                 // bounds, device pixels
        head += words({0, 0, kSide * 2540 / 96, kSide * 2540 / 96}); // frame, 0.01 mm
        put32(head, 0x464D4520);
        put32(head, 0x10000);
        put32(head, 108 + records_.size() + eof.size());
        put32(head, count_ + 2);
        put16(head, 1);
        put16(head, 0);
        head += words({0, 0, 0, 960, 480, 254, 127, 0, 0, 0, 254000, 127000});
        return head + records_ + eof;
    }

private:
    QByteArray records_;
    int count_ = 0;
};

constexpr int kColour = 0x8000, kCompressed = 0x4000, kRelative = 0x0800;
constexpr std::int64_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

QByteArray solidBrush(std::int64_t argb) {
    return words({0xDBC01002, 0, argb});
}

QByteArray fillRect(float x, float y, float w, float h, std::int64_t argb = kRed) {
    return words({argb, 1}) + floats({x, y, w, h});
}

struct Probe {
    QPoint at;
    bool painted; // red (or the case's colour) there, or left transparent
};

} // namespace

Q_DECLARE_METATYPE(QList<Probe>)

class TestEmfPlus : public QObject {
    Q_OBJECT

private slots:
    void drawsWhatTheRecordsSay_data();
    void drawsWhatTheRecordsSay();
    void refusesRecordsThatDoNotHoldTogether_data();
    void refusesRecordsThatDoNotHoldTogether();
    void leavesFilesWithGdiDrawingToTheGdiRecords();
    void drawsACorpusFileLikeLibreOffice();
    void drawsDriverGlyphsAsTheirCharacters_data();
    void drawsDriverGlyphsAsTheirCharacters();
    void drawsStringsUnderTransparency_data();
    void drawsStringsUnderTransparency();
};

void TestEmfPlus::drawsWhatTheRecordsSay_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QList<Probe>>("probes");
    const QRgb red = kRed, green = kGreen;
    QTest::newRow("rectangle in a colour")
        << EmfPlusFile().add(0x400A, kColour, fillRect(10, 10, 20, 20)).bytes() << red
        << QList<Probe>{{{15, 15}, true}, {{40, 40}, false}, {{5, 15}, false}};
    QTest::newRow("rectangle with a brush object")
        << EmfPlusFile()
               .add(0x4008, 0x0100 | 3, solidBrush(kGreen))
               .add(0x400A, 0, words({3, 1}) + floats({10, 10, 20, 20}))
               .bytes()
        << green << QList<Probe>{{{15, 15}, true}, {{40, 40}, false}};
    QTest::newRow("compressed rectangle")
        << EmfPlusFile()
               .add(0x400A, kColour | kCompressed, words({kRed, 1}) + shorts({50, 50, 20, 20}))
               .bytes()
        << red << QList<Probe>{{{60, 60}, true}, {{45, 45}, false}};
    QTest::newRow("translated world") << EmfPlusFile()
                                             .add(0x402D, 0, floats({30, 0}))
                                             .add(0x400A, kColour, fillRect(10, 10, 20, 20))
                                             .bytes()
                                      << red << QList<Probe>{{{45, 15}, true}, {{15, 15}, false}};
    QTest::newRow("restore undoes a translation")
        << EmfPlusFile()
               .add(0x4025, 0, words({7}))
               .add(0x402D, 0, floats({30, 0}))
               .add(0x4026, 0, words({7}))
               .add(0x400A, kColour, fillRect(10, 10, 20, 20))
               .bytes()
        << red << QList<Probe>{{{15, 15}, true}, {{45, 15}, false}};
    QTest::newRow("scale then translate, appended")
        << EmfPlusFile()
               .add(0x402E, 0, floats({2, 2}))
               .add(0x402D, 0x2000, floats({40, 0}))
               .add(0x400A, kColour, fillRect(0, 0, 10, 10))
               .bytes()
        << red << QList<Probe>{{{55, 15}, true}, {{15, 15}, false}, {{45, 25}, false}};
    QTest::newRow("clip rectangle") << EmfPlusFile()
                                           .add(0x4032, 0, floats({0, 0, 48, 96}))
                                           .add(0x400A, kColour, fillRect(0, 0, 96, 96))
                                           .bytes()
                                    << red << QList<Probe>{{{25, 50}, true}, {{75, 50}, false}};
    QTest::newRow("clip excluded") << EmfPlusFile()
                                          .add(0x4032, 0x0400, floats({0, 0, 48, 96}))
                                          .add(0x400A, kColour, fillRect(0, 0, 96, 96))
                                          .bytes()
                                   << red << QList<Probe>{{{25, 50}, false}, {{75, 50}, true}};
    QTest::newRow("clip reset") << EmfPlusFile()
                                       .add(0x4032, 0, floats({0, 0, 48, 96}))
                                       .add(0x4031, 0, {})
                                       .add(0x400A, kColour, fillRect(0, 0, 96, 96))
                                       .bytes()
                                << red << QList<Probe>{{{75, 50}, true}};
    // A triangle: three points, start, line, line closing the figure.
    QByteArray triangle = words({0xDBC01002, 3, 0}) + floats({10, 10, 80, 10, 10, 80});
    triangle += QByteArray("\x00\x01\x81\x00", 4);
    QTest::newRow("path object") << EmfPlusFile()
                                        .add(0x4008, 0x0300 | 5, triangle)
                                        .add(0x4014, kColour | 5, words({kRed}))
                                        .bytes()
                                 << red << QList<Probe>{{{20, 20}, true}, {{70, 70}, false}};
    // Relative points: one byte a coordinate for steps within 7 bits, two for larger ones.
    QTest::newRow("polygon with relative points")
        << EmfPlusFile()
               .add(0x400C, kColour | kRelative,
                    words({kRed, 4}) + QByteArray("\x0a\x0a\x80\x3c\x00\x00\x80\x3c\x44\x00", 10))
               .bytes()
        << red << QList<Probe>{{{40, 40}, true}, {{5, 5}, false}, {{75, 40}, false}};
    // A brush object sent in two records: the first marked as continued.
    const QByteArray brush = solidBrush(kGreen);
    QTest::newRow("object in two parts")
        << EmfPlusFile()
               .add(0x4008, 0x8000 | 0x0100 | 2, words({brush.size()}) + brush.left(6))
               .add(0x4008, 0x0100 | 2, brush.mid(6))
               .add(0x400A, 0, words({2, 1}) + floats({10, 10, 20, 20}))
               .bytes()
        << green << QList<Probe>{{{15, 15}, true}};
    QTest::newRow("page in millimetres")
        << EmfPlusFile()
               .add(0x4030, 6, floats({1}))
               .add(0x400A, kColour, fillRect(0, 0, 5, 5))
               .bytes()
        << red << QList<Probe>{{{15, 15}, true}, {{22, 22}, false}};
    // A pen of 4 pixels: version, type, flags, unit pixel, width, then its solid brush.
    const QByteArray pen = words({0xDBC01002, 0, 0, 2}) + floats({4}) + solidBrush(kRed);
    QTest::newRow("line with a pen") << EmfPlusFile()
                                            .add(0x4008, 0x0200 | 1, pen)
                                            .add(0x400D, 1, words({2}) + floats({0, 48, 96, 48}))
                                            .bytes()
                                     << red << QList<Probe>{{{50, 48}, true}, {{50, 40}, false}};
    QTest::newRow("container maps its source to its destination")
        << EmfPlusFile()
               .add(0x4027, 2, floats({0, 0, 96, 96, 0, 0, 48, 48}) + words({1}))
               .add(0x400A, kColour, fillRect(10, 10, 10, 10))
               .add(0x4029, 0, words({1}))
               .add(0x400A, kColour, fillRect(60, 60, 5, 5))
               .bytes()
        << red << QList<Probe>{{{35, 35}, true}, {{62, 62}, true}, {{70, 70}, false}};
    QTest::newRow("ellipse")
        << EmfPlusFile().add(0x400E, kColour, words({kRed}) + floats({10, 10, 76, 76})).bytes()
        << red << QList<Probe>{{{48, 48}, true}, {{13, 13}, false}};
}

void TestEmfPlus::drawsWhatTheRecordsSay() {
    QFETCH(QByteArray, file);
    QFETCH(QRgb, colour);
    QFETCH(QList<Probe>, probes);
    LOAD_OR_FAIL(image, kx::renderEmf(file));
    QCOMPARE(image.size(), QSize(kSide, kSide));
    for (const Probe& p : probes) {
        const QRgb got = image.pixel(p.at);
        if (p.painted)
            QVERIFY2(got == colour, qPrintable(QStringLiteral("(%1, %2) is #%3")
                                                   .arg(p.at.x())
                                                   .arg(p.at.y())
                                                   .arg(got, 8, 16, QLatin1Char('0'))));
        else
            QVERIFY2(qAlpha(got) == 0, qPrintable(QStringLiteral("(%1, %2) painted #%3")
                                                      .arg(p.at.x())
                                                      .arg(p.at.y())
                                                      .arg(got, 8, 16, QLatin1Char('0'))));
    }
}

void TestEmfPlus::refusesRecordsThatDoNotHoldTogether_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("points beyond the record")
        << EmfPlusFile().add(0x400C, kColour, words({kRed, 1000}) + floats({1, 2, 3, 4})).bytes();
    QTest::newRow("object id beyond the table")
        << EmfPlusFile().add(0x4008, 0x0100 | 70, solidBrush(kRed)).bytes();
    QTest::newRow("unknown brush type")
        << EmfPlusFile().add(0x4008, 0x0100 | 1, words({0xDBC01002, 9, 0})).bytes();
    QTest::newRow("font name beyond the record")
        << EmfPlusFile()
               .add(0x4008, 0x0600 | 1, words({0xDBC01002}) + floats({12}) + words({2, 0, 0, 500}))
               .bytes();
    QByteArray cut = EmfPlusFile().add(0x400A, kColour, fillRect(0, 0, 5, 5)).bytes();
    // The record claims more bytes than its comment holds.
    const int at = cut.indexOf(QByteArray("\x0a\x40\x00\x80", 4));
    QVERIFY(at > 0);
    cut[at + 4] = char(0x7F);
    QTest::newRow("record beyond its comment") << cut;
    // Four million points, two bytes each: more drawing than any picture's.
    QByteArray many = words({kRed, 4'000'001});
    many.append(QByteArray(2 * 4'000'001, '\x01'));
    QTest::newRow("more drawing than a picture holds")
        << EmfPlusFile().add(0x400C, kColour | kRelative, many).bytes();
}

void TestEmfPlus::refusesRecordsThatDoNotHoldTogether() {
    QFETCH(QByteArray, file);
    QVERIFY(kx::metafile::isEmfPlusOnly(file));
    const FailureCode code = failureOf([&] { kx::renderEmf(file); });
    QCOMPARE(code, FailureCode::Other);
}

void TestEmfPlus::leavesFilesWithGdiDrawingToTheGdiRecords() {
    EmfPlusFile file;
    file.add(0x400A, kColour, fillRect(0, 0, 96, 96));
    QVERIFY(kx::metafile::isEmfPlusOnly(file.bytes()));
    // EMR_RECTANGLE: the GDI records draw this picture, the EMF+ ones beside them are skipped.
    file.addGdi(words({43, 24, 40, 40, 50, 50}));
    QVERIFY(!kx::metafile::isEmfPlusOnly(file.bytes()));
    LOAD_OR_FAIL(image, kx::renderEmf(file.bytes()));
    QVERIFY(image.pixel(10, 10) != QRgb(kRed));
}

void TestEmfPlus::drawsACorpusFileLikeLibreOffice() {
    // Every EMF+ record kind in one file, no GDI fallback. Measured: 13 % of the pixels far off.
    // LibreOffice draws its hatched pens solid, pens thinner than a pixel faint where the
    // device draws them one pixel wide, and leaves a row of bitmaps out: most of the difference.
    const QString file = QStringLiteral(
        KX_TEST_DATA "/../../../shared/corpus/metafile/libuemf/test_libuemf_p_ref.emf");
    if (!QFile::exists(file))
        QSKIP("the shared corpus is not beside the project");
    const QImage expected(QStringLiteral(KX_TEST_DATA "/emfplus/test_libuemf_p_ref.png"));
    QVERIFY(!expected.isNull());
    LOAD_OR_FAIL(actual, kx::LoadPicture(file));
    const QImage a =
        overWhite(actual).scaled(expected.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    qint64 far = 0;
    for (int y = 0; y < e.height(); ++y)
        for (int x = 0; x < e.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            far += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))}) > 64;
        }
    const double share = double(far) / (double(e.width()) * e.height());
    QVERIFY2(share < 0.15, qPrintable(QStringLiteral("%1 of the pixels far off").arg(share)));
}

namespace {

// Font object 1: DejaVu Sans, its em 20 pixels.
QByteArray dejaVuFont() {
    const QString family = QStringLiteral("DejaVu Sans");
    QByteArray data = words({0xDBC01002}) + floats({20}) + words({2, 0, 0, family.size()});
    for (QChar c : family)
        put16(data, c.unicode());
    return data;
}

// EMR_PLUS_DRAWDRIVERSTRING of `units` (characters or glyph indices, as `options` says) in red
// with font object 1, from (10, 50), one glyph every 14 pixels.
QByteArray driverString(const QList<quint16>& units, int options) {
    QByteArray data = words({kRed, options, 0, units.size()});
    for (quint16 u : units)
        put16(data, u);
    for (qsizetype i = 0; i < units.size(); ++i)
        data += floats({float(10 + 14 * i), 50});
    return data;
}

} // namespace

void TestEmfPlus::drawsDriverGlyphsAsTheirCharacters_data() {
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("text");
    // 1: the glyphs are characters, looked up in the font; 4: only the first origin counts.
    QTest::newRow("each at its origin") << 0 << "Kes";
    QTest::newRow("by the font's advances from the first origin") << 4 << "Kes";
}

void TestEmfPlus::drawsDriverGlyphsAsTheirCharacters() {
    // The same glyphs given as characters and as the font's glyph indices draw the same
    // pixels, at the font's size on the picture.
    QFETCH(int, options);
    QFETCH(QString, text);
    QList<quint16> glyphs;
    for (quint32 g :
         QRawFont::fromFont(QFont(QStringLiteral("DejaVu Sans"))).glyphIndexesForString(text))
        glyphs.append(quint16(g));
    const QList<quint16> characters(text.utf16(), text.utf16() + text.size());
    auto picture = [&](const QList<quint16>& units, int flags) {
        return kx::renderEmf(EmfPlusFile()
                                 .add(0x4008, 0x0600 | 1, dejaVuFont())
                                 .add(0x4036, kColour | 1, driverString(units, options | flags))
                                 .bytes());
    };
    LOAD_OR_FAIL(expected, picture(characters, 1));
    LOAD_OR_FAIL(actual, picture(glyphs, 0));
    const QRect ink = corpustest::inkBounds(overWhite(expected));
    QVERIFY2(ink.height() >= 12 && ink.height() <= 20, "text of a 20-pixel em");
    const QString difference = differenceBeyond(actual, expected, 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

namespace {

// EMR_PLUS_DRAWSTRING of "Kestrix" in `argb` with font object 1, in the box (5, 20, 90, 40).
QByteArray drawString(std::int64_t argb) {
    const QString text = QStringLiteral("Kestrix");
    QByteArray data = words({argb, 0xFFFFFFFF, text.size()}) + floats({5, 20, 90, 40});
    for (QChar c : text)
        put16(data, c.unicode());
    return data;
}

} // namespace

void TestEmfPlus::drawsStringsUnderTransparency_data() {
    QTest::addColumn<QByteArray>("file");
    constexpr std::int64_t kHalfRed = 0x80FF0000;
    struct Plus {
        int type, flags;
        QByteArray data;
    };
    // Font object 1, `before`, the string in `brush` (a colour where `flags` says so), `after`.
    auto file = [](const QList<Plus>& before, std::int64_t brush, int flags,
                   const QList<Plus>& after) {
        EmfPlusFile f;
        f.add(0x4008, 0x0600 | 1, dejaVuFont());
        for (const Plus& r : before)
            f.add(r.type, r.flags, r.data);
        f.add(0x401C, flags | 1, drawString(brush));
        for (const Plus& r : after)
            f.add(r.type, r.flags, r.data);
        return f.bytes();
    };
    QTest::newRow("opaque") << file({}, kRed, kColour, {});
    QTest::newRow("half transparent") << file({}, kHalfRed, kColour, {});
    QTest::newRow("half transparent, in a container")
        << file({{0x4028, 0, words({1})}}, kHalfRed, kColour, {{0x4029, 0, words({1})}});
    QTest::newRow("half transparent, copied as it is") // SetCompositingMode: SourceCopy
        << file({{0x4023, 1, {}}}, kHalfRed, kColour, {});
    QTest::newRow("half transparent brush object")
        << file({{0x4008, 0x0100 | 2, solidBrush(kHalfRed)}}, 2, 0, {});
    QTest::newRow("half transparent, saved state")
        << file({{0x4025, 0, words({1})}}, kHalfRed, kColour, {{0x4026, 0, words({1})}});
}

// A string whose brush lets the page through still shows: reddish ink where the text is.
void TestEmfPlus::drawsStringsUnderTransparency() {
    QFETCH(QByteArray, file);
    LOAD_OR_FAIL(image, kx::renderEmf(file));
    const QImage flat = overWhite(image);
    int reddish = 0;
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x) {
            const QRgb p = flat.pixel(x, y);
            reddish += qRed(p) > 200 && qGreen(p) < 180 && qBlue(p) < 180;
        }
    QVERIFY2(reddish > 40, qPrintable(QStringLiteral("%1 reddish pixels").arg(reddish)));
}

QTEST_MAIN(TestEmfPlus)
#include "tst_emfplus.moc"
