// The EMF+ player: files written by the test, each drawing one thing the records can say, the
// records' refusals, and a corpus file with EMF+ records only compared with LibreOffice's drawing.
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTest>

#include "EmfPlusFiles.h"
#include "LoaderSupport.h"
#include "formats/PictureLoader.h"
#include "formats/metafile/EmfPlus.h"
#include "formats/metafile/Metafile.h"

namespace {

constexpr int kColour = 0x8000, kCompressed = 0x4000, kRelative = 0x0800;
constexpr std::int64_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

QByteArray solidBrush(std::int64_t argb) {
    return words({0xDBC01002, 0, argb});
}

QByteArray fillRect(float x, float y, float w, float h, std::int64_t argb = kRed) {
    return words({argb, 1}) + floats({x, y, w, h});
}

// An image object holding the EMF `emf`.
QByteArray metafileImage(const QByteArray& emf) {
    return words({0xDBC01002, 2, 3, emf.size()}) + emf;
}

// An image object holding a WMF of 20 x 20 logical units with a white rectangle whose outline
// lies beyond them: its placeable header held in 24 bytes, its size not counting them.
QByteArray wmfImage() {
    const QByteArray rectangle = words({7}) + shorts({0x041B, 21, 21, -1, -1});
    const QByteArray end = words({3}) + shorts({0});
    const QByteArray wmf = shorts({1, 9, 0x300}) +
                           words({(18 + rectangle.size() + end.size()) / 2}) + shorts({0}) +
                           words({7}) + shorts({0}) + rectangle + end;
    const QByteArray placeable =
        words({0x9AC6CDD7}) + shorts({0, 0, 0, 20, 20, 96}) + words({0}) + shorts({0, 0});
    return words({0xDBC01002, 2, 2, wmf.size()}) + placeable + wmf;
}

struct Probe {
    QPoint at;
    bool painted; // red (or the case's colour) there, or left transparent
};

// One clip record: a rectangle combined by `mode` (0 replace, 1 intersect, 2 union, 3 xor,
// 4 exclude, 5 complement; kSmoothing: smoothing switched on instead), or, for `offset`, the clip
// so far moved by (x, y).
struct ClipStep {
    float x, y, w, h;
    int mode;
    bool offset = false;
};

// `n` small rectangles over the picture, each combined by `mode`, after a first one replacing
// the clip.
constexpr int kSmoothing = -1;

QList<ClipStep> manyClipRectangles(int n, float side, int mode) {
    QList<ClipStep> steps{{4, 4, 88, 88, 0}};
    for (int i = 0; i < n; ++i)
        steps.append({float(i * 37 % 93), float(i * 53 % 93), side, side, mode});
    return steps;
}

} // namespace

Q_DECLARE_METATYPE(QList<Probe>)
Q_DECLARE_METATYPE(QList<ClipStep>)

namespace {

// Whether the clip that `steps` make holds the point `p`, tried point by point: an offset moves
// the clip made before it, so each rectangle is tried at `p` less the offsets after it.
bool clipHolds(const QList<ClipStep>& steps, QPointF p) {
    QList<QPointF> later(steps.size() + 1, QPointF());
    for (qsizetype i = steps.size() - 1; i >= 0; --i)
        later[i] = later[i + 1] + (steps[i].offset ? QPointF(steps[i].x, steps[i].y) : QPointF());
    bool in = true; // no clip: everywhere
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const ClipStep& s = steps[i];
        if (s.offset || s.mode == kSmoothing)
            continue;
        const QPointF q = p - later[i + 1];
        // A centre on an edge is out at the left or top one, in at the right or bottom one, as
        // Qt's rasteriser samples it.
        const bool r = q.x() > s.x && q.x() <= s.x + s.w && q.y() > s.y && q.y() <= s.y + s.h;
        const bool modes[] = {r, in && r, in || r, in != r, in && !r, r && !in};
        in = modes[s.mode];
    }
    return in;
}

// The same clip as the player combined it before it kept rectangles as pixels: with the paths'
// own operations and set at every step, sampled as the smoothing was then; then the page filled
// red through it.
QImage clippedByPaths(const QList<ClipStep>& steps) {
    bool smoothing = false, smoothedWhenSet = false;
    QPainterPath everywhere;
    everywhere.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
    QPainterPath clip = everywhere;
    for (const ClipStep& s : steps) {
        if (s.mode == kSmoothing) {
            smoothing = true;
            continue;
        }
        smoothedWhenSet = smoothing;
        if (s.offset) {
            clip.translate(s.x, s.y);
            continue;
        }
        QPainterPath next;
        next.addRect(QRectF(s.x, s.y, s.w, s.h));
        switch (s.mode) {
        case 0:
            clip = next;
            break;
        case 1:
            clip = clip.intersected(next);
            break;
        case 2:
            clip = clip.united(next);
            break;
        case 3:
            clip = clip.united(next).subtracted(clip.intersected(next));
            break;
        case 4:
            clip = clip.subtracted(next);
            break;
        default:
            clip = next.subtracted(clip);
            break;
        }
    }
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, smoothedWhenSet);
    painter.setClipPath(clip);
    painter.fillRect(image.rect(), QColor::fromRgba(QRgb(kRed)));
    return image;
}

} // namespace

class TestEmfPlus : public QObject {
    Q_OBJECT

private slots:
    void drawsWhatTheRecordsSay_data();
    void drawsWhatTheRecordsSay();
    void refusesRecordsThatDoNotHoldTogether_data();
    void refusesRecordsThatDoNotHoldTogether();
    void leavesFilesWithGdiDrawingToTheGdiRecords();
    void drawsPensNarrowerThanAPixelFaintly_data();
    void drawsPensNarrowerThanAPixelFaintly();
    void drawsCompressedBitmapsThatAreWhole_data();
    void drawsCompressedBitmapsThatAreWhole();
    void drawsACorpusFileLikeLibreOffice();
    void drawsDriverGlyphsAsTheirCharacters_data();
    void drawsDriverGlyphsAsTheirCharacters();
    void drawsStringsUnderTransparency_data();
    void drawsStringsUnderTransparency();
    void combinesClipRectangles_data();
    void combinesClipRectangles();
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
    // The parts of a large object: here every one marked as continued, the whole size reached.
    QTest::newRow("object in two parts, both marked")
        << EmfPlusFile()
               .add(0x4008, 0x8000 | 0x0100 | 2, words({brush.size()}) + brush.left(6))
               .add(0x4008, 0x8000 | 0x0100 | 2, words({brush.size()}) + brush.mid(6))
               .add(0x400A, 0, words({2, 1}) + floats({10, 10, 20, 20}))
               .bytes()
        << green << QList<Probe>{{{15, 15}, true}};
    QTest::newRow("pixels of the device, whatever resolution the header states")
        << EmfPlusFile(kSide, 192).add(0x400A, kColour, fillRect(10, 10, 20, 20)).bytes() << red
        << QList<Probe>{{{25, 25}, true}, {{35, 35}, false}};
    // Pictures of 20 x 20 pixels: EMF+ records filling it red, or a GDI rectangle, white, whose
    // outline lies beyond it.
    const QByteArray redPicture =
        EmfPlusFile(20).add(0x400A, kColour, fillRect(0, 0, 20, 20)).bytes();
    const QByteArray whitePicture = EmfPlusFile(20).addGdi(words({43, 24, -1, -1, 21, 21})).bytes();
    QTest::newRow("embedded picture drawn to three points")
        << EmfPlusFile()
               .add(0x4008, 0x0500 | 1, metafileImage(redPicture))
               .add(0x401B, 1,
                    words({0, 2}) + floats({0, 0, 20, 20}) + words({3}) +
                        floats({40, 40, 80, 40, 40, 60}))
               .bytes()
        << red
        << QList<Probe>{{{60, 50}, true}, {{30, 50}, false}, {{60, 65}, false}, {{85, 50}, false}};
    QTest::newRow("embedded picture's GDI records drawn into a rectangle")
        << EmfPlusFile()
               .add(0x4008, 0x0500 | 1, metafileImage(whitePicture))
               .add(0x401A, 1, words({0, 2}) + floats({0, 0, 20, 20}) + floats({10, 50, 30, 30}))
               .bytes()
        << QRgb(0xFFFFFFFF) << QList<Probe>{{{25, 65}, true}, {{10, 50}, true}, {{5, 65}, false}};
    QTest::newRow("embedded WMF drawn into a rectangle")
        << EmfPlusFile()
               .add(0x4008, 0x0500 | 1, wmfImage())
               .add(0x401A, 1, words({0, 2}) + floats({0, 0, 20, 20}) + floats({10, 50, 30, 30}))
               .bytes()
        << QRgb(0xFFFFFFFF) << QList<Probe>{{{25, 65}, true}, {{10, 50}, true}, {{5, 65}, false}};
    // Sixteen drawings of an embedded picture in a row, and a seventeenth left out.
    EmfPlusFile manyPictures;
    manyPictures.add(0x4008, 0x0500 | 1, metafileImage(redPicture));
    for (int i = 0; i < 17; ++i)
        manyPictures.add(0x401A, 1,
                         words({0, 2}) + floats({0, 0, 20, 20}) + floats({5.0f * i, 80, 4, 4}));
    QTest::newRow("embedded pictures drawn sixteen times at most")
        << manyPictures.bytes() << red
        << QList<Probe>{{{2, 82}, true}, {{77, 82}, true}, {{82, 82}, false}};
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
    QCOMPARE(image.size(), QSize(kPictureSide, kPictureSide));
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

void TestEmfPlus::drawsPensNarrowerThanAPixelFaintly_data() {
    QTest::addColumn<float>("width"); // pixels
    QTest::addColumn<int>("alpha");   // of the line's pixels
    QTest::newRow("a tenth of a pixel") << 0.1f << 26;
    QTest::newRow("half a pixel") << 0.5f << 128;
    QTest::newRow("two pixels") << 2.0f << 255;
}

void TestEmfPlus::drawsPensNarrowerThanAPixelFaintly() {
    QFETCH(float, width);
    QFETCH(int, alpha);
    // A red pen of `width` pixels; a line across the picture at y = 48.
    const QByteArray pen = words({0xDBC01002, 0, 0, 2}) + floats({width}) + solidBrush(kRed);
    LOAD_OR_FAIL(image, kx::renderEmf(EmfPlusFile()
                                          .add(0x4008, 0x0200 | 1, pen)
                                          .add(0x400D, 1, words({2}) + floats({0, 48, 96, 48}))
                                          .bytes()));
    for (int x : {20, 50, 80}) {
        QColor strongest(Qt::transparent);
        for (int y = 44; y < 52; ++y)
            if (image.pixelColor(x, y).alpha() > strongest.alpha())
                strongest = image.pixelColor(x, y);
        QVERIFY2(std::abs(strongest.alpha() - alpha) <= 3 && strongest.red() >= 250 &&
                     strongest.green() <= 5,
                 qPrintable(strongest.name(QColor::HexArgb)));
    }
}

void TestEmfPlus::drawsCompressedBitmapsThatAreWhole_data() {
    QTest::addColumn<QByteArray>("picture"); // the compressed bitmap's file
    QTest::addColumn<bool>("drawn");
    QImage red(8, 8, QImage::Format_Indexed8);
    red.setColorTable({kRed});
    red.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(red.save(&buffer, "PNG"));
    QTest::newRow("palette PNG") << png << true;
    // As a BMP's or a DIB's PNG: a picture cut short is drawn as nothing.
    QTest::newRow("PNG without its end") << png.left(png.size() - 12) << false;
}

void TestEmfPlus::drawsCompressedBitmapsThatAreWhole() {
    QFETCH(QByteArray, picture);
    QFETCH(bool, drawn);
    // An image object: version, bitmap, 8 x 8, stride, 32-bit ARGB, compressed; then DrawImage
    // of its source rectangle over the whole picture.
    const QByteArray image = words({0xDBC01002, 1, 8, 8, 0, 0x0026200A, 1}) + picture;
    LOAD_OR_FAIL(
        out, kx::renderEmf(
                 EmfPlusFile()
                     .add(0x4008, 0x0500 | 1, image)
                     .add(0x401A, 1, words({0, 2}) + floats({0, 0, 8, 8}) + floats({0, 0, 96, 96}))
                     .bytes()));
    QCOMPARE(out.pixelColor(48, 48), drawn ? QColor(Qt::red) : QColor(Qt::transparent));
}

void TestEmfPlus::drawsACorpusFileLikeLibreOffice() {
    // Every EMF+ record kind in one file, no GDI fallback. Measured: 8 % of the pixels far off.
    // LibreOffice draws its hatched pens solid and leaves a row of bitmaps out: most of the
    // difference.
    const QString file = QStringLiteral(KX_CORPUS "/libuemf/test_libuemf_p_ref.emf");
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

void TestEmfPlus::combinesClipRectangles_data() {
    QTest::addColumn<QList<ClipStep>>("steps");
    QTest::addColumn<bool>("fewEnoughForPaths"); // also compared with the paths' drawing
    QTest::newRow("two united") << QList<ClipStep>{{10, 10, 30, 30, 0}, {50, 50, 30, 30, 2}}
                                << true;
    QTest::newRow("intersected") << QList<ClipStep>{{0, 0, 60, 60, 0}, {30, 20, 60, 60, 1}} << true;
    QTest::newRow("xor") << QList<ClipStep>{{10, 10, 50, 50, 0}, {30, 30, 50, 50, 3}} << true;
    QTest::newRow("excluded from no clip") << QList<ClipStep>{{20, 20, 40, 40, 4}} << true;
    QTest::newRow("united with no clip") << QList<ClipStep>{{20, 20, 40, 40, 2}} << true;
    QTest::newRow("complement") << QList<ClipStep>{{10, 10, 40, 40, 0}, {0, 0, 96, 80, 5}} << true;
    QTest::newRow("every mode in turn")
        << QList<ClipStep>{{5, 5, 80, 80, 0},   {20, 0, 10, 96, 4}, {0, 40, 96, 8, 3},
                           {60, 60, 30, 30, 2}, {0, 0, 90, 90, 1},  {0, 0, 96, 96, 5},
                           {40, 10, 20, 20, 2}}
        << true;
    QTest::newRow("an empty rectangle intersected")
        << QList<ClipStep>{{10, 10, 50, 50, 0}, {20, 20, 0, 30, 1}} << true;
    QTest::newRow("offset by whole pixels") << QList<ClipStep>{{10, 10, 20, 20, 0},
                                                               {50, 0, 20, 20, 2},
                                                               {7, 30, 0, 0, 0, true},
                                                               {0, 0, 40, 96, 4}}
                                            << true;
    // Corners between pixels but clear of their centres take whole pixels; an offset of a
    // fraction of one turns the clip back into its path.
    QTest::newRow("corners between pixels")
        << QList<ClipStep>{{10.25f, 10.25f, 30, 30, 0}, {30, 30, 40.75f, 40.25f, 2}} << true;
    // Edges exactly on pixel centres take whole pixels too, rounded half up as Qt's rasteriser
    // samples them.
    QTest::newRow("corners on pixel centres") << QList<ClipStep>{{10.5f, 10.5f, 30, 30, 0},
                                                                 {30.5f, 20, 40, 40.5f, 2},
                                                                 {0, 60.5f, 50, 8, 4}}
                                              << true;
    QTest::newRow("corners near pixel centres")
        << QList<ClipStep>{{10.49f, 20.47f, 30.04f, 20, 0}, {40.52f, 10.54f, 20, 30.02f, 2}}
        << true;
    QTest::newRow("offset by a fraction of a pixel") << QList<ClipStep>{{10, 10, 20, 20, 0},
                                                                        {50, 0, 20, 20, 3},
                                                                        {0.25f, 3, 0, 0, 0, true},
                                                                        {0, 0, 40, 96, 4}}
                                                     << true;
    QTest::newRow("thousands excluded") << manyClipRectangles(4000, 2, 4) << false;
    QTest::newRow("thousands united") << manyClipRectangles(4000, 1, 2) << false;
    QTest::newRow("thousands in xor") << manyClipRectangles(3000, 3, 3) << false;
    QTest::newRow("corners between pixels, moved by a fraction, excluded again")
        << QList<ClipStep>{{10.25f, 10.25f, 30, 30, 0},
                           {30.2f, 30, 40.75f, 40.25f, 3},
                           {0.25f, 3, 0, 0, 0, true},
                           {0, 0, 40.8f, 96, 4}}
        << true;
    QTest::newRow("smoothed, corners between pixels")
        << QList<ClipStep>{{0, 0, 0, 0, kSmoothing},
                           {10.25f, 10.3f, 30, 30, 0},
                           {30.2f, 30, 40.75f, 40.25f, 2},
                           {0, 0, 50.2f, 96, 4}}
        << true;
    QTest::newRow("smoothed, whole pixels")
        << QList<ClipStep>{{0, 0, 0, 0, kSmoothing}, {10, 10, 30, 30, 0}, {30, 30, 40, 40, 3}}
        << true;
    // A clip snapped without smoothing is sampled anew once smoothing is on.
    QTest::newRow("snapped, then smoothed and moved")
        << QList<ClipStep>{{10.25f, 10.25f, 30, 30, 0},
                           {30.2f, 30, 40.75f, 40.25f, 2},
                           {0, 0, 0, 0, kSmoothing},
                           {2, 3, 0, 0, 0, true}}
        << true;
    QTest::newRow("snapped, then smoothed and combined")
        << QList<ClipStep>{{10.25f, 10.25f, 30, 30, 0},
                           {0, 0, 0, 0, kSmoothing},
                           {20, 20, 40, 40, 2}}
        << true;
    QTest::newRow("thousands with corners between pixels")
        << manyClipRectangles(3000, 2.3f, 4) << false;
    QList<ClipStep> moved = manyClipRectangles(3000, 2, 4);
    moved.append({3, -2, 0, 0, 0, true});
    moved.append({30, 30, 30, 30, 4});
    QTest::newRow("thousands excluded, moved, excluded again") << moved << false;
}

void TestEmfPlus::combinesClipRectangles() {
    QFETCH(QList<ClipStep>, steps);
    QFETCH(bool, fewEnoughForPaths);
    EmfPlusFile file;
    bool smoothed = false; // then compared with the paths' drawing only
    for (const ClipStep& s : steps) {
        smoothed = smoothed || s.mode == kSmoothing;
        if (s.mode == kSmoothing)
            file.add(0x401E, 1, {});
        else if (s.offset)
            file.add(0x4035, 0, floats({s.x, s.y}));
        else
            file.add(0x4032, s.mode << 8, floats({s.x, s.y, s.w, s.h}));
    }
    file.add(0x400A, kColour, fillRect(0, 0, kSide, kSide));
    LOAD_OR_FAIL(image, kx::renderEmf(file.bytes()));
    QCOMPARE(image.size(), QSize(kPictureSide, kPictureSide));
    const QImage paths = fewEnoughForPaths ? clippedByPaths(steps) : QImage();
    int painted = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const QRgb got = image.pixel(x, y);
            const bool in = clipHolds(steps, QPointF(x + 0.5, y + 0.5));
            painted += in;
            if ((!smoothed && got != (in ? QRgb(kRed) : 0u)) ||
                (fewEnoughForPaths && paths.pixel(x, y) != got))
                QFAIL(qPrintable(
                    QStringLiteral("(%1, %2) is #%3, %4 expected (paths: #%5)")
                        .arg(x)
                        .arg(y)
                        .arg(got, 8, 16, QLatin1Char('0'))
                        .arg(in ? "red" : "nothing")
                        .arg(paths.isNull() ? 0 : paths.pixel(x, y), 8, 16, QLatin1Char('0'))));
        }
    // Each case paints some of the page (a union with no clip all of it).
    QVERIFY(painted > 0 || QTest::currentDataTag() == QByteArray("an empty rectangle intersected"));
}

QTEST_MAIN(TestEmfPlus)
#include "tst_emfplus.moc"
