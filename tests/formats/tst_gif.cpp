// GIF's first frame on its logical screen: what the frame leaves of the screen, frames of no
// pixels, LZW data in every form encoders write, and what is refused. The files are written byte
// by byte here, their LZW data by a plain encoder of the test's own.
#include <map>
#include <optional>
#include <utility>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include "LoaderSupport.h"
#include "formats/PictureLoader.h"

namespace {

enum class Lzw {
    Cleared,       // a clear code first and whenever the table is full, an end code last
    DeferredClear, // the table, once full, kept to the end without a clear code
    Bare,          // no clear code first, no end code: the data simply stops
};

// `indices` as LZW codes of `codeSize`, packed LSB first.
QByteArray lzwData(const QList<int>& indices, int codeSize, Lzw form) {
    QByteArray out;
    std::uint32_t bits = 0;
    int count = 0;
    const int clear = 1 << codeSize, end = clear + 1;
    int width = codeSize + 1, next = clear + 2;
    std::map<std::pair<int, int>, int> table;
    auto put = [&](int code) {
        bits |= std::uint32_t(code) << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8)
            out.append(char(bits & 0xFF));
    };
    if (form != Lzw::Bare)
        put(clear);
    int prefix = -1;
    for (int k : indices) {
        if (prefix < 0) {
            prefix = k;
            continue;
        }
        const auto known = table.find({prefix, k});
        if (known != table.end()) {
            prefix = known->second;
            continue;
        }
        put(prefix);
        if (next < 4096) {
            table[{prefix, k}] = next++;
            if (next > (1 << width) && width < 12)
                ++width;
        } else if (form == Lzw::Cleared) {
            put(clear);
            table.clear();
            width = codeSize + 1, next = clear + 2;
        }
        prefix = k;
    }
    if (prefix >= 0)
        put(prefix);
    if (form != Lzw::Bare)
        put(end);
    if (count > 0)
        out.append(char(bits & 0xFF));
    return out;
}

QByteArray subBlocks(const QByteArray& data) {
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size())).append(block);
    }
    return out.append('\0');
}

struct GifLayout {
    QSize screen;
    QList<QRgb> colours; // the global table; its size a power of two
    int backgroundIndex = 0;
    int transparent = -1; // the graphic control extension's index, none when -1
    QRect frame;          // empty for a file of no frame
    bool interlaced = false;
    QList<int> indices; // the frame's pixels, row by row from the top
    int codeSize = 2;
    Lzw form = Lzw::Cleared;
    bool imageData = true; // false: the trailer straight after the frame's descriptor
};

QByteArray gifFile(const GifLayout& s) {
    QByteArray gif("GIF89a");
    put16(gif, s.screen.width());
    put16(gif, s.screen.height());
    int bits = 1;
    while ((2 << (bits - 1)) < s.colours.size())
        ++bits;
    gif.append(char(0x80 | (bits - 1))).append(char(s.backgroundIndex)).append('\0');
    for (QRgb c : s.colours)
        gif.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    if (s.transparent >= 0)
        gif.append(QByteArray("\x21\xF9\x04\x01\x00\x00", 6) + char(s.transparent) + '\0');
    if (!s.frame.isNull()) {
        gif.append(',');
        put16(gif, s.frame.x());
        put16(gif, s.frame.y());
        put16(gif, s.frame.width());
        put16(gif, s.frame.height());
        gif.append(char(s.interlaced ? 0x40 : 0));
        if (!s.imageData)
            return gif.append(';');
        gif.append(char(s.codeSize));
        QList<int> stored;
        const int w = s.frame.width();
        auto row = [&](int y) {
            stored.append(s.indices.mid(qsizetype(y) * w, w));
        };
        if (s.interlaced) {
            const std::pair<int, int> passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
            for (const auto& [start, step] : passes)
                for (int y = start; y < s.frame.height(); y += step)
                    row(y);
        } else {
            stored = s.indices;
        }
        gif.append(subBlocks(lzwData(stored, s.codeSize, s.form)));
    }
    return gif.append(';');
}

// The frame's pixels on a transparent screen, as a browser shows the first frame.
QImage expectedCanvas(const GifLayout& s) {
    QImage canvas(s.screen, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    for (int y = 0; y < s.frame.height(); ++y)
        for (int x = 0; x < s.frame.width(); ++x) {
            const int index = s.indices[y * s.frame.width() + x];
            const QPoint at = s.frame.topLeft() + QPoint(x, y);
            if (index != s.transparent && canvas.rect().contains(at))
                canvas.setPixel(at, s.colours[index]);
        }
    return canvas;
}

QImage over(const QImage& canvas, QColor background) {
    QImage flat(canvas.size(), QImage::Format_RGB32);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = canvas.pixel(x, y);
            flat.setPixel(x, y, qAlpha(p) == 0 ? background.rgb() : p);
        }
    return flat;
}

// Indices that change at every pixel, so that the LZW table fills with short strings.
QList<int> scattered(int count, int colours) {
    QList<int> indices;
    std::uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        indices.append(int((state >> 16) % std::uint32_t(colours)));
    }
    return indices;
}

QList<QRgb> table(int n) {
    QList<QRgb> colours;
    for (int i = 0; i < n; ++i)
        colours.append(qRgb(i * 37 % 256, 255 - i, i * 101 % 256));
    return colours;
}

QString written(const QTemporaryDir& dir, const QByteArray& bytes) {
    QFile out(dir.filePath(QStringLiteral("picture.gif")));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QString();
    return out.fileName();
}

} // namespace

Q_DECLARE_METATYPE(GifLayout)

class TestGif : public QObject {
    Q_OBJECT

private slots:
    void showsTheSurfaceBackgroundWhereNoFramePixelIs_data();
    void showsTheSurfaceBackgroundWhereNoFramePixelIs();
    void decodesEveryFormOfLzwData_data();
    void decodesEveryFormOfLzwData();
    void refusesScreensOfNoPixelsAndDamage_data();
    void refusesScreensOfNoPixelsAndDamage();
};

void TestGif::showsTheSurfaceBackgroundWhereNoFramePixelIs_data() {
    QTest::addColumn<GifLayout>("layout");
    // The screen's background index names red: the part the frame leaves is transparent all
    // the same, as browsers show it.
    const QList<QRgb> colours = {qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    auto layout = [&](QSize screen, QRect frame) {
        GifLayout s{screen, colours, 0, -1, frame, false, {}, 2, Lzw::Cleared};
        for (int i = 0; i < frame.width() * frame.height(); ++i)
            s.indices.append((i * 5 + i / 3) % 4);
        return s;
    };
    QTest::newRow("small frame on a larger screen") << layout({9, 14}, {3, 2, 5, 11});
    QTest::newRow("frame reaching past the screen") << layout({6, 8}, {3, 2, 5, 11});
    QTest::newRow("frame wholly outside the screen") << layout({6, 8}, {7, 9, 5, 11});
    GifLayout interlaced = layout({8, 15}, {1, 3, 5, 11});
    interlaced.interlaced = true;
    QTest::newRow("interlaced frame on a larger screen") << interlaced;
    interlaced.frame.moveTop(9);
    QTest::newRow("interlaced frame reaching past the screen") << interlaced;
    GifLayout see = layout({5, 11}, {0, 0, 5, 11});
    see.transparent = 2;
    QTest::newRow("transparent index in a frame covering the screen") << see;
    see.transparent = 0;
    see.screen = {8, 15};
    QTest::newRow("transparent background index, larger screen") << see;
    QTest::newRow("zero-wide frame") << layout({7, 5}, {2, 1, 0, 4});
    QTest::newRow("zero-high frame") << layout({7, 5}, {2, 1, 4, 0});
    GifLayout bare = layout({7, 5}, {0, 0, 0, 5});
    bare.imageData = false;
    QTest::newRow("zero-wide frame without image data") << bare;
    QTest::newRow("no frame, the trailer after the screen") << layout({7, 5}, {});
    GifLayout tall = layout({4, 3}, {0, 0, 4, 400});
    tall.indices = scattered(4 * 400, 4);
    QTest::newRow("frame far taller than the screen") << tall;
    // Runs of one colour make strings of many pixels that cross rows and the screen's edges.
    GifLayout runs = layout({50, 40}, {23, 17, 40, 30});
    for (int i = 0; i < runs.indices.size(); ++i)
        runs.indices[i] = (i % 40 / 9 + i / 40 / 6) % 4;
    QTest::newRow("long strings across the screen's edges") << runs;
    runs.interlaced = true;
    QTest::newRow("long strings across the screen's edges, interlaced") << runs;
    runs.frame.moveTo(0, 0);
    runs.screen = {3, 2};
    QTest::newRow("long strings, a screen smaller than the frame") << runs;
}

// With the window's background, kestrix-batch's white, and none (the frame's transparency kept).
void TestGif::showsTheSurfaceBackgroundWhereNoFramePixelIs() {
    QFETCH(GifLayout, layout);
    const QImage expected = expectedCanvas(layout);
    QTemporaryDir dir;
    const QString path = written(dir, gifFile(layout));
    QVERIFY(!path.isEmpty());
    for (QColor background : {QColor(Qt::white), QColor(30, 60, 90)}) {
        LOAD_OR_FAIL(picture, kx::LoadPicture(path, background));
        QCOMPARE(kxtest::firstDifference(picture.convertToFormat(QImage::Format_RGB32),
                                         over(expected, background)),
                 QString());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    LOAD_OR_FAIL(kept, kx::decodePicture(file));
    QCOMPARE(kxtest::firstDifference(kept.convertToFormat(QImage::Format_ARGB32), expected),
             QString());
}

void TestGif::decodesEveryFormOfLzwData_data() {
    QTest::addColumn<GifLayout>("layout");
    auto layout = [](int colours, int codeSize, Lzw form) {
        const QSize size(97, 61);
        return GifLayout{size,
                         table(colours),
                         0,
                         -1,
                         QRect(QPoint(), size),
                         false,
                         scattered(size.width() * size.height(), colours),
                         codeSize,
                         form};
    };
    QTest::newRow("code size 2, table full, cleared") << layout(4, 2, Lzw::Cleared);
    QTest::newRow("code size 8, table full, cleared") << layout(256, 8, Lzw::Cleared);
    QTest::newRow("code size 8, table full, clear deferred") << layout(256, 8, Lzw::DeferredClear);
    QTest::newRow("code size 2, no clear code first, no end code") << layout(4, 2, Lzw::Bare);
    QTest::newRow("code size 1") << layout(2, 1, Lzw::DeferredClear);
    // Codes start 12 bits wide and never widen.
    QTest::newRow("code size 11 over 16 colours") << layout(16, 11, Lzw::DeferredClear);
    GifLayout extra = layout(16, 4, Lzw::Cleared);
    extra.indices.append(scattered(500, 16));
    QTest::newRow("codes for more pixels than the frame holds") << extra;
    GifLayout interlaced = layout(256, 8, Lzw::DeferredClear);
    interlaced.interlaced = true;
    QTest::newRow("interlaced, clear deferred") << interlaced;
}

void TestGif::decodesEveryFormOfLzwData() {
    QFETCH(GifLayout, layout);
    QTemporaryDir dir;
    const QString path = written(dir, gifFile(layout));
    QVERIFY(!path.isEmpty());
    LOAD_OR_FAIL(picture, kx::LoadPicture(path));
    QCOMPARE(kxtest::firstDifference(picture.convertToFormat(QImage::Format_RGB32),
                                     over(expectedCanvas(layout), Qt::white)),
             QString());
}

void TestGif::refusesScreensOfNoPixelsAndDamage_data() {
    QTest::addColumn<QByteArray>("file");
    const GifLayout whole{{5, 4}, table(4),         0, -1,          {0, 0, 5, 4},
                          false,  scattered(20, 4), 2, Lzw::Cleared};
    const QByteArray good = gifFile(whole);
    auto screen = [&](int w, int h) {
        QByteArray gif = good;
        gif[6] = char(w), gif[8] = char(h);
        return gif;
    };
    // No pixels to show: the format message, not "too large".
    QTest::newRow("0 x 0 screen") << screen(0, 0);
    QTest::newRow("screen 0 wide") << screen(0, 4);
    QTest::newRow("screen 0 high") << screen(5, 0);
    GifLayout noFrame = whole;
    noFrame.frame = {};
    noFrame.screen = {0, 0};
    QTest::newRow("0 x 0 screen and no frame") << gifFile(noFrame);
    // 6 + 7 bytes of header, 12 of colour table.
    QTest::newRow("cut after the colour table") << good.left(25);
    QTest::newRow("unknown block after the colour table") << good.left(25) + "\x01\x02;";
    const qsizetype codeSize = 25 + 10;
    QVERIFY(good[codeSize] == 2);
    QByteArray wide = good;
    wide[codeSize] = char(12);
    QTest::newRow("LZW code size 12") << wide;
    QByteArray none = good;
    none[codeSize] = char(0);
    QTest::newRow("LZW code size 0") << none;
    // Data that ends before the frame does stays refused too (tst_pictureloader).
}

void TestGif::refusesScreensOfNoPixelsAndDamage() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = written(dir, file);
    QVERIFY(!path.isEmpty());
    QCOMPARE(failureOf([&] { kx::LoadPicture(path); }), FailureCode::Other);
}

QTEST_MAIN(TestGif)
#include "tst_gif.moc"
