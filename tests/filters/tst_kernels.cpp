// The kernels against their definitions (Reference.h): worked examples, every geometry from one to
// eight pixels wide, and exhaustive comparisons wherever the input space can be walked. The whole
// suite runs once on the portable kernels and once more on the AVX2 ones where the processor has
// AVX2, so both builds of every kernel are proven.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <random>

#include <QTest>

#include "Reference.h"
#include "TestPicture.h"
#include "filters/KernelPath.h"
#include "filters/Neighbourhood.h"
#include "filters/Parallel.h"
#include "filters/PerPixel.h"
#include "filters/Random.h"
#include "filters/Rounding.h"

using namespace kx;
using kxtest::TestPicture;

namespace {

using Kernel = std::function<void(const PixelView&)>;

struct Operation {
    const char* name;
    Kernel fast;
    Kernel reference;
};

const SplitMix64 kFixedRandom(0x1234567890ABCDEFull);

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"invert", invertPixels, ref::invert},
        {"contrast", contrastBytes, ref::contrast},
        {"rgb", rotateRgb, ref::rotate},
        {"gray", grayscalePixels, ref::grayPass},
        {"sepia", sepiaPixels, ref::sepia},
        {"mono2", [](const PixelView& v) { binarizePixels(v, binarizeThreshold(v, 2)); },
         [](const PixelView& v) {
             ref::binarize(v, 2);
         }},
        {"mono3", [](const PixelView& v) { binarizePixels(v, binarizeThreshold(v, 3)); },
         [](const PixelView& v) {
             ref::binarize(v, 3);
         }},
        {"mono4", [](const PixelView& v) { binarizePixels(v, binarizeThreshold(v, 4)); },
         [](const PixelView& v) {
             ref::binarize(v, 4);
         }},
        {"sharpen", sharpenBytes, ref::sharpen},
        {"soften", softenBytes, ref::soften},
        {"emboss0", [](const PixelView& v) { embossBytes(v, 0); },
         [](const PixelView& v) {
             ref::emboss(v, 0);
         }},
        {"emboss1", [](const PixelView& v) { embossBytes(v, 1); },
         [](const PixelView& v) {
             ref::emboss(v, 1);
         }},
        {"emboss2", [](const PixelView& v) { embossBytes(v, 2); },
         [](const PixelView& v) {
             ref::emboss(v, 2);
         }},
        {"diffuse", [](const PixelView& v) { diffusePixels(v, kFixedRandom); },
         [](const PixelView& v) {
             ref::diffuse(v, kFixedRandom);
         }},
        {"outline", outlineBytes, ref::outline},
    };
    return ops;
}

const Operation& operation(const QString& name) {
    for (const Operation& op : operations())
        if (name == QLatin1String(op.name))
            return op;
    qFatal("no operation %s", qPrintable(name));
}

// Runs the fast kernel and the reference on copies of `picture`; empty when they agree.
QString compareWithReference(const Operation& op, const TestPicture& picture) {
    TestPicture fast = picture, slow = picture;
    op.fast(fast.view());
    op.reference(slow.view());
    return kxtest::firstByteDifference(fast.bytes, slow.bytes, picture.stride);
}

// One pixel (blue, green, red) through a kernel, in a 1 x 1 picture.
std::array<int, 3> onePixel(const Kernel& kernel, int b, int g, int r) {
    TestPicture pic(1, 1);
    pic.fillPixels(std::uint8_t(b), std::uint8_t(g), std::uint8_t(r));
    kernel(pic.view());
    return {pic.pixel(0, 0)[0], pic.pixel(0, 0)[1], pic.pixel(0, 0)[2]};
}

using Pixel = std::array<int, 3>;

} // namespace

Q_DECLARE_METATYPE(Pixel)

class TestKernels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qInfo("kernels: %s", kernelPath() == KernelPath::Avx2 ? "AVX2" : "portable");
    }

    void roundsHalfToEven_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("rounded");
        for (auto [x, r] : std::vector<std::pair<double, double>>{{0.5, 0},
                                                                  {1.5, 2},
                                                                  {2.5, 2},
                                                                  {-0.5, 0},
                                                                  {-1.5, -2},
                                                                  {66.49, 66},
                                                                  {66.51, 67},
                                                                  {-2.0, -2}})
            QTest::addRow("%g", x) << x << r;
    }
    void roundsHalfToEven() {
        QFETCH(double, x);
        QFETCH(double, rounded);
        QCOMPARE(roundHalfEven(x), rounded);
    }

    // Every geometry from one to eight pixels wide (every fill-byte case, rowStride from 4 up)
    // and wider ones that reach the vector loops, random pixel bytes, fill bytes 0.
    void matchesDefinition_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 21, 64, 203};
        const int heights[] = {1, 2, 3, 4, 7};
        for (const Operation& op : operations())
            for (int w : widths)
                for (int h : heights)
                    QTest::addRow("%s %dx%d", op.name, w, h) << QString(op.name) << w << h;
    }
    void matchesDefinition() {
        QFETCH(QString, op);
        QFETCH(int, width);
        QFETCH(int, height);
        for (std::uint32_t seed : {1u, 2u}) {
            TestPicture pic(width, height);
            pic.randomize(seed * 1000 + std::uint32_t(width * 10 + height));
            const QString diff = compareWithReference(operation(op), pic);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
    }

    // Bands over the thread pool give the bytes of one pass on the calling thread (which the
    // tests above prove equal to the definitions), for every operation. Small pictures are cut
    // into bands of two or three rows, so that band edges fall at odd rows, next to the rows the
    // flat passes leave alone, and at every fill-byte case; the large ones are banded by the
    // default band size, with and without fill bytes.
    void bandsMatchOneThread_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("smallBands");
        struct Case {
            int width, height, bands;
            bool smallBands;
        };
        const Case cases[] = {{1, 6, 2, true},        {1, 9, 4, true},       {2, 7, 3, true},
                              {3, 6, 3, true},        {4, 10, 3, true},      {5, 8, 2, true},
                              {6, 11, 5, true},       {7, 13, 6, true},      {8, 9, 4, true},
                              {21, 17, 7, true},      {203, 31, 16, true},   {64, 40, 40, true},
                              {1100, 2000, 4, false}, {1101, 2000, 4, false}};
        for (const Operation& op : operations())
            for (const Case& c : cases)
                QTest::addRow("%s %dx%d in %d%s", op.name, c.width, c.height, c.bands,
                              c.smallBands ? " small" : "")
                    << QString(op.name) << c.width << c.height << c.bands << c.smallBands;
    }
    void bandsMatchOneThread() {
        QFETCH(QString, op);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bands);
        QFETCH(bool, smallBands);
        TestPicture pic(width, height);
        pic.randomize(std::uint32_t(width * 7919 + height));
        TestPicture one = pic, many = pic;
        setKernelThreads(1);
        operation(op).fast(one.view());
        setKernelThreads(bands);
        setBandPixels(smallBands ? 1 : 0);
        // Soften, which rewrites the fewest rows, is cut into bands too.
        QVERIFY(bandEdges(height - 2, smallBands ? 2 : 1048576 / width).size() > 2);
        operation(op).fast(many.view());
        setBandPixels(0);
        setKernelThreads(0);
        const QString diff = kxtest::firstByteDifference(many.bytes, one.bytes, pic.stride);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void perPixelExamples_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<Pixel>("in");
        QTest::addColumn<Pixel>("out");
        QTest::newRow("contrast 127 128") << "contrast" << Pixel{127, 128, 0} << Pixel{0, 255, 0};
        QTest::newRow("contrast mixed") << "contrast" << Pixel{200, 100, 128} << Pixel{255, 0, 255};
        QTest::newRow("gray 10 20 30") << "gray" << Pixel{10, 20, 30} << Pixel{20, 20, 20};
        QTest::newRow("gray 0 0 1") << "gray" << Pixel{0, 0, 1} << Pixel{0, 0, 0};
        QTest::newRow("gray 0 1 1") << "gray" << Pixel{0, 1, 1} << Pixel{1, 1, 1};
        QTest::newRow("gray 255 255 254") << "gray" << Pixel{255, 255, 254} << Pixel{255, 255, 255};
        QTest::newRow("sepia black") << "sepia" << Pixel{0, 0, 0} << Pixel{0, 66, 132};
        QTest::newRow("sepia white") << "sepia" << Pixel{255, 255, 255} << Pixel{255, 255, 255};
        QTest::newRow("sepia 10 20 30") << "sepia" << Pixel{10, 20, 30} << Pixel{10, 81, 146};
        QTest::newRow("rgb 1 2 3") << "rgb" << Pixel{1, 2, 3} << Pixel{2, 3, 1};
        QTest::newRow("rgb 2 3 1") << "rgb" << Pixel{2, 3, 1} << Pixel{3, 1, 2};
        QTest::newRow("rgb 3 1 2") << "rgb" << Pixel{3, 1, 2} << Pixel{1, 2, 3};
        QTest::newRow("invert") << "invert" << Pixel{0, 100, 255} << Pixel{255, 155, 0};
        // A one-pixel picture: the mean is the pixel's own, so n = 4 sets the bar above it.
        QTest::newRow("mono2 one pixel") << "mono2" << Pixel{100, 100, 100} << Pixel{255, 255, 255};
        QTest::newRow("mono3 one pixel") << "mono3" << Pixel{100, 100, 100} << Pixel{255, 255, 255};
        QTest::newRow("mono4 one pixel") << "mono4" << Pixel{100, 100, 100} << Pixel{0, 0, 0};
        QTest::newRow("mono3 0 0 3") << "mono3" << Pixel{0, 0, 3} << Pixel{255, 255, 255};
    }
    void perPixelExamples() {
        QFETCH(QString, op);
        QFETCH(Pixel, in);
        QFETCH(Pixel, out);
        QCOMPARE(onePixel(operation(op).fast, in[0], in[1], in[2]), out);
    }

    void binarizeExamples_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("result");
        for (int n : {2, 3, 4})
            QTest::addRow("black n=%d", n) << 3 << 0 << n << 0 << 255;
        // Every pixel, the top row's rightmost one included, follows the threshold.
        QTest::newRow("100 n=2") << 4 << 100 << 2 << 67 << 255;
        QTest::newRow("100 n=3") << 4 << 100 << 3 << 100 << 255;
        QTest::newRow("100 n=4") << 4 << 100 << 4 << 133 << 0;
        // Fill bytes no longer pull the mean down: 5 wide has one fill byte per row.
        QTest::newRow("100 n=3 with fill") << 5 << 100 << 3 << 100 << 255;
    }
    void binarizeExamples() {
        QFETCH(int, width);
        QFETCH(int, value);
        QFETCH(int, n);
        QFETCH(int, threshold);
        QFETCH(int, result);
        TestPicture pic(width, 2);
        pic.fillPixels(std::uint8_t(value), std::uint8_t(value), std::uint8_t(value));
        QCOMPARE(binarizeThreshold(pic.view(), n), threshold);
        binarizePixels(pic.view(), threshold);
        TestPicture want(width, 2);
        want.fillPixels(std::uint8_t(result), std::uint8_t(result), std::uint8_t(result));
        QCOMPARE(pic.bytes, want.bytes);
    }

    // Totals far beyond 2^32 give the mean, not a wrapped sum.
    void binarizeLargeTotal() {
        TestPicture pic(6000, 1500);
        pic.fillPixels(255, 255, 254);
        QCOMPARE(binarizeThreshold(pic.view(), 3), 255); // mean 254.67
        QCOMPARE(binarizeThreshold(pic.view(), 2), 170);
    }

    void sharpenExamples_data() {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("upperLeft");
        QTest::addColumn<int>("result");
        QTest::newRow("1.5 -> 2") << 1 << 0 << 2;
        QTest::newRow("2.5 -> 2") << 3 << 4 << 2;
        QTest::newRow("3.5 -> 4") << 3 << 2 << 4;
        QTest::newRow("-127.5 clamped") << 0 << 255 << 0;
        QTest::newRow("382.5 clamped") << 255 << 0 << 255;
    }
    void sharpenExamples() {
        QFETCH(int, byte);
        QFETCH(int, upperLeft);
        QFETCH(int, result);
        TestPicture pic(2, 2); // rowStride 8: byte 0's upper-left neighbour is byte 5
        pic.bytes[0] = std::uint8_t(byte);
        pic.bytes[5] = std::uint8_t(upperLeft);
        sharpenBytes(pic.view());
        QCOMPARE(int(pic.bytes[0]), result);
    }

    void outlineExamples_data() {
        QTest::addColumn<int>("upperRight");
        QTest::addColumn<int>("result");
        QTest::newRow("0.5 -> 0") << 101 << 255;
        QTest::newRow("1.5 -> 2") << 103 << 253;
        QTest::newRow("2.5 -> 2") << 105 << 253;
    }
    void outlineExamples() {
        QFETCH(int, upperRight);
        QFETCH(int, result);
        // rowStride 12: byte 0 against bytes 15 (upper right) and 9 (a fill byte, which the gray
        // pass leaves alone); pixels of one value stay as they are through the gray pass.
        TestPicture pic(3, 2);
        std::fill_n(pic.pixel(0, 0), 3, std::uint8_t(100));
        pic.bytes[9] = 100;
        std::fill_n(pic.pixel(1, 1), 3, std::uint8_t(upperRight));
        outlineBytes(pic.view());
        QCOMPARE(int(pic.bytes[0]), result);
    }

    // One colour, a width without fill bytes: sharpen and soften keep it; emboss gives the flat
    // relief of its style everywhere but the top row, which only goes gray (all of it).
    void uniformPicture_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("body");
        QTest::addColumn<int>("topRow");
        QTest::newRow("sharpen") << "sharpen" << -1 << -1;
        QTest::newRow("soften") << "soften" << -1 << -1;
        QTest::newRow("emboss metal") << "emboss0" << 0 << 60;
        QTest::newRow("emboss clay") << "emboss1" << 128 << 60;
        QTest::newRow("emboss plaster") << "emboss2" << 255 << 60;
    }
    void uniformPicture() {
        QFETCH(QString, op);
        QFETCH(int, body);
        QFETCH(int, topRow);
        TestPicture pic(8, 4);
        pic.fillPixels(30, 60, 90);
        TestPicture want = pic;
        if (body >= 0) {
            want.fillPixels(std::uint8_t(body), std::uint8_t(body), std::uint8_t(body));
            for (int k = 0; k < 3 * want.width; ++k)
                want.pixel(0, want.height - 1)[k] = std::uint8_t(topRow);
        }
        operation(op).fast(pic.view());
        const QString diff = kxtest::firstByteDifference(pic.bytes, want.bytes, pic.stride);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // One row high: the flat passes have nothing to do, the gray passes still run, and diffuse
    // takes every pixel from the row itself.
    void oneRowHigh_data() {
        QTest::addColumn<int>("width");
        for (int w = 1; w <= 8; ++w)
            QTest::addRow("%d wide", w) << w;
    }
    void oneRowHigh() {
        QFETCH(int, width);
        TestPicture start(width, 1);
        start.randomize(std::uint32_t(width), 1, 255);
        for (const Kernel& unchanged : std::vector<Kernel>{sharpenBytes, softenBytes}) {
            TestPicture pic = start;
            unchanged(pic.view());
            QCOMPARE(pic.bytes, start.bytes);
        }
        TestPicture gray = start;
        grayscalePixels(gray.view());
        for (const Kernel& grayOnly :
             std::vector<Kernel>{[](const PixelView& v) { embossBytes(v, 0); },
                                 [](const PixelView& v) { embossBytes(v, 1); },
                                 [](const PixelView& v) { embossBytes(v, 2); }, outlineBytes}) {
            TestPicture pic = start;
            grayOnly(pic.view());
            QCOMPARE(pic.bytes, gray.bytes);
        }
        TestPicture pic = start;
        diffusePixels(pic.view(), SplitMix64(std::uint64_t(width) * 77));
        for (int x = 0; x < width; ++x) {
            bool found = false;
            for (int sx = std::max(0, x - 2); sx <= std::min(width - 1, x + 2); ++sx)
                found =
                    found || std::equal(pic.pixel(x, 0), pic.pixel(x, 0) + 3, start.pixel(sx, 0));
            QVERIFY2(found, qPrintable(QStringLiteral("pixel %1 is no pixel of the row").arg(x)));
        }
    }

    void roundTrips() {
        TestPicture start(7, 5);
        start.randomize(7);
        TestPicture pic = start;
        rotateRgb(pic.view());
        QVERIFY(pic.bytes != start.bytes);
        rotateRgb(pic.view());
        rotateRgb(pic.view());
        QCOMPARE(pic.bytes, start.bytes);
        invertPixels(pic.view());
        QVERIFY(pic.bytes != start.bytes);
        invertPixels(pic.view());
        QCOMPARE(pic.bytes, start.bytes);
    }

    // Every colour of 256^3, once each, through grayscale: the integer mean equals the
    // double-precision sum of thirds everywhere. Shifted by 32 pixels as well, so that the colours
    // the vector kernel leaves to its scalar ends in one run go through its vectors in the other.
    void grayAllColours_data() {
        QTest::addColumn<std::uint32_t>("shift");
        QTest::newRow("in place") << 0u;
        QTest::newRow("shifted") << 32u;
    }
    void grayAllColours() {
        QFETCH(std::uint32_t, shift);
        TestPicture pic(4096, 4096);
        for (std::uint32_t i = 0; i < (1u << 24); ++i) {
            std::uint8_t* px = pic.bytes.data() + 3 * std::size_t((i + shift) & 0xFFFFFF);
            px[0] = std::uint8_t(i);
            px[1] = std::uint8_t(i >> 8);
            px[2] = std::uint8_t(i >> 16);
        }
        const QString diff = compareWithReference(operation("gray"), pic);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The pixel rule of binarisation compares the byte sum with 3T - 1; every sum 0..765 against
    // every threshold the mean can give (and beyond), and all 256^3 colours at the usual ones.
    void binarizeRuleExhaustive() {
        TestPicture sums(766, 1);
        for (int s = 0; s < 766; ++s) {
            sums.pixel(s, 0)[0] = std::uint8_t(std::min(s, 255));
            sums.pixel(s, 0)[1] = std::uint8_t(std::clamp(s - 255, 0, 255));
            sums.pixel(s, 0)[2] = std::uint8_t(std::max(s - 510, 0));
        }
        for (int t = -2; t <= 342; ++t) {
            TestPicture pic = sums;
            binarizePixels(pic.view(), t);
            for (int s = 0; s < 766; ++s) {
                const std::uint8_t* in = sums.pixel(s, 0);
                const int want = ref::gray(in[0], in[1], in[2]) >= t ? 255 : 0;
                if (pic.pixel(s, 0)[0] != want || pic.pixel(s, 0)[2] != want)
                    QFAIL(qPrintable(QStringLiteral("sum %1, threshold %2").arg(s).arg(t)));
            }
        }
        TestPicture all(4096, 4096);
        for (std::uint32_t i = 0; i < (1u << 24); ++i) {
            std::uint8_t* px = all.bytes.data() + 3 * std::size_t(i);
            px[0] = std::uint8_t(i >> 16);
            px[1] = std::uint8_t(i);
            px[2] = std::uint8_t(i >> 8);
        }
        for (int t : {1, 85, 128, 255}) {
            TestPicture pic = all;
            binarizePixels(pic.view(), t);
            for (std::uint32_t i = 0; i < (1u << 24); ++i) {
                const std::uint8_t* in = all.bytes.data() + 3 * std::size_t(i);
                const int want = ref::gray(in[0], in[1], in[2]) >= t ? 255 : 0;
                if (pic.bytes[3 * std::size_t(i) + 1] != want)
                    QFAIL(qPrintable(QStringLiteral("colour %1, threshold %2").arg(i).arg(t)));
            }
        }
    }

    // Every byte value in every channel, at every pixel position of a 32-pixel vector block.
    void sepiaAllValues() {
        for (int shift = 0; shift < 32; ++shift) {
            TestPicture pic(256 + 64, 1);
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c)
                    pic.pixel(i + shift, 0)[c] = std::uint8_t(i);
            const QString diff = compareWithReference(operation("sepia"), pic);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("shift %1: ").arg(shift) + diff));
        }
    }

    // Every (byte, upper-left neighbour) pair, once each, for sharpen and the three styles of
    // emboss. Pixel x of the bottom row of two meets pixel x - 1 of the top row; each pixel has
    // one value in all three bytes, so that emboss's gray pass keeps what its relief gave.
    void pairsExhaustive_data() {
        QTest::addColumn<QString>("op");
        for (const char* op : {"sharpen", "emboss0", "emboss1", "emboss2"})
            QTest::newRow(op) << QString(op);
    }
    void pairsExhaustive() {
        QFETCH(QString, op);
        TestPicture pic(65537, 2);
        for (int m = 0; m < 65536; ++m) {
            std::fill_n(pic.pixel(m + 1, 0), 3, std::uint8_t(m));
            std::fill_n(pic.pixel(m, 1), 3, std::uint8_t(m >> 8));
        }
        const QString diff = compareWithReference(operation(op), pic);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Every (gray, upper right, upper left) triple of the edge pass: pixel 4m of the bottom row
    // meets pixels 4m + 1 and 4m - 1 of the top row, which no other multiple of 4 reads. Each
    // pixel has one value in all three bytes, which the gray pass keeps.
    void edgesExhaustive() {
        TestPicture base(262144, 2);
        for (int m = 0; m < 65536; ++m) {
            std::fill_n(base.pixel(4 * m + 1, 1), 3, std::uint8_t(m));
            if (m > 0)
                std::fill_n(base.pixel(4 * m - 1, 1), 3, std::uint8_t(m >> 8));
        }
        for (int g = 0; g < 256; ++g) {
            TestPicture pic = base;
            for (int m = 0; m < 65536; ++m)
                std::fill_n(pic.pixel(4 * m, 0), 3, std::uint8_t(g));
            const QString diff = compareWithReference(operation("outline"), pic);
            if (!diff.isEmpty())
                QFAIL(qPrintable(QStringLiteral("gray %1: %2").arg(g).arg(diff)));
        }
    }

    // Soften's nine bytes (256^9) cannot be walked. (s + 4) / 9 is the rounded s / 9 for every
    // sum, s / 9 is never closer than 1/18 to a half, and the double sum of nine ninths stays
    // within 1e-12 of s / 9, so it always rounds the same way. A large random sample and pictures
    // at the extremes check the kernel itself.
    void softenExactness() {
        for (int s = 0; s <= 9 * 255; ++s) {
            QCOMPARE((s + 4) / 9, int(std::nearbyint(s / 9.0)));
            const double frac = s / 9.0 - std::floor(s / 9.0);
            QVERIFY(std::abs(frac - 0.5) >= 1.0 / 18.0 - 1e-9);
        }
        std::mt19937 gen(9);
        std::uniform_int_distribution<int> byte(0, 255);
        double worst = 0.0;
        for (int sample = 0; sample < 1000000; ++sample) {
            std::uint8_t nine[9];
            int s = 0;
            for (std::uint8_t& b : nine) {
                b = std::uint8_t(byte(gen));
                s += b;
            }
            double sum = 0.0;
            for (std::uint8_t b : nine)
                sum += double(b) / 9.0;
            worst = std::max(worst, std::abs(sum - s / 9.0));
        }
        QVERIFY2(worst < 1e-12, qPrintable(QString::number(worst)));

        for (auto [low, high] : std::vector<std::pair<int, int>>{{0, 255}, {0, 12}, {240, 255}}) {
            TestPicture pic(1001, 1000);
            pic.randomize(std::uint32_t(low + high), low, high);
            const QString diff = compareWithReference(operation("soften"), pic);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
    }

    // Every nine-byte sum 0..2295 through the kernel's division: output byte 9m + 3 of the middle
    // row of three reads columns 9m, 9m + 3 and 9m + 6, which no other m reads, and gets bytes
    // that add up to m.
    void softenEverySum() {
        const int sums = 9 * 255 + 1;
        TestPicture pic(3 * sums, 3);
        QCOMPARE(pic.stride, 9 * sums);
        for (int m = 0; m < sums; ++m) {
            int rest = m;
            for (int row = 0; row < 3; ++row)
                for (int col : {9 * m, 9 * m + 3, 9 * m + 6}) {
                    const int b = std::min(rest, 255);
                    pic.bytes[std::size_t(row * pic.stride + col)] = std::uint8_t(b);
                    rest -= b;
                }
        }
        TestPicture fast = pic;
        softenBytes(fast.view());
        for (int m = 0; m < sums; ++m) {
            const int got = fast.bytes[std::size_t(pic.stride + 9 * m + 3)];
            if (got != int(std::nearbyint(m / 9.0)))
                QFAIL(qPrintable(QStringLiteral("sum %1 gave %2").arg(m).arg(got)));
        }
        const QString diff = compareWithReference(operation("soften"), pic);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The two generators against the first outputs of their published reference implementations
    // (splitmix64.c from the seed 1477776061723855037; xoshiro256plus.c from the state 1, 2, 3, 4).
    void generatorsMatchPublishedOutputs() {
        const std::uint64_t splitMix[] = {1985237415132408290ull,  2979275885539914483ull,
                                          13511426838097143398ull, 8488337342461049707ull,
                                          15141737807933549159ull, 17093170987380407015ull,
                                          16389528042912955399ull, 13177319091862933652ull,
                                          10841969400225389492ull, 17094824097954834098ull};
        const SplitMix64 seed(1477776061723855037ull);
        for (std::uint64_t n = 0; n < std::size(splitMix); ++n)
            QCOMPARE(seed.at(n), splitMix[n]);
        const std::uint64_t xoshiro[] = {5ull,
                                         211106232532999ull,
                                         211106635186183ull,
                                         9223759065350669058ull,
                                         9250833439874351877ull,
                                         13862484359527728515ull,
                                         2346507365006083650ull,
                                         1168864526675804870ull,
                                         34095955243042024ull,
                                         3466914240207415127ull};
        Xoshiro256Plus g{{1, 2, 3, 4}};
        for (std::uint64_t want : xoshiro)
            QCOMPARE(g.next(), want);
    }

    // The integer offset against round(4u - 2): both are non-decreasing step functions of the
    // 53-bit k, so agreeing on both sides of every step (and at the ends) makes them equal.
    void diffuseOffsetMatchesDefinition() {
        const std::uint64_t eighth = std::uint64_t(1) << 50;
        std::vector<std::uint64_t> ks = {0, 1, (std::uint64_t(1) << 53) - 1};
        for (std::uint64_t step : {eighth, 3 * eighth, 5 * eighth, 7 * eighth})
            for (std::uint64_t k = step - 2; k <= step + 2; ++k)
                ks.push_back(k);
        for (std::uint64_t k : ks)
            for (std::uint64_t low : {0ull, 0x7FFull}) {
                const std::uint64_t draw = (k << 11) | low;
                QCOMPARE(diffuseOffset(draw), ref::offsetOf(draw));
            }
        const SplitMix64 random(42);
        for (std::uint64_t n = 0; n < 1000000; ++n)
            QCOMPARE(diffuseOffset(random.at(n)), ref::offsetOf(random.at(n)));
    }

    // Every pixel comes from within two columns and rows (clamped), and the offsets come with the
    // frequencies 1/8, 1/4, 1/4, 1/4, 1/8.
    void diffuseStatistics() {
        const int w = 200, h = 200;
        TestPicture start(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                start.pixel(x, y)[0] = std::uint8_t(x);
                start.pixel(x, y)[1] = std::uint8_t(y);
                start.pixel(x, y)[2] = 77;
            }
        std::array<int, 5> countX{}, countY{};
        std::array<int, 3> leftEdge{}; // source columns of the leftmost pixels
        int interior = 0;
        for (std::uint64_t seed : {11ull, 12ull}) {
            TestPicture pic = start;
            diffusePixels(pic.view(), SplitMix64(seed));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* px = pic.pixel(x, y);
                    const int dx = px[0] - x, dy = px[1] - y;
                    QVERIFY(px[2] == 77);
                    QVERIFY(std::abs(dx) <= 2 && std::abs(dy) <= 2);
                    if (x == 0 && y >= 2 && y < h - 2)
                        ++leftEdge[px[0]];
                    if (x >= 2 && x < w - 2 && y >= 2 && y < h - 2) {
                        ++countX[std::size_t(dx + 2)];
                        ++countY[std::size_t(dy + 2)];
                        ++interior;
                    }
                }
        }
        const double expected[5] = {0.125, 0.25, 0.25, 0.25, 0.125};
        for (std::size_t i = 0; i < 5; ++i) {
            // About 78 000 samples: one standard deviation is below 0.0016.
            QVERIFY2(std::abs(double(countX[i]) / interior - expected[i]) < 0.008,
                     qPrintable(QStringLiteral("dx %1: %2").arg(int(i) - 2).arg(countX[i])));
            QVERIFY2(std::abs(double(countY[i]) / interior - expected[i]) < 0.008,
                     qPrintable(QStringLiteral("dy %1: %2").arg(int(i) - 2).arg(countY[i])));
        }
        // Offsets -2, -1 and 0 all land on column 0 itself: 5/8 of about 400 samples.
        const double ownColumn = double(leftEdge[0]) / (leftEdge[0] + leftEdge[1] + leftEdge[2]);
        QVERIFY2(std::abs(ownColumn - 0.625) < 0.1, qPrintable(QString::number(ownColumn)));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestKernels test;
    pinKernelPath(KernelPath::Portable);
    int failed = QTest::qExec(&test, argc, argv);
    if (avx2Available()) {
        pinKernelPath(KernelPath::Avx2);
        failed += QTest::qExec(&test, argc, argv);
    } else {
        qWarning("this processor has no AVX2: only the portable kernels were tested");
    }
    return failed;
}
#include "tst_kernels.moc"
