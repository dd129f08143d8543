// kestrix-batch in pipelines: resumed runs, standard streams, colour profiles kept, quiet and
// dry runs, and output settings on the terms of the usual tools.
#include <csignal>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "BatchProcess.h"
#include "Pictures.h"

using namespace kxtest;

namespace {

// A picture with no profile, written by Qt, and the same picture as the window's BMP.
QString writePattern(const QString& path, int width = 64, int height = 48) {
    return QDir().mkpath(QFileInfo(path).path()) &&
                   patternImage(width, height).convertToFormat(QImage::Format_RGB888).save(path)
               ? path
               : QString();
}

// ImageMagick's `convert` with `args`; its exit code and standard output.
std::pair<int, QByteArray> imageMagick(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/convert"), args);
    if (!p.waitForFinished(60000))
        return {-1, {}};
    return {p.exitCode(), p.readAllStandardOutput()};
}

// A real ICC profile (Qt's Adobe RGB), padded to `size` bytes when that is larger: a profile
// past 64 KB takes more than one JPEG marker.
QByteArray iccProfile(int size = 0) {
    QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    if (size > profile.size()) {
        profile.append(QByteArray(size - profile.size(), '\0'));
        qToBigEndian(quint32(profile.size()), profile.data());
    }
    return profile;
}

// The chroma sampling a baseline JPEG declares: luma's factors "HxV", chroma's being 1x1.
QString lumaSampling(const QByteArray& jpeg) {
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    if (sof < 0 || jpeg.size() < sof + 13)
        return {};
    const int factors = quint8(jpeg[sof + 11]);
    return QStringLiteral("%1x%2").arg(factors >> 4).arg(factors & 15);
}

// The pixels alone: QImage's comparison would tell colour spaces apart too.
QImage decoded(const QByteArray& bytes) {
    const QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB888);
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  image.format())
        .copy();
}

// The mean difference of the channels of two pictures of one size; 256 for another size.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int i = 0; i < a.width() * 3; ++i)
            sum += std::abs(int(a.constScanLine(y)[i]) - int(b.constScanLine(y)[i]));
    return sum / (3.0 * a.width() * a.height());
}

// A run under a pseudo-terminal (script(1)), where kestrix-batch shows its progress and
// summary; what the terminal received.
QByteArray onATerminal(const QStringList& args) {
    QString command = QStringLiteral("'" KX_BATCH_BINARY "'");
    for (const QString& a : args)
        command += QStringLiteral(" '") + a + QLatin1Char('\'');
    QProcess p;
    p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command + QStringLiteral(" 2>&1"),
                                       QStringLiteral("/dev/null")});
    if (!p.waitForFinished(60000))
        return "did not finish";
    return p.readAllStandardOutput();
}

} // namespace

class TestBatchPipeline : public QObject {
    Q_OBJECT

private slots:
    // A rerun over existing outputs: refused without a word of choice, skipped (exit 0, the
    // files untouched) with --skip-existing, replaced with --overwrite.
    void skipExistingResumesARun() {
        QTemporaryDir work;
        QStringList inputs;
        for (const char* name : {"a.png", "b.png", "c.png"})
            inputs << writePattern(work.filePath(QLatin1String(name)));
        const QString out = work.filePath("out");
        const QStringList args = QStringList{"--op", "gray", "-o", out, "--mkdir"} + inputs;
        QCOMPARE(runBatch(args).exitCode, 0);
        const QByteArray whole = fileContents(out + "/b.bmp");
        QVERIFY(writeFileContents(out + "/a.bmp", "mine"));
        QVERIFY(QFile::remove(out + "/c.bmp"));

        const BatchRun refused = runBatch(args);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.errors.contains("a.bmp exists"), qPrintable(refused.errors));

        QVERIFY(QFile::remove(out + "/c.bmp"));
        const BatchRun resumed =
            runBatch(args + QStringList{"--skip-existing", "--report", work.filePath("report")});
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.errors));
        QVERIFY2(resumed.errors.isEmpty(), qPrintable(resumed.errors));
        QStringList statuses;
        for (const QJsonObject& line : reportLines(fileContents(work.filePath("report"))))
            statuses << QFileInfo(line["input"].toString()).fileName() + " " +
                            line["status"].toString();
        statuses.sort();
        QCOMPARE(statuses, (QStringList{"a.png skipped", "b.png skipped", "c.png written"}));
        QCOMPARE(fileContents(out + "/a.bmp"), QByteArray("mine"));
        QCOMPARE(fileContents(out + "/c.bmp"), whole); // the same picture as b
        QVERIFY(isWholeBmp(fileContents(out + "/c.bmp")));

        QCOMPARE(runBatch(args + QStringList{"--overwrite"}).exitCode, 0);
        QVERIFY(isWholeBmp(fileContents(out + "/a.bmp")));
        QCOMPARE(runBatch(args + QStringList{"--overwrite", "--skip-existing"}).exitCode, 2);
    }

    // A run killed outright part way, then resumed shard by shard with --skip-existing: every
    // output whole and the same bytes as one clean run; what the killed run left half written
    // never counts as an output.
    void killedRunResumesByShards() {
        QTemporaryDir work;
        QStringList inputs;
        for (int i = 0; i < 24; ++i)
            inputs << writePattern(
                work.filePath(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0'))), 900,
                700);
        QVERIFY(!inputs.contains(QString()));
        QStringList ops{"-j", "1"};
        for (int i = 0; i < 6; ++i)
            ops << "--op" << (i % 2 ? "soft" : "sharp");
        const QString clean = work.filePath("clean"), resumed = work.filePath("resumed");
        QCOMPARE(
            runBatch(ops + QStringList{"-o", clean, "--mkdir", "-r", work.filePath("in")}).exitCode,
            0);

        QProcess killed;
        killed.start(QStringLiteral(KX_BATCH_BINARY),
                     ops + QStringList{"-o", resumed, "--mkdir", "-r", work.filePath("in")});
        QVERIFY(killed.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return QDir(resumed).entryList(QDir::Files).size() >= 3; },
                                60000));
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(10000));
        const int before = int(QDir(resumed).entryList(QDir::Files).size());
        QVERIFY2(before < inputs.size(), "the run ended before it was killed");

        QStringList reported;
        for (int k = 0; k < 3; ++k) {
            const QString report = work.filePath(QStringLiteral("report%1").arg(k));
            const BatchRun run = runBatch(
                ops + QStringList{"--shard", QStringLiteral("%1/3").arg(k), "--skip-existing",
                                  "--report", report, "-o", resumed, "-r", work.filePath("in")});
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            for (const QJsonObject& line : reportLines(fileContents(report))) {
                QVERIFY(line["status"] == "written" || line["status"] == "skipped");
                reported << line["input"].toString();
            }
        }
        QCOMPARE(QSet<QString>(reported.begin(), reported.end()).size(), inputs.size());
        QCOMPARE(reported.size(), inputs.size());
        QStringList left = QDir(resumed).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QDir(clean).entryList(QDir::Files));
        for (const QString& name : left)
            QVERIFY2(fileContents(resumed + "/" + name) == fileContents(clean + "/" + name),
                     qPrintable(name));
    }

    // "-" reads the picture from standard input, "-o -" writes the one output to standard
    // output; only the picture goes there.
    void standardStreams_data() {
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<QString>("format"); // empty: BMP by default
        QTest::newRow("file to standard output, BMP") << false << "";
        QTest::newRow("standard input to standard output, PNG") << true << "png";
        QTest::newRow("standard input to standard output, JPEG") << true << "jpg";
        QTest::newRow("file to standard output, WebP") << false << "webp";
    }
    void standardStreams() {
        QFETCH(bool, fromStdin);
        QFETCH(QString, format);
        QTemporaryDir work;
        const QString input = writePattern(work.filePath("in.png"));
        QStringList formatArgs;
        if (!format.isEmpty())
            formatArgs << "--format" << format;
        const QStringList ops{"--op", "rgb", "--op", "soft"};
        QCOMPARE(
            runBatch(ops + formatArgs + QStringList{"-o", work.filePath("ref"), "--mkdir", input})
                .exitCode,
            0);
        const QByteArray expected =
            fileContents(work.filePath("ref/in." + (format.isEmpty() ? QString("bmp") : format)));
        QVERIFY(expected.size() > 54);
        BatchStreams streams;
        if (fromStdin)
            streams.input = fileContents(input);
        const BatchRun run =
            runBatch(ops + formatArgs + QStringList{fromStdin ? "-" : input, "-o", "-"}, streams);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(run.errors, QString());
        QCOMPARE(run.output, expected);
    }

    // The input's ICC profile, byte for byte, in every output format that holds one, whatever
    // the input's format; the pixels as without it. BMP stays the window's bytes.
    void colourProfileIsKept_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("profileSize");
        for (const char* input : {"png", "jpg", "tiff", "webp"})
            QTest::newRow(input) << QString(input) << 0;
        QTest::newRow("jpg, a profile of several markers") << "jpg" << 100000;
    }
    void colourProfileIsKept() {
        QFETCH(QString, input);
        QFETCH(int, profileSize);
        QTemporaryDir work;
        const QByteArray profile = iccProfile(profileSize);
        QVERIFY(writeFileContents(work.filePath("p.icc"), profile));
        const QString plain = writePattern(work.filePath("plain.png"));
        const QString with = work.filePath("with." + input);
        const QString without = work.filePath("without." + input);
        QCOMPARE(imageMagick({plain, "-quality", "100", without}).first, 0);
        QCOMPARE(
            imageMagick({plain, "-quality", "100", "-profile", work.filePath("p.icc"), with}).first,
            0);
        QCOMPARE(imageMagick({with, "icc:-"}).second, profile); // the input holds it
        for (const QString format : {"png", "jpg", "tiff", "webp", "bmp"}) {
            const QString out = work.filePath("out-" + format);
            const BatchRun run =
                runBatch({"--op", "rgb", "--format", format, "-o", out, "--mkdir", with, without});
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            const QString kept = out + "/with." + format;
            const QByteArray withBytes = fileContents(kept);
            const QByteArray withoutBytes = fileContents(out + "/without." + format);
            if (format == "bmp") {
                QCOMPARE(withBytes, withoutBytes);
                continue;
            }
            QVERIFY2(imageMagick({kept, "icc:-"}).second == profile, qPrintable(format));
            QVERIFY(imageMagick({out + "/without." + format, "icc:-"}).second.isEmpty());
            QCOMPARE(decoded(withBytes), decoded(withoutBytes));
        }
    }

    // A profile made into APP2 by hand, byte for byte into the output; one of a colour space
    // other than RGB (the outputs are RGB) is dropped.
    void colourProfileOfTheOutputsSpaceOnly_data() {
        QTest::addColumn<QByteArray>("space");
        QTest::addColumn<bool>("kept");
        QTest::newRow("RGB") << QByteArray("RGB ") << true;
        QTest::newRow("CMYK") << QByteArray("CMYK") << false;
        QTest::newRow("gray") << QByteArray("GRAY") << false;
    }
    void colourProfileOfTheOutputsSpaceOnly() {
        QFETCH(QByteArray, space);
        QFETCH(bool, kept);
        QTemporaryDir work;
        QByteArray profile = iccProfile();
        profile.replace(16, 4, space);
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QVERIFY(patternImage(40, 30).save(&buffer, "jpeg", 95));
        }
        QByteArray marker = QByteArray("ICC_PROFILE\0\1\1", 14) + profile;
        const quint16 length = quint16(marker.size() + 2);
        marker.prepend(char(length & 0xFF)).prepend(char(length >> 8)).prepend("\xff\xe2");
        jpeg.insert(2, marker);
        const QString input = work.filePath("in.jpg");
        QVERIFY(writeFileContents(input, jpeg));
        QCOMPARE(imageMagick({input, "icc:-"}).second, profile);
        const BatchRun run = runBatch({"--op", "rgb", "--format", "png", "-o", work.path(), input});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(imageMagick({work.filePath("in.png"), "icc:-"}).second,
                 kept ? profile : QByteArray());
    }

    // JPEG's chroma: full from quality 90 up, a quarter below, or as --sampling says.
    void jpegChromaSampling_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("luma"); // luma's sampling factors against chroma's 1x1
        QTest::newRow("default quality 90") << QStringList{} << "1x1";
        QTest::newRow("quality 89") << QStringList{"--quality", "89"} << "2x2";
        QTest::newRow("quality 100") << QStringList{"--quality", "100"} << "1x1";
        QTest::newRow("420 at 95") << QStringList{"--quality", "95", "--sampling", "420"} << "2x2";
        QTest::newRow("422") << QStringList{"--sampling", "422"} << "2x1";
        QTest::newRow("444 at 50") << QStringList{"--quality", "50", "--sampling", "444"} << "1x1";
    }
    void jpegChromaSampling() {
        QFETCH(QStringList, args);
        QFETCH(QString, luma);
        QTemporaryDir work;
        const QString input = work.filePath("in.png");
        QVERIFY(photoLike(64, 48).save(input));
        const BatchRun run = runBatch(
            QStringList{"--op", "invert", "--op", "invert", "--format", "jpg", "-o", "-", input} +
            args);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(lumaSampling(run.output), luma);
        // The picture upright, near its pixels whatever the sampling.
        QVERIFY(meanDifference(decoded(run.output), decoded(fileContents(input))) < 12);
    }

    // --compression: zlib's level for PNG (0 the largest, 9 no larger than the default), the
    // same pixels at every level; WebP's effort likewise. The default PNG is no larger than
    // libvips' (vips copy).
    void compressionLevels() {
        QTemporaryDir work;
        const QString input = work.filePath("photo.png");
        QVERIFY(photoLike(600, 400).save(input));
        const auto encoded = [&](const QString& format, const QStringList& extra) {
            return runBatch(QStringList{"--op", "rgb", "--op", "rgb", "--op", "rgb", "--format",
                                        format, "-o", "-", input} +
                            extra)
                .output;
        };
        const QByteArray stored = encoded("png", {"--compression", "0"});
        const QByteArray standard = encoded("png", {});
        const QByteArray best = encoded("png", {"--compression", "9"});
        QVERIFY2(stored.size() > standard.size() && best.size() <= standard.size(),
                 qPrintable(QStringLiteral("%1 %2 %3")
                                .arg(stored.size())
                                .arg(standard.size())
                                .arg(best.size())));
        const QImage pixels = decoded(fileContents(input));
        for (const QByteArray& png : {stored, standard, best})
            QCOMPARE(decoded(png), pixels);
        QProcess vips;
        vips.start("vips", {"copy", input, work.filePath("vips.png")});
        QVERIFY(vips.waitForFinished(60000) && vips.exitCode() == 0);
        QVERIFY2(standard.size() <= fileContents(work.filePath("vips.png")).size(),
                 qPrintable(QString::number(standard.size())));

        const QByteArray fast = encoded("webp", {"--compression", "0"});
        const QByteArray slow = encoded("webp", {"--compression", "9"});
        QVERIFY(!fast.isEmpty() && !slow.isEmpty() && fast != slow);
        QVERIFY(meanDifference(decoded(slow), pixels) < 12); // upright: flipped it is near 35
        const QByteArray lossless = encoded("webp", {"--quality", "100", "--compression", "9"});
        QCOMPARE(decoded(lossless), pixels);
    }

    // -q: nothing on a terminal but errors; without it the summary shows.
    void quietPrintsOnlyErrors() {
        QTemporaryDir work;
        const QString good = writePattern(work.filePath("good.png"));
        const QString bad = work.filePath("bad.png");
        QVERIFY(writeFileContents(bad, "not a picture"));
        const QStringList args{"--op", "gray", "-o", work.path(), "--overwrite"};
        const QByteArray loud = onATerminal(args + QStringList{good});
        QVERIFY2(loud.contains("1 of 1 files written"), loud.constData());
        QCOMPARE(onATerminal(args + QStringList{"-q", good}), QByteArray());
        const QByteArray quietFailure = onATerminal(args + QStringList{"--quiet", good, bad});
        QVERIFY2(quietFailure.startsWith(("kestrix-batch: " + bad + ": ").toUtf8()),
                 quietFailure.constData());
        QCOMPARE(quietFailure.count('\n'), 1);
    }

    // --dry-run: each input and the output it would write, one a line; nothing written, not
    // even the -o folder; what would fail is named and sets the status.
    void dryRunWritesNothing() {
        QTemporaryDir work;
        writePattern(work.filePath("tree/a.png"));
        writePattern(work.filePath("tree/sub/b.png"));
        const QString out = work.filePath("out");
        const QStringList args{"--op", "gray", "-r", "tree", "-o", "out", "--mkdir", "--dry-run"};
        const BatchRun run = runBatch(args, {{}, {}, work.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(run.output,
                 QByteArray("tree/a.png -> out/a.bmp\ntree/sub/b.png -> out/sub/b.bmp\n"));
        QVERIFY(!QFileInfo::exists(out));

        QVERIFY(QDir().mkpath(out));
        QVERIFY(writeFileContents(out + "/a.bmp", "mine"));
        const BatchRun existing = runBatch(args, {{}, {}, work.path()});
        QCOMPARE(existing.exitCode, 1);
        QVERIFY2(existing.errors.contains("tree/a.png: out/a.bmp exists"),
                 qPrintable(existing.errors));
        QCOMPARE(existing.output, QByteArray("tree/sub/b.png -> out/sub/b.bmp\n"));
        const BatchRun skipping =
            runBatch(args + QStringList{"--skip-existing"}, {{}, {}, work.path()});
        QCOMPARE(skipping.exitCode, 0);
        QCOMPARE(skipping.output, QByteArray("tree/sub/b.png -> out/sub/b.bmp\n"));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"a.bmp"});
    }
};

QTEST_MAIN(TestBatchPipeline)
#include "tst_batchpipeline.moc"
