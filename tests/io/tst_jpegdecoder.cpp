/*
 * Checks decodeJpegToSurfaceLayout against what Qt's own JPEG reader makes of the same bytes. The
 * data is read from the loader's test files or encoded in memory, and both results are brought to
 * RGB32 before they are compared. Input that the fast decoder does not take must come back as a
 * null image, and for whole files LoadPicture must then still open the picture.
 */
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>

#include "Pictures.h"
#include "io/JpegDecoder.h"
#include "io/PictureLoader.h"

using namespace kx;

namespace {

// A file that cannot be opened gives an empty array, which samePixelsAsQtsReader rejects before it
// decodes anything.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage decodedByQt(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return reader.read();
}

// A JPEG of our own, in the chroma subsampling a camera or a web picture uses.
QByteArray encoded(int width, int height, int quality, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(kxtest::patternImage(width, height));
    return bytes;
}

} // namespace

class TestJpegDecoder : public QObject {
    Q_OBJECT

private slots:
    // The fast path must give exactly the pixels Qt's own reader gives.
    void samePixelsAsQtsReader_data() {
        QTest::addColumn<QByteArray>("data");
        for (const char* name : {"baseline.jpg", "progressive.jpg", "gray.jpg"})
            QTest::newRow(name) << readAll(QStringLiteral(KX_TEST_DATA "/loader/") + name);
        QTest::newRow("odd size, quality 75") << encoded(333, 97, 75);
        QTest::newRow("quality 100") << encoded(64, 48, 100);
        QTest::newRow("progressive, 1 x 1") << encoded(1, 1, 90, true);
    }
    void samePixelsAsQtsReader() {
        QFETCH(QByteArray, data);
        QVERIFY(!data.isEmpty());
        const QImage fast = decodeJpegToSurfaceLayout(data);
        QVERIFY(!fast.isNull());
        QCOMPARE(fast.format(), QImage::Format_BGR888);
        const QImage qt = decodedByQt(data).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(kxtest::firstDifference(fast.convertToFormat(QImage::Format_RGB32), qt),
                 QString());
        // With rows aligned to 4 bytes, width 333 has 999 bytes of pixels in a 1000-byte line, so
        // one byte is checked; width 64 fills its 192 bytes and leaves none.
        for (int y = 0; y < fast.height(); ++y) // padding 0, as snapshot rows need it
            for (qsizetype k = qsizetype(fast.width()) * 3; k < fast.bytesPerLine(); ++k)
                QCOMPARE(int(fast.constScanLine(y)[k]), 0);
    }

    // What it leaves to Qt's reader: the picture still opens, through the other road.
    void leavesTheRestToQt_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("CMYK") << QStringLiteral("cmyk.jpg");
        QTest::newRow("EXIF orientation") << QStringLiteral("rot.jpg");
    }
    void leavesTheRestToQt() {
        QFETCH(QString, name);
        const QString path = QStringLiteral(KX_TEST_DATA "/loader/") + name;
        QVERIFY(decodeJpegToSurfaceLayout(readAll(path)).isNull());
        // Shows that the null above came from a sound file and not from a missing or broken one.
        QVERIFY(!LoadPicture(path).isNull());
    }

    void damagedFilesAreNotDecoded() {
        const QByteArray good = encoded(40, 30, 90);
        QVERIFY(decodeJpegToSurfaceLayout(good.left(20)).isNull());
        // After the two markers the characters " n" stand where a segment length belongs: 0x206E,
        // or 8302, far past the 16 bytes given.
        QVERIFY(decodeJpegToSurfaceLayout(QByteArray("\xFF\xD8\xFF\xE0 not really", 16)).isNull());
    }
};

QTEST_GUILESS_MAIN(TestJpegDecoder)
#include "tst_jpegdecoder.moc"
