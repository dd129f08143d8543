// kestrix-batch's streamed road (a band of rows at a time: JPEG or PNG in, PNG, JPEG, TIFF or WebP
// out) against its whole-picture road: the same output bytes for every operation it takes,
// whatever the band and the input's layout, the same refusals, and no streaming for what it does
// not take.
#include <random>

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include "BatchProcess.h"
#include "batch/BatchJob.h"
#include "batch/BatchOptions.h"
#include "batch/BatchStream.h"
#include "batch/OutputWriter.h"
#include "files/Failure.h"

using namespace kx;
using namespace kx::batch;

namespace {

// A photo-like picture: a gradient under noise, so that every operation changes many bytes; its
// alpha, where the layout has one, runs from clear to opaque.
QImage photo(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32);
    std::mt19937 noise(unsigned(width * 7919 + height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             qRgba((x * 255 / width + int(noise() % 40)) % 256,
                                   (y * 255 / height + int(noise() % 40)) % 256, int(noise() % 256),
                                   int(noise() % 256)));
    return picture;
}

// The input layouts the row readers take: JPEG colour or grey; PNG 8-bit RGB, RGBA (composited
// over white), grey, 16-bit RGBA, palette.
QString writeInput(const QString& folder, const QString& kind, int width, int height) {
    const QString path = QStringLiteral("%1/%2-%3x%4.%5")
                             .arg(folder, kind)
                             .arg(width)
                             .arg(height)
                             .arg(kind.startsWith("png") ? "png" : "jpg");
    const QImage picture = photo(width, height);
    const QHash<QString, QImage> layouts{
        {"jpeg", picture.convertToFormat(QImage::Format_RGB888)},
        {"jpeg-grey", picture.convertToFormat(QImage::Format_Grayscale8)},
        {"png-rgb", picture.convertToFormat(QImage::Format_RGB888)},
        {"png-alpha", picture},
        {"png-grey", picture.convertToFormat(QImage::Format_Grayscale8)},
        {"png-rgba16", picture.convertToFormat(QImage::Format_RGBA64)},
        {"png-palette", picture.convertToFormat(QImage::Format_Indexed8)},
    };
    QImageWriter writer(path, kind.startsWith("png") ? "png" : "jpeg");
    writer.setQuality(85);
    return writer.write(layouts.value(kind)) ? path : QString();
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

// The streamed road's bytes, false when it does not take the work; `reserved` adds up what it
// reserves.
bool streamedOutput(const QString& path, const std::vector<Step>& steps, const Encoding& e,
                    std::int32_t bandRows, QByteArray& out, std::int64_t& reserved) {
    const auto picture = StreamedPicture::open(
        path, steps, seeded(), e, [&](std::int64_t bytes) { reserved += bytes; }, bandRows);
    if (!picture)
        return false;
    picture->encode([&](const void* data, std::size_t bytes) {
        out.append(static_cast<const char*>(data), qsizetype(bytes));
    });
    return true;
}

// The failure's message, empty when `run` throws none.
template <typename Run> QString failureOf(Run run) {
    try {
        run();
    } catch (const Failure& f) {
        return f.message();
    }
    return {};
}

} // namespace

class TestBatchStream : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // Odd sides (rows with fill bytes, which the flat passes read across row ends; 4:2:0 chroma
    // cut mid-block, lossy WebP's chroma of an odd last row), bands that do not divide the
    // height, bands of one row (an odd band's rows split WebP's row pairs), narrower than the
    // chain's reach and larger than the picture; chains of several operations; every PNG layout.
    void streamedBytesAreTheWholePicturesBytes_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bandRows");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<int>("quality");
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
        const QStringList pngs{"png-rgb", "png-alpha", "png-grey", "png-rgba16", "png-palette"};
        for (qsizetype i = 0; i < chains.size(); ++i) {
            const QStringList& ops = chains[i];
            const QString name = ops.join('+');
            const QString png = pngs[i % pngs.size()];
            QTest::newRow(qPrintable(name + " 37x23 band 7"))
                << "jpeg" << 37 << 23 << 7 << ops << 90;
            QTest::newRow(qPrintable(name + " 101x66 band 16 q50"))
                << "jpeg" << 101 << 66 << 16 << ops << 50;
            QTest::newRow(qPrintable(name + " " + png + " 43x29 band 5"))
                << png << 43 << 29 << 5 << ops << 80;
        }
        QTest::newRow("gray 1x1 band 1") << "jpeg" << 1 << 1 << 1 << QStringList{"gray"} << 90;
        QTest::newRow("sepia 53x41 band 1")
            << "jpeg" << 53 << 41 << 1 << QStringList{"sepia"} << 90;
        QTest::newRow("invert 30x17 band 100")
            << "jpeg" << 30 << 17 << 100 << QStringList{"invert"} << 90;
        QTest::newRow("grey input sepia 31x19 band 5")
            << "jpeg-grey" << 31 << 19 << 5 << QStringList{"sepia"} << 90;
        QTest::newRow("grey input rgb+contrast 64x9 band 4")
            << "jpeg-grey" << 64 << 9 << 4 << QStringList{"rgb", "contrast"} << 80;
        QTest::newRow("soft x3 29x40 band 2")
            << "jpeg" << 29 << 40 << 2 << QStringList{"soft", "soft", "soft"} << 90;
        QTest::newRow("outline 5x5 band 1")
            << "jpeg" << 5 << 5 << 1 << QStringList{"outline"} << 90;
        QTest::newRow("sharp+soft 64x3 band 1")
            << "jpeg" << 64 << 3 << 1 << QStringList{"sharp", "soft"} << 90;
        QTest::newRow("grey input soft 33x27 band 6")
            << "jpeg-grey" << 33 << 27 << 6 << QStringList{"soft"} << 90;
        QTest::newRow("no operation 45x33 band 8")
            << "jpeg" << 45 << 33 << 8 << QStringList{} << 75;
        QTest::newRow("png-alpha 1x1 band 1")
            << "png-alpha" << 1 << 1 << 1 << QStringList{"invert"} << 90;
        QTest::newRow("png-rgb soft 130x97 band 33")
            << "png-rgb" << 130 << 97 << 33 << QStringList{"soft"} << 70;
        QTest::newRow("png-alpha no operation 17x70 band 3")
            << "png-alpha" << 17 << 70 << 3 << QStringList{} << 90;
    }
    void streamedBytesAreTheWholePicturesBytes() {
        QFETCH(QString, input);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bandRows);
        QFETCH(QStringList, ops);
        QFETCH(int, quality);
        const QString path = writeInput(dir.path(), input, width, height);
        QVERIFY(!path.isEmpty());
        const std::vector<Step> steps = stepsOf(ops);
        const QList<Encoding> encodings{
            {OutputFormat::Jpeg, quality, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Jpeg, quality, ChromaSampling::Half422, kDefaultCompression},
            {OutputFormat::Jpeg, quality, ChromaSampling::Quarter420, kDefaultCompression},
            {OutputFormat::Png, quality, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Png, quality, ChromaSampling::Full444, 1},
            {OutputFormat::Tiff, quality, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Webp, quality, ChromaSampling::Full444, 2},
            {OutputFormat::Webp, 100, ChromaSampling::Full444, 1}};
        for (const Encoding& e : encodings) {
            QByteArray streamed;
            std::int64_t reserved = 0;
            QVERIFY(streamedOutput(path, steps, e, bandRows, streamed, reserved));
            QVERIFY(reserved > 0);
            const QByteArray whole = wholeOutput(path, steps, e);
            QVERIFY(whole.size() > 32);
            QVERIFY2(streamed == whole, qPrintable(QStringLiteral("format %1: %2 bytes against %3")
                                                       .arg(int(e.format))
                                                       .arg(streamed.size())
                                                       .arg(whole.size())));
        }
    }

    // A whole picture (a TIFF input is not streamed) written to a file is encoded as it is
    // written: the file holds the bytes encodeOutput gives, in every format but BMP.
    void wholePictureIsEncodedAsItIsWritten() {
        const QString path = dir.filePath("whole.tif");
        QVERIFY(photo(701, 523).convertToFormat(QImage::Format_RGB888).save(path, "TIFF"));
        const std::vector<Step> steps = stepsOf({"sharp"});
        struct Unwatched : FileControl {
            void enter(Phase) override {}
            void reserve(std::int64_t) override {}
        } control;
        const QList<Encoding> encodings{
            {OutputFormat::Jpeg, 90, ChromaSampling::Quarter420, kDefaultCompression},
            {OutputFormat::Png, 90, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Tiff, 90, ChromaSampling::Full444, kDefaultCompression},
            {OutputFormat::Webp, 90, ChromaSampling::Full444, 2}};
        for (const Encoding& e : encodings) {
            BatchOptions o;
            o.steps = steps;
            o.format = e.format;
            o.quality = e.quality;
            o.sampling = e.sampling;
            o.compression = e.compression;
            o.overwrite = true;
            const QString out = dir.filePath("whole.out");
            Document doc;
            QCOMPARE(processFile({path, out, out, 0, {}}, o, seeded(), doc, control),
                     FileOutcome::Written);
            QFile written(out);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY2(written.readAll() == wholeOutput(path, steps, e),
                     qPrintable(QStringLiteral("format %1").arg(int(e.format))));
        }
    }

    // A TIFF large enough that its strips reach the sink before libtiff writes the directory, and
    // with the input's colour profile: the header's offset is the one the directory then has.
    void largeTiffWithProfileIsTheWholePicturesTiff() {
        QImage picture = photo(701, 523).convertToFormat(QImage::Format_RGB888);
        picture.setColorSpace(QColorSpace::DisplayP3);
        const QString path = dir.filePath("profiled.png");
        QVERIFY(picture.save(path));
        const Encoding e{OutputFormat::Tiff, 90, ChromaSampling::Full444, kDefaultCompression};
        const std::vector<Step> steps = stepsOf({"sharp"});
        QByteArray streamed;
        std::int64_t reserved = 0;
        QVERIFY(streamedOutput(path, steps, e, 0, streamed, reserved));
        const QByteArray whole = wholeOutput(path, steps, e);
        QVERIFY(whole.size() > 701 * 523 * 3);
        QVERIFY(whole.contains(picture.colorSpace().iccProfile()));
        QCOMPARE(streamed, whole);
    }

    // What the streamed road does not take falls to the whole picture, untouched: operations that
    // depend on the whole picture, BMP output (its rows run bottom-up), and the inputs it does
    // not read by rows.
    void otherWorkIsNotStreamed_data() {
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("input");
        const int jpeg = int(OutputFormat::Jpeg), png = int(OutputFormat::Png);
        for (const char* op : {"diffuse", "mono:2", "mono:3", "mono:4"}) {
            QTest::newRow(op) << QStringList{"soft", op} << jpeg << "s.jpg";
            QTest::newRow(qPrintable(QStringLiteral("%1 png").arg(op)))
                << QStringList{op} << png << "s.png";
        }
        QTest::newRow("bmp") << QStringList{"gray"} << int(OutputFormat::Bmp) << "s.jpg";
        QTest::newRow("bmp from png") << QStringList{"gray"} << int(OutputFormat::Bmp) << "s.png";
        QTest::newRow("progressive jpeg") << QStringList{"gray"} << jpeg << "p.jpg";
        QTest::newRow("interlaced png") << QStringList{"gray"} << png << "interlaced.png";
        QTest::newRow("tiff input") << QStringList{"gray"} << png << "s.tiff";
    }
    void otherWorkIsNotStreamed() {
        QFETCH(QStringList, ops);
        QFETCH(int, format);
        QFETCH(QString, input);
        const QImage picture = photo(40, 30).convertToFormat(QImage::Format_RGB888);
        const QString path = dir.filePath(input);
        if (input == "interlaced.png") {
            QVERIFY(QFile::copy(QStringLiteral(KX_TEST_DATA "/loader/interlaced.png"), path) ||
                    QFile::exists(path));
        } else {
            QImageWriter writer(path);
            writer.setProgressiveScanWrite(input == "p.jpg");
            QVERIFY(writer.write(picture));
        }
        const Encoding e{OutputFormat(format), 90, ChromaSampling::Full444, kDefaultCompression};
        bool reserved = false;
        QVERIFY(!StreamedPicture::open(path, stepsOf(ops), seeded(), e,
                                       [&](std::int64_t) { reserved = true; }));
        QVERIFY(!reserved);
    }

    // A damaged input is refused on the streamed road as on the whole one, in the same words,
    // wherever the damage lies: in the headers (refused before anything is written) or in the
    // image data (refused when its rows are reached).
    void damagedInputIsRefused_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("cutHeaders");
        QTest::newRow("jpeg scan cut") << "jpeg" << false;
        QTest::newRow("png image data cut") << "png-rgb" << false;
        QTest::newRow("png image data cut, alpha") << "png-alpha" << false;
        QTest::newRow("png header cut") << "png-rgb" << true;
    }
    void damagedInputIsRefused() {
        QFETCH(QString, input);
        QFETCH(bool, cutHeaders);
        const QString path = writeInput(dir.path(), input, 64, 64);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.truncate(cutHeaders ? 30 : bytes.size() * 2 / 3);
        if (input == "jpeg")
            bytes.append("\xFF\xD9");
        QVERIFY(f.resize(0) && f.write(bytes) == bytes.size());
        f.close();
        const std::vector<Step> steps = stepsOf({"gray"});
        for (const OutputFormat format :
             {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::Tiff, OutputFormat::Webp}) {
            const Encoding e{format, 90, ChromaSampling::Full444, kDefaultCompression};
            const QString whole = failureOf([&] { wholeOutput(path, steps, e); });
            QVERIFY(!whole.isEmpty());
            QByteArray out;
            std::int64_t reserved = 0;
            QCOMPARE(failureOf([&] { streamedOutput(path, steps, e, 8, out, reserved); }), whole);
        }
    }

    // Through the program: a streamed output written to its folder is the file the whole road
    // writes, and one whose input turns out damaged part way leaves neither an output nor a
    // temporary file behind, with the reason on standard error.
    void programWritesStreamedOutputsWholeOrNotAtAll() {
        const QString good = writeInput(dir.path(), "png-alpha", 300, 200);
        const QString cut = dir.filePath("cut.png");
        QByteArray bytes = kxtest::fileContents(writeInput(dir.path(), "png-rgb", 300, 200));
        bytes.truncate(bytes.size() * 2 / 3);
        QVERIFY(kxtest::writeFileContents(cut, bytes));
        const QString out = dir.filePath("out");
        for (const char* format : {"png", "tiff", "webp", "jpg"}) {
            const kxtest::BatchRun run =
                kxtest::runBatch({"-q", "--overwrite", "--mkdir", "-o", out, "--format", format,
                                  "--op", "soft", good, cut});
            QVERIFY2(run.exitCode == 1 && run.errors.contains("cut.png: PNG: "),
                     qPrintable(run.errors));
            const Encoding e{*parseOutputFormat(format), 90, defaultSampling(90),
                             kDefaultCompression};
            const QString written =
                QStringLiteral("%1/%2.%3")
                    .arg(out, QFileInfo(good).completeBaseName(), outputSuffix(e.format));
            QCOMPARE(kxtest::fileContents(written), wholeOutput(good, stepsOf({"soft"}), e));
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System),
                     QStringList{QFileInfo(written).fileName()});
            QVERIFY(QFile::remove(written));
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchStream)
#include "tst_batchstream.moc"
