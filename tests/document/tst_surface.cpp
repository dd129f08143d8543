/*
 * Checks the operations of PictureSurface: compositing a picture in, copying rows out and back as
 * bottom-up blue, green, red bytes, inverting rectangles and saving to a file. The size limit and
 * the atomic file writer are tested here as well. Expected values come from the source image or
 * from literal bytes, not from the snapshot reader, so an error shared by writer and reader would
 * still show.
 */
#include <cstring>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "document/Bmp.h"
#include "document/PictureSurface.h"
#include "document/Snapshot.h"
#include "files/Failure.h"

using namespace kx;

class TestSurface : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void takesSizeAndComposites() {
        PictureSurface surface(QColor(10, 20, 30));
        QImage picture(3, 2, QImage::Format_ARGB32);
        // Every pixel starts fully transparent, so those not set below must come out in the
        // background colour.
        picture.fill(Qt::transparent);
        picture.setPixel(1, 0, qRgba(255, 0, 0, 255));
        picture.setPixel(2, 1, qRgba(0, 0, 255, 0x80));
        int refreshes = 0;
        surface.setRefreshHandler([&] { ++refreshes; });
        surface.setPicture(picture);
        QCOMPARE(surface.width(), 3);
        QCOMPARE(surface.height(), 2);
        QCOMPARE(refreshes, 1);
        QCOMPARE(surface.image().pixel(0, 0), qRgb(10, 20, 30)); // transparent: background
        QCOMPARE(surface.image().pixel(1, 0), qRgb(255, 0, 0));
        // Alpha 0x80 is 128 of 255, a little over half: blue comes to about 142.9 against the 142
        // worked out below, and red to about 5. The checks therefore allow a difference of one.
        const QRgb half = surface.image().pixel(2, 1);
        QVERIFY(qAbs(qBlue(half) - (30 + 255) / 2) <= 1);
        QVERIFY(qAbs(qRed(half) - 10 / 2) <= 1);
    }

    void surfaceLimit_data() {
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<bool>("fits");
        // 16384 * 3 = 49152 bytes a row; 43690 rows = 2147450880 bytes, the last that fits.
        QTest::newRow("just fits") << qint64(16384) << qint64(43690) << true;
        // Another 49152 bytes make 2147500032, past 2147483647, the largest signed 32-bit number.
        QTest::newRow("one row more") << qint64(16384) << qint64(43691) << false;
        // A single row can be too much: 715827883 * 3 = 2147483649. That product would overflow an
        // int, which is why the sizes travel as qint64.
        QTest::newRow("very wide") << qint64(715827883) << qint64(1) << false;
        QTest::newRow("small") << qint64(1) << qint64(1) << true;
    }
    void surfaceLimit() {
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(bool, fits);
        try {
            checkSurfaceLimit(width, height);
            // Getting here without a throw is right only for the rows that fit; the handler checks
            // the opposite case.
            QVERIFY(fits);
        } catch (const Failure& f) {
            QVERIFY(!fits);
            QCOMPARE(f.code(), FailureCode::PictureTooLarge);
        }
    }

    void dibTransfersRoundTrip_data() {
        QTest::addColumn<int>("width");
        // Widths 1 to 8 go through each count of fill bytes twice: 1, 2, 3, 0 and again.
        for (int w = 1; w <= 8; ++w)
            QTest::addRow("width %d", w) << w;
    }
    void dibTransfersRoundTrip() {
        QFETCH(int, width);
        const int height = 3;
        PictureSurface surface;
        const QImage picture = kxtest::patternImage(width, height);
        surface.setPicture(picture);
        BitmapFileHeader fh;
        BitmapInfoHeader ih;
        snapshotHeaders(width, height, fh, ih);
        const int stride = int(paddedRowBytes(width));

        // Starting from 0xAA instead of 0 makes the fill-byte check below show that getDIBits()
        // writes the zeros itself.
        std::vector<std::uint8_t> bits(std::size_t(stride * height), 0xAA);
        surface.getDIBits(0, height, bits.data(), ih);
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x) {
                const QRgb c = picture.pixel(x, height - 1 - r);
                QCOMPARE(int(bits[r * stride + 3 * x]), qBlue(c));
                QCOMPARE(int(bits[r * stride + 3 * x + 2]), qRed(c));
            }
            for (int k = 3 * width; k < stride; ++k)
                QCOMPARE(int(bits[r * stride + k]), 0);
        }

        // Push changed bytes back: every pixel becomes its inverse, fill bytes are ignored.
        for (auto& b : bits)
            b = std::uint8_t(~b);
        // The fill bytes are now 0xFF and must not reach the picture. The comparison mask leaves
        // the top byte alone, as that is the alpha of a QRgb.
        surface.setDIBits(0, height, bits.data(), ih);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                QCOMPARE(surface.image().pixel(x, y), picture.pixel(x, y) ^ 0x00FFFFFFu);
    }

    void invertRectTwiceRestores() {
        PictureSurface surface;
        const QImage picture = kxtest::patternImage(7, 5);
        surface.setPicture(picture);
        surface.invertRect(0, 0, 7, 5);
        QCOMPARE(surface.image().pixel(3, 2), picture.pixel(3, 2) ^ 0x00FFFFFFu);
        surface.invertRect(0, 0, 7, 5);
        // Both images are brought to one pixel format before comparing; an empty string means that
        // no difference was found.
        QCOMPARE(
            kxtest::firstDifference(surface.image().convertToFormat(QImage::Format_RGB32), picture),
            QString());
        // In a 7 x 5 picture this leaves columns 5 and 6 of rows 3 and 4. Pixel (6, 4) is the far
        // corner of that area and (4, 4) lies just outside it.
        surface.invertRect(5, 3, 100, 100); // clipped to the picture
        QCOMPARE(surface.image().pixel(6, 4), picture.pixel(6, 4) ^ 0x00FFFFFFu);
        QCOMPARE(surface.image().pixel(4, 4), picture.pixel(4, 4));
    }

    // The exact bytes of a 2 x 1 picture: the layout other programs and our reader rely on.
    void savePictureLayout() {
        PictureSurface surface;
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(1, 2, 3));
        picture.setPixel(1, 0, qRgb(4, 5, 6));
        surface.setPicture(picture);
        const QString path = dir.filePath("layout.bmp");
        surface.savePicture(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The size 0x3e is 54 + 8, the pixel offset 0x36 is 54, and 0x18 stands for 24 bits. The
        // last line holds the row: 03 02 01 and 06 05 04, blue first, then two fill bytes to reach
        // 8.
        const QByteArray expected = QByteArray::fromHex(
            "424d3e000000000000003600000028000000020000000100000001001800000000000800"
            "0000c40e0000c40e00000000000000000000"
            "0302010605040000");
        QCOMPARE(f.readAll().toHex(), expected.toHex());
        // Qt's own BMP reader agrees.
        QCOMPARE(QImage(path).pixel(1, 0), qRgb(4, 5, 6));
    }

    void savePictureReplacesLinkWithoutFollowingIt() {
        const QString victim = dir.filePath("victim.txt");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep me");
        v.close();
        const QString link = dir.filePath("kx1.tmp");
        QVERIFY(QFile::link(victim, link));
        PictureSurface surface;
        surface.setPicture(kxtest::patternImage(2, 2));
        surface.savePicture(link);
        QVERIFY(!QFileInfo(link).isSymLink());
        // Two rows of six bytes, each padded to 8, make the 16. The new file takes over the link's
        // name, and the link's target keeps its text.
        QCOMPARE(QFileInfo(link).size(), qint64(kPixelOffset + 16));
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep me"));
    }

    // A writer that fails part way leaves the old file whole and no temporary behind.
    void failedWriteKeepsOldFile() {
        // A directory of its own, because the test counts the files in it to show that no
        // temporary is left.
        QTemporaryDir local;
        const QString target = local.filePath("out.bin");
        writeFileAtomically(target, [](const ByteSink& sink) { sink("old", 3); });
        // Some bytes are handed over before the throw, so the failure comes with the new file
        // already begun.
        QVERIFY_THROWS_EXCEPTION(Failure, writeFileAtomically(target, [](const ByteSink& sink) {
                                     sink("new", 3);
                                     throw Failure(QStringLiteral("disk gone"));
                                 }));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
        // Hidden entries are listed too, so a leftover whose name starts with a dot would also be
        // counted.
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        AtomicWriteOptions keep;
        keep.replaceExisting = false;
        QVERIFY_THROWS_EXCEPTION(Failure,
                                 writeFileAtomically(
                                     target, [](const ByteSink& sink) { sink("new", 3); }, keep));
        QVERIFY(f.seek(0));
        QCOMPARE(f.readAll(), QByteArray("old"));
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // The same options succeed where the name is free, so the refusal above is due to the
        // existing file alone.
        writeFileAtomically(
            local.filePath("fresh.bin"), [](const ByteSink& sink) { sink("x", 1); }, keep);
        QCOMPARE(QFileInfo(local.filePath("fresh.bin")).size(), qint64(1));
    }
};

QTEST_GUILESS_MAIN(TestSurface)
#include "tst_surface.moc"
