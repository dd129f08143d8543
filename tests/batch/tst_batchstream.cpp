// kestrix-batch's streamed road (a band of rows at a time, JPEG in, JPEG or PNG out) against its
// whole-picture road: the same output bytes for every operation it takes, whatever the band, and
// no streaming for what it does not take.
#include <random>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include "batch/BatchJob.h"
#include "batch/BatchOptions.h"
#include "batch/OutputWriter.h"
#include "files/Failure.h"

using namespace kx;
using namespace kx::batch;

namespace {

// A photo-like JPEG: a gradient under noise, so that every operation changes many bytes.
QString writeJpeg(const QString& path, int width, int height, int quality, bool progressive,
                  bool grey = false) {
    QImage picture(width, height, QImage::Format_RGB888);
    std::mt19937 noise(unsigned(width * 7919 + height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             qRgb((x * 255 / width + int(noise() % 40)) % 256,
                                  (y * 255 / height + int(noise() % 40)) % 256,
                                  int(noise() % 256)));
    if (grey)
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(picture) ? path : QString();
}

std::vector<Step> stepsOf(const QStringList& ops) {
    std::vector<Step> steps;
    for (const QString& op : ops)
        steps.push_back(*parseStep(op));
    return steps;
}

RandomForStep seeded() {
    return [](std::size_t step) {
        return SplitMix64(SplitMix64::mix(42 + step));
    };
}

// The whole-picture road of processFile, in memory.
QByteArray wholeOutput(const QString& path, const std::vector<Step>& steps, const Encoding& e) {
    Document doc;
    QByteArray profile;
    loadInto(doc, path, {}, 0, &profile);
    runSteps(doc, steps, seeded());
    return encodeOutput(doc.view(), e, profile);
}

} // namespace

class TestBatchStream : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // Odd sides (rows with fill bytes, which the flat passes read across row ends; 4:2:0 chroma
    // cut mid-block), bands that do not divide the height, bands of one row, narrower than the
    // chain's reach and larger than the picture; chains of several operations.
    void streamedBytesAreTheWholePicturesBytes_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bandRows");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("grey");
        const QList<QStringList> chains{{"invert"},
                                        {"contrast"},
                                        {"rgb"},
                                        {"gray"},
                                        {"sepia"},
                                        {"sharp"},
                                        {"soft"},
                                        {"emboss:0"},
                                        {"emboss:1"},
                                        {"emboss:2"},
                                        {"outline"},
                                        {"gray", "sepia"},
                                        {"rgb", "invert", "contrast"},
                                        {"soft", "sharp"},
                                        {"gray", "soft", "outline", "emboss:1"}};
        for (const QStringList& ops : chains) {
            const QString name = ops.join('+');
            QTest::newRow(qPrintable(name + " 37x23 band 7"))
                << 37 << 23 << 7 << ops << 90 << false;
            QTest::newRow(qPrintable(name + " 101x66 band 16 q50"))
                << 101 << 66 << 16 << ops << 50 << false;
        }
        QTest::newRow("gray 1x1 band 1") << 1 << 1 << 1 << QStringList{"gray"} << 90 << false;
        QTest::newRow("sepia 53x41 band 1") << 53 << 41 << 1 << QStringList{"sepia"} << 90 << false;
        QTest::newRow("invert 30x17 band 100")
            << 30 << 17 << 100 << QStringList{"invert"} << 90 << false;
        QTest::newRow("grey input sepia 31x19 band 5")
            << 31 << 19 << 5 << QStringList{"sepia"} << 90 << true;
        QTest::newRow("grey input rgb+contrast 64x9 band 4")
            << 64 << 9 << 4 << QStringList{"rgb", "contrast"} << 80 << true;
        QTest::newRow("soft x3 29x40 band 2")
            << 29 << 40 << 2 << QStringList{"soft", "soft", "soft"} << 90 << false;
        QTest::newRow("outline 5x5 band 1") << 5 << 5 << 1 << QStringList{"outline"} << 90 << false;
        QTest::newRow("sharp+soft 64x3 band 1")
            << 64 << 3 << 1 << QStringList{"sharp", "soft"} << 90 << false;
        QTest::newRow("grey input soft 33x27 band 6")
            << 33 << 27 << 6 << QStringList{"soft"} << 90 << true;
        QTest::newRow("no operation 45x33 band 8") << 45 << 33 << 8 << QStringList{} << 75 << false;
    }
    void streamedBytesAreTheWholePicturesBytes() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bandRows);
        QFETCH(QStringList, ops);
        QFETCH(int, quality);
        QFETCH(bool, grey);
        const QString path = writeJpeg(
            dir.filePath(QStringLiteral("%1x%2%3.jpg").arg(width).arg(height).arg(grey ? "g" : "")),
            width, height, 85, false, grey);
        QVERIFY(!path.isEmpty());
        const std::vector<Step> steps = stepsOf(ops);
        const QList<Encoding> encodings{
            {OutputFormat::Jpeg, quality, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Jpeg, quality, ChromaSampling::Half422, kDefaultCompression},
            {OutputFormat::Jpeg, quality, ChromaSampling::Quarter420, kDefaultCompression},
            {OutputFormat::Png, quality, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Png, quality, ChromaSampling::Full444, 1}};
        for (const Encoding& e : encodings) {
            QByteArray streamed;
            std::int64_t reserved = 0;
            QVERIFY(encodeStreamed(
                path, steps, seeded(), e, streamed, [&](std::int64_t bytes) { reserved += bytes; },
                {}, bandRows));
            QVERIFY(reserved > 0);
            const QByteArray whole = wholeOutput(path, steps, e);
            QVERIFY(whole.size() > 32);
            QCOMPARE(streamed, whole);
        }
    }

    // What the streamed road does not take falls to the whole picture, untouched: operations that
    // depend on the whole picture, outputs other than JPEG and PNG, and JPEGs it does not read by
    // rows.
    void otherWorkIsNotStreamed_data() {
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("progressive");
        const int jpeg = int(OutputFormat::Jpeg);
        for (const char* op : {"diffuse", "mono:2", "mono:3", "mono:4"})
            QTest::newRow(op) << QStringList{"soft", op} << jpeg << false;
        QTest::newRow("tiff") << QStringList{"gray"} << int(OutputFormat::Tiff) << false;
        QTest::newRow("webp") << QStringList{"gray"} << int(OutputFormat::Webp) << false;
        QTest::newRow("bmp") << QStringList{"gray"} << int(OutputFormat::Bmp) << false;
        QTest::newRow("progressive input") << QStringList{"gray"} << jpeg << true;
    }
    void otherWorkIsNotStreamed() {
        QFETCH(QStringList, ops);
        QFETCH(int, format);
        QFETCH(bool, progressive);
        const QString path =
            writeJpeg(dir.filePath(progressive ? "p.jpg" : "s.jpg"), 40, 30, 85, progressive);
        QVERIFY(!path.isEmpty());
        const Encoding e{OutputFormat(format), 90, ChromaSampling::Full444, kDefaultCompression};
        QByteArray streamed;
        bool reserved = false;
        QVERIFY(!encodeStreamed(path, stepsOf(ops), seeded(), e, streamed,
                                [&](std::int64_t) { reserved = true; }));
        QVERIFY(streamed.isEmpty());
        QVERIFY(!reserved);
    }

    // A damaged scan is refused on the streamed road as on the whole one.
    void damagedJpegIsRefused() {
        const QString path = writeJpeg(dir.filePath("cut.jpg"), 64, 64, 85, false);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.truncate(bytes.size() * 2 / 3);
        bytes.append("\xFF\xD9");
        QVERIFY(f.resize(0) && f.write(bytes) == bytes.size());
        f.close();
        const Encoding e{OutputFormat::Jpeg, 90, ChromaSampling::Full444, kDefaultCompression};
        QByteArray streamed;
        QVERIFY_THROWS_EXCEPTION(
            Failure, encodeStreamed(path, stepsOf({"gray"}), seeded(), e, streamed, {}, {}, 8));
        QVERIFY_THROWS_EXCEPTION(Failure, wholeOutput(path, stepsOf({"gray"}), e));
    }
};

QTEST_GUILESS_MAIN(TestBatchStream)
#include "tst_batchstream.moc"
