#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>

#include "JpegFiles.h"
#include "Pictures.h"
#include "files/Failure.h"
#include "formats/JpegDecoder.h"
#include "formats/PictureLoader.h"

using namespace kx;

namespace {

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

// Where each segment before the first scan starts, and each further scan: the places a marker
// follows other bytes.
QList<qsizetype> markerOffsets(const QByteArray& jpeg) {
    QList<qsizetype> offsets;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        offsets.append(at);
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    }
    // Scan data stuffs every 0xFF with a zero: a marker there is a marker.
    for (qsizetype sos = jpeg.indexOf("\xFF\xDA", at); sos > 0;
         sos = jpeg.indexOf("\xFF\xDA", sos + 2))
        offsets.append(sos);
    offsets.append(jpeg.size() - 2);
    return offsets;
}

// Bytes that are no marker, a stuffed 0xFF among them, as some cameras and editors leave them.
const QByteArray kJunk("\x00\x13junk\xFF\x00\x7F", 9);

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
        const QImage fast = decodeJpeg(data);
        QCOMPARE(fast.format(), QImage::Format_BGR888);
        const QImage qt = decodedByQt(data).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(kxtest::firstDifference(fast.convertToFormat(QImage::Format_RGB32), qt),
                 QString());
        for (int y = 0; y < fast.height(); ++y) // padding 0, as snapshot rows need it
            for (qsizetype k = qsizetype(fast.width()) * 3; k < fast.bytesPerLine(); ++k)
                QCOMPARE(int(fast.constScanLine(y)[k]), 0);
    }

    // CMYK and EXIF-turned files: the picture Qt's reader shows, decoded here, turned as it
    // is decoded.
    void decodesCmykAndTurnsByExif_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("CMYK") << QStringLiteral("cmyk.jpg");
        QTest::newRow("EXIF orientation") << QStringLiteral("rot.jpg");
    }
    void decodesCmykAndTurnsByExif() {
        QFETCH(QString, name);
        const QByteArray data = readAll(QStringLiteral(KX_TEST_DATA "/loader/") + name);
        const QImage ours = decodeJpeg(data);
        QCOMPARE(ours.format(), QImage::Format_BGR888);
        const QImage qt = decodedByQt(data).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(kxtest::firstDifference(ours.convertToFormat(QImage::Format_RGB32), qt),
                 QString());
    }

    // Every EXIF orientation turns the picture as Qt's reader turns it.
    void turnsByEveryOrientation_data() {
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("orientation %d", o) << o;
    }
    void turnsByEveryOrientation() {
        QFETCH(int, orientation);
        QByteArray data = encoded(21, 13, 95);
        // An APP1 segment after SOI: "Exif", a little-endian TIFF header and one IFD entry.
        QByteArray app1("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
        app1.append(char(orientation)).append("\0\0\0\0\0\0\0", 7);
        QByteArray segment("\xFF\xE1", 2);
        segment.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF));
        data.insert(2, segment + app1);
        const QImage ours = decodeJpeg(data);
        const QImage qt = decodedByQt(data).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(ours.size(), orientation >= 5 ? QSize(13, 21) : QSize(21, 13));
        QCOMPARE(kxtest::firstDifference(ours.convertToFormat(QImage::Format_RGB32), qt),
                 QString());
    }

    // Damage libjpeg only warns about refuses the file, as cut-off data does.
    void refusesDamagedFiles_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = encoded(160, 120, 90);
        const qsizetype scan = good.indexOf("\xFF\xDA");
        const qsizetype dataStart = scan + 2 + (uchar(good[scan + 2]) << 8 | uchar(good[scan + 3]));
        const qsizetype scanBytes = good.size() - 2 - dataStart;
        QTest::newRow("cut in the header") << good.left(20);
        QTest::newRow("not a JPEG after its signature")
            << QByteArray("\xFF\xD8\xFF\xE0 not really", 16);
        // Three quarters of the scan removed, the end-of-image marker kept.
        QTest::newRow("scan data removed") << good.left(dataStart + scanBytes / 4) + good.right(2);
        QTest::newRow("cut before the end-of-image marker") << good.left(good.size() - 2);
        QByteArray garbled = good;
        for (qsizetype i = dataStart + scanBytes / 2; i < dataStart + scanBytes / 2 + 40; ++i)
            garbled[i] = char(0xFF);
        QTest::newRow("markers in the scan") << garbled;
        // Stray bytes are forgiven, a scan that ends early is not.
        const qsizetype quantisation = good.indexOf("\xFF\xDB");
        QVERIFY(quantisation > 0);
        const QByteArray stray = QByteArray(good).insert(quantisation, kJunk);
        const qsizetype shift = kJunk.size();
        QTest::newRow("stray bytes, scan data removed")
            << stray.left(dataStart + shift + scanBytes / 4) + good.right(2);
        QTest::newRow("stray bytes, cut in the scan")
            << stray.left(dataStart + shift + scanBytes / 2);
        QTest::newRow("stray bytes before the end marker, scan data removed")
            << good.left(dataStart + scanBytes / 4) + kJunk + good.right(2);
    }
    void refusesDamagedFiles() {
        QFETCH(QByteArray, data);
        try {
            decodeJpeg(data);
            QFAIL("decoded");
        } catch (const Failure& failure) {
            QCOMPARE(failure.code(), FailureCode::Other);
            QVERIFY2(failure.message().startsWith("JPEG: "), qPrintable(failure.message()));
        }
    }

    // Stray bytes before a marker are skipped with a warning that leaves the picture whole.
    void opensFilesWithStrayBytesBeforeAMarker_data() {
        QTest::addColumn<QByteArray>("clean");
        QTest::addColumn<qsizetype>("at");
        using kxtest::Layout, kxtest::Progression;
        const QImage picture = kxtest::photoLike(67, 45);
        for (const auto& [name, progression] :
             {std::pair{"baseline", Progression::None}, {"progressive", Progression::Full}}) {
            const QByteArray clean = kxtest::writeJpeg(picture, Layout::Ycc420, progression, 90);
            const QList<qsizetype> offsets = markerOffsets(clean);
            QVERIFY(offsets.size() > 6);
            for (qsizetype at : offsets) {
                const uchar marker = uchar(clean[at + 1]);
                QTest::addRow("%s, before marker 0x%02X at %lld", name, marker, qint64(at))
                    << clean << at;
            }
        }
    }
    void opensFilesWithStrayBytesBeforeAMarker() {
        QFETCH(QByteArray, clean);
        QFETCH(qsizetype, at);
        const QByteArray stray = QByteArray(clean).insert(at, kJunk);
        QImage ours;
        try {
            ours = decodeJpeg(stray);
        } catch (const Failure& failure) {
            QFAIL(qPrintable(failure.message()));
        }
        QCOMPARE(kxtest::firstDifference(ours, decodeJpeg(clean)), QString());
    }

    // A small file whose header claims a huge picture is refused before the picture's memory is
    // taken; the message tells why.
    void refusesHugeClaimsOfSmallFiles() {
        QByteArray data = encoded(400, 300, 90);
        const qsizetype sof = data.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        // 30000 x 20000 in the frame header (height first, big-endian).
        data[sof + 5] = char(20000 >> 8), data[sof + 6] = char(20000 & 0xFF);
        data[sof + 7] = char(30000 >> 8), data[sof + 8] = char(30000 & 0xFF);
        try {
            decodeJpeg(data);
            QFAIL("decoded");
        } catch (const Failure& failure) {
            QCOMPARE(failure.code(), FailureCode::Other);
            QVERIFY2(failure.message().contains("ends before the picture"),
                     qPrintable(failure.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestJpegDecoder)
#include "tst_jpegdecoder.moc"
