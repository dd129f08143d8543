/*
 * Runs the real kestrix-batch binary on small pictures and checks its exit status, standard error,
 * reports and output files; a few tests call the code behind it directly. The yardstick for the
 * pixels is throughTheWindowCommands(), which takes the same picture through the window program's
 * commands in this process. initTestCase() fills one input folder that many tests read from, so it
 * must run first, while outputs go to temporary folders of each test's own. Some tests add files
 * to the input folder, so it may hold more than kInputs. Tests that send a signal start the
 * process themselves, because runBatch() returns only when the program has ended.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "BatchProcess.h"
#include "Pictures.h"
#include "ScriptedUserInterface.h"
#include "batch/BatchJob.h"
#include "batch/BatchOptions.h"
#include "batch/MemoryBudget.h"
#include "commands/FileCommands.h"
#include "commands/FilterFrame.h"
#include "formats/DeclaredSize.h"
#include "formats/PictureLoader.h"

using namespace kx;
using namespace kxtest;

namespace {

// The window program's own road: Open through the file dialog, the menu commands one by one,
// then Save As; returns the bytes Save As wrote.
QByteArray throughTheWindowCommands(const QString& input, const QStringList& ops,
                                    const QString& scratch) {
    // Stands in for the dialogs: it answers from paths queued beforehand and collects the messages
    // that would have been shown.
    kxtest::ScriptedUserInterface ui;
    PictureSurface surface;
    Document doc;
    auto folder = SnapshotFolder::acquire(scratch, scratch + QStringLiteral("/user"));
    History history(doc, surface, *folder);
    FileDialog cdlFile(ui);
    Workspace ws{doc, surface, history, cdlFile, ui};

    // Queued before the command runs, because the command asks for the path while it runs.
    ui.openPaths.push_back(input);
    Open(ws);
    // A failure comes back as text in place of a BMP, so that the caller can print it.
    if (!ui.messages.isEmpty())
        return QByteArray("open failed: ") + ui.messages.join(' ').toUtf8();
    for (const QString& op : ops) {
        // The batch program's own parser reads the operation, so "mono:3" means the same step on
        // both roads.
        const auto step = batch::parseStep(op);
        if (!step)
            return "bad op";
        RunOperation(ws, *step);
    }
    // Each caller passes a fresh scratch folder, so Save As finds no earlier saved.bmp there.
    const QString saved = scratch + QStringLiteral("/saved.bmp");
    ui.savePaths.push_back(saved);
    SaveAs(ws);
    return fileContents(saved);
}

// {"gray", "soft"} becomes --op gray --op soft. The order is kept, since a chain gives other
// pixels in another order.
QStringList opArguments(const QStringList& ops) {
    QStringList args;
    for (const QString& op : ops)
        args << QStringLiteral("--op") << op;
    return args;
}

// One file of each input format, from the loader's real files (renamed so that no two inputs
// share an output name).
// Every road into the pixels: our decoders' pictures made in them (BMP, RLE, GIF, PNG, TIFF,
// WebP, JPEG), Qt's (icons) and the metafiles' copied into them.
const QStringList kInputs{"bmp24.bmp",   "rle8.rle",        "multi-im.ico",
                          "arrow.cur",   "anim.gif",        "baseline.jpg",
                          "drawing.wmf", "drawing-emf.emf", "bmp32-alpha.bmp",
                          "bmp8.bmp",    "rose.png",        "interlaced-alpha.png",
                          "small.tif",   "small-webp.webp", "static-interlaced.gif"};

// Undoes the two renamings in kInputs. Under their loader names, drawing.wmf and drawing.emf would
// both be written as drawing.bmp, and small.tif and small.webp both as small.bmp. Other names are
// the same on both sides.
QString sourceOf(const QString& name) {
    QString source = name;
    if (name == QLatin1String("drawing-emf.emf"))
        source = QStringLiteral("drawing.emf");
    else if (name == QLatin1String("small-webp.webp"))
        source = QStringLiteral("small.webp");
    return QStringLiteral(KX_TEST_DATA "/loader/") + source;
}

// The largest difference of any channel of any pixel, or 256 when the sizes differ.
int largestDifference(const QImage& a, const QImage& b) {
    // Two 8-bit channels differ by at most 255, so 256 cannot be taken for a real difference.
    if (a.size() != b.size())
        return 256;
    // RGB888 drops any alpha and gives three bytes a pixel. The loop stops at width * 3 and so
    // never compares the padding at the end of a row.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row)
        for (qsizetype i = 0; i < qsizetype(x.width()) * 3; ++i)
            largest = std::max(
                largest, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return largest;
}

// The average difference over all channels: one pixel that is off by 6 in one channel gives 6 / 3
// = 2. Both pictures must have the same size and not be empty, because b's rows are read by a's
// measures; callers compare the sizes first.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (qsizetype i = 0; i < qsizetype(x.width()) * 3; ++i)
            sum += std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
    return sum / (double(x.width()) * x.height() * 3);
}

// A file that does not exist yet gives an empty list, so a test can poll the report while the
// program is still starting.
QList<QJsonObject> reportAt(const QString& path) {
    return reportLines(fileContents(path));
}

// A JPEG of a smooth gradient, small on disk for its size.
QString writeLargeJpeg(const QString& path, int width, int height) {
    // Returns an empty string when saving fails, which callers test for. The channels stay below
    // 255: at width 16 the last column has 15 * 255 / 16 = 239.
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return picture.save(path, "jpeg", 80) ? path : QString();
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order they are declared. A slot
// whose name ends in _data fills the table for the slot of the same name, which then runs once for
// each row.
class TestBatch : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Only builds the path; whether the file exists is up to the caller.
    QString in(const QString& name) { return dir.filePath(QStringLiteral("in/") + name); }

private slots:
    // A failure here stops the whole run, because Qt Test runs no test function after a failed
    // initTestCase(). The loader's files are copied, so the tests work on copies and not on the
    // test data.
    void initTestCase() {
        QVERIFY(QDir().mkpath(dir.filePath("in")));
        for (const QString& name : kInputs)
            QVERIFY2(QFile::copy(sourceOf(name), in(name)), qPrintable(name));
    }

    // Every output equals, byte for byte, what the window program writes after the same chain.
    void sameBytesAsTheWindowProgram() {
        const QStringList ops{"gray",     "sepia", "sharp", "emboss:1", "invert",   "mono:3",
                              "contrast", "rgb",   "soft",  "outline",  "emboss:2", "mono:4"};
        // Chains that show each operation on a picture that is not black and white yet.
        const QList<QStringList> chains{{"invert", "rgb", "sepia"},
                                        {"gray", "sharp", "soft"},
                                        {"emboss:1", "outline"},
                                        {"contrast", "mono:3", "emboss:0"},
                                        {"mono:2", "emboss:2", "mono:4"}};
        // Used just to name the failing chain in the message below. It counts from 0, as the list
        // does.
        int chainNumber = 0;
        for (const QStringList& chain : chains) {
            // A new folder for each chain: the output names repeat, and without --overwrite the
            // second chain would be refused.
            QTemporaryDir out;
            QStringList args = opArguments(chain);
            args << QStringLiteral("-o") << out.path();
            for (const QString& name : kInputs)
                args << in(name);
            const BatchRun run = runBatch(args);
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            // A good run must also be a silent one.
            QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
            for (const QString& name : kInputs) {
                QTemporaryDir scratch;
                const QByteArray expected =
                    throughTheWindowCommands(in(name), chain, scratch.path());
                // Only the last suffix is replaced: multi-im.ico is written as multi-im.bmp.
                const QString output =
                    out.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".bmp"));
                const QByteArray actual = fileContents(output);
                // A BMP's two headers alone take 14 + 40 = 54 bytes. Anything that short has no
                // pixels and is likely an error text, which the message then shows.
                QVERIFY2(expected.size() > 54,
                         qPrintable(name + ": " + QString::fromUtf8(expected)));
                QVERIFY2(actual == expected,
                         qPrintable(QStringLiteral("chain %1 on %2").arg(chainNumber).arg(name)));
            }
            ++chainNumber;
        }
    }

    // The same command runs three times. The first run writes the file, the second must fail and
    // leave the "mine" put there in between, and the third replaces it because of --overwrite.
    void refusesToOverwrite() {
        QTemporaryDir out;
        const QStringList args{"--op", "gray", "-o", out.path(), in("bmp24.bmp")};
        QCOMPARE(runBatch(args).exitCode, 0);
        const QString output = out.filePath("bmp24.bmp");
        QFile f(output);
        // Truncated, so that the file is exactly the four bytes of "mine" with no rest of the BMP
        // behind them.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("mine");
        f.close();
        const BatchRun refused = runBatch(args);
        QCOMPARE(refused.exitCode, 1);
        // The refused file has to be named, not just counted in the status.
        QVERIFY2(refused.errors.contains("bmp24"), qPrintable(refused.errors));
        QCOMPARE(fileContents(output), QByteArray("mine"));
        QCOMPARE(runBatch(QStringList{"--overwrite"} + args).exitCode, 0);
        QVERIFY(fileContents(output).startsWith("BM"));
    }

    void badFileIsNamedAndOthersAreWritten() {
        QTemporaryDir out;
        // A picture's suffix on plain text: the name lets it in, and the loader has to refuse the
        // contents.
        const QString bad = dir.filePath("in/notapicture.jpg");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is text, not a picture\n");
        f.close();
        const BatchRun run =
            runBatch({"--op", "sepia", "-o", out.path(), in("bmp24.bmp"), bad, in("baseline.jpg")});
        // Status 1 tells of the one failure even though the other two pictures are written.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains("notapicture.jpg"), qPrintable(run.errors));
        QCOMPARE(run.errors.count('\n'), 1); // one line for the one failure, nothing else
        QVERIFY(fileContents(out.filePath("bmp24.bmp")).startsWith("BM"));
        QVERIFY(fileContents(out.filePath("baseline.bmp")).startsWith("BM"));
        QVERIFY(!QFileInfo::exists(out.filePath("notapicture.bmp")));
        // Temporary files have names that begin with a dot, so a listing without QDir::Hidden
        // would miss one left behind.
        const QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 2); // no half-written temporary files
    }

    // The memory budget's sides, read from the headers alone, are those of the picture the
    // loader makes (up to an EXIF turn, which keeps the number of pixels).
    void declaredSizeIsThePictureSize_data() {
        // Each row gives a loader file and the number of bytes to drop from its start. Only the
        // plain WMF row drops any.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cut"); // bytes taken from the start
        for (const char* name :
             {"bmp24.bmp", "bmp-os2.bmp", "rle8.rle", "multi-im.ico", "arrow.cur", "anim.gif",
              "rose.png", "progressive.jpg", "rot.jpg", "small.tif", "small.webp", "small.ppm",
              "drawing.emf", "gradients.emf", "drawing.wmf", "drawing-ink.wmf"})
            QTest::newRow(name) << QString(name) << 0;
        // Without its placeable header a WMF is as large as what its records reach.
        QTest::newRow("plain WMF") << "drawing.wmf" << 22;
    }
    void declaredSizeIsThePictureSize() {
        QFETCH(QString, name);
        QFETCH(int, cut);
        QTemporaryDir work;
        const QByteArray bytes =
            fileContents(QStringLiteral(KX_TEST_DATA "/loader/") + name).mid(cut);
        // fileContents() gives an empty array for a file it cannot open. This stops the test there
        // instead of letting it go on with nothing.
        QVERIFY(bytes.size() > 64);
        // The copy keeps its name and so its suffix.
        const QString path = work.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        const QSize declared = declaredPictureSize(bytes);
        const QImage picture = LoadPicture(path);
        QVERIFY(!declared.isEmpty());
        // Compared as a number of pixels in 64 bits, which holds whichever way round the sides
        // are.
        QCOMPARE(qint64(declared.width()) * declared.height(),
                 qint64(picture.width()) * picture.height());
        // A quarter turn swaps the sides. rot.jpg is 280 x 184 when upright, so a header that
        // declares 184 x 280 passes as well.
        QVERIFY(declared == picture.size() || declared == picture.size().transposed());
    }

    // A metafile costs the picture it is drawn into, not its few bytes on disk: a small EMF
    // whose frame declares 2000 x 1500 pixels reserves at least their 4-byte image before it is
    // drawn.
    void metafileCostsItsPicture() {
        QTemporaryDir work;
        QByteArray emf = fileContents(QStringLiteral(KX_TEST_DATA "/loader/drawing.emf"));
        // The 16 bytes patched below end at byte 40, so the header has to be there in full. The
        // upper limit keeps the premise that the file is small.
        QVERIFY(emf.size() > 88 && emf.size() < 100000);
        // 0.01 mm at 96 dpi: 1999 x 1499 pixels spanned, and the last ones held
        const qint32 frame[4] = {0, 0, 52890, 39662};
        // The frame rectangle of an EMF header starts at byte 24 and has four little-endian 32-bit
        // numbers: left, top, right and bottom, at bytes 24, 28, 32 and 36.
        for (int i = 0; i < 4; ++i)
            qToLittleEndian(frame[i], emf.data() + 24 + 4 * i);
        const QString path = work.filePath("large.emf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(emf) == emf.size());
        f.close();
        Document doc;
        std::int64_t reserved = 0;
        // The callback grants everything and adds it up, so `reserved` is the sum of all requests
        // and not the highest amount held at one time.
        batch::loadInto(doc, path, [&](std::int64_t bytes) { reserved += bytes; });
        QCOMPARE(doc.imageWidth, 2000);
        QCOMPARE(doc.imageHeight, 1500);
        // The least is 2000 * 1500 * 4 = 12,000,000 bytes. The next line sets a ceiling of four
        // times that, so a wild overestimate fails too.
        QVERIFY2(reserved >= std::int64_t(2000) * 1500 * 4, qPrintable(QString::number(reserved)));
        QVERIFY2(reserved < std::int64_t(2000) * 1500 * 16, qPrintable(QString::number(reserved)));
    }

    // The whole-picture road (a TIFF is not streamed) reserves, beside the decode, what the
    // writer's encoder takes, as the streamed road does: a lossless WebP's hash chains are many
    // times the picture.
    void wholePictureReservesItsEncoder_data() {
        // The enum travels as an int and is cast back in the test. `least` is the lower end of a
        // window five bytes wide: the BMP row accepts from 7 up to, but not including, 12 bytes a
        // pixel.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("least"); // bytes a pixel
        QTest::newRow("BMP") << int(batch::OutputFormat::Bmp) << 90 << 7;
        QTest::newRow("PNG") << int(batch::OutputFormat::Png) << 90 << 11;
        QTest::newRow("lossy WebP") << int(batch::OutputFormat::Webp) << 90 << 20;
        // Quality 100 is what makes a WebP lossless; the row above differs from this one in its
        // quality and its limit alone.
        QTest::newRow("lossless WebP") << int(batch::OutputFormat::Webp) << 100 << 39;
    }
    void wholePictureReservesItsEncoder() {
        QFETCH(int, format);
        QFETCH(int, quality);
        QFETCH(int, least);
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("in.tif"));
        // The picture is stored without alpha, so the input has three channels a pixel.
        QVERIFY(kxtest::patternImage(300, 200)
                    .convertToFormat(QImage::Format_RGB888)
                    .save(path, "TIFF"));
        // Stands in for the control a real run would pass. It refuses nothing, ignores the phases
        // and adds up each request, so the total is known once processFile() returns.
        struct Recording : batch::FileControl {
            std::int64_t reserved = 0;
            void enter(Phase) override {}
            void reserve(std::int64_t bytes) override { reserved += bytes; }
        } control;
        batch::BatchOptions o;
        o.format = batch::OutputFormat(format);
        o.quality = quality;
        o.overwrite = true;
        const QString out = work.filePath(QStringLiteral("out"));
        const batch::BatchItem item{path, out, out, 0, {}};
        Document doc;
        QCOMPARE(batch::processFile(
                     item, o, [](std::size_t) { return SplitMix64(1); }, doc, control),
                 batch::FileOutcome::Written);
        // The picture has 60,000 pixels. For the BMP row the total must therefore be at least
        // 420,000 bytes and less than 720,000.
        const double perPixel = double(control.reserved) / (300 * 200);
        QVERIFY2(perPixel >= least && perPixel < least + 5, qPrintable(QString::number(perPixel)));
    }

    // A PNG whose chunks libpng complains about: standard error carries kestrix-batch's own
    // line for a refused file and nothing for one that is read, never a line of libpng's.
    void libraryMessagesStayQuiet_data() {
        // A PNG starts with an 8-byte signature. The IHDR chunk follows with a 4-byte length, a
        // 4-byte type and 13 bytes of data, which puts its CRC at byte 29 and the next chunk at
        // byte 33.
        QTest::addColumn<int>("at"); // where `chunk` goes in a sound 3 x 2 PNG
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<bool>("refused");
        // The length is given because a zero byte would otherwise end the array at once. The same
        // goes for the chunks below.
        const QByteArray badCrc("\0\0\0\0", 4);
        QTest::newRow("IHDR with a bad CRC") << 29 << badCrc << true;
        // A capital first letter marks a chunk as critical, and a reader that does not know such a
        // chunk cannot go on. The four zero bytes before the name declare no data.
        QTest::newRow("unknown critical chunk")
            << 33 << QByteArray("\0\0\0\0CRIT", 8) + badCrc << true;
        // A small first letter marks a chunk as ancillary, so it can be dropped and the picture
        // still read. The declared length 4 covers "ab", a zero byte and "c", and with length and
        // name that makes the 12 bytes.
        QTest::newRow("ancillary chunk with a bad CRC")
            << 33 << QByteArray("\0\0\0\4tEXtab\0c", 12) + badCrc << false;
    }
    void libraryMessagesStayQuiet() {
        QFETCH(int, at);
        QFETCH(QByteArray, chunk);
        QFETCH(bool, refused);
        QTemporaryDir work, out;
        QByteArray png;
        {
            // Lives in its own block, so the buffer is gone before the array it writes to is cut
            // up below.
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QImage picture(3, 2, QImage::Format_RGB888);
            picture.fill(qRgb(10, 200, 30));
            QVERIFY(picture.save(&buffer, "png"));
        }
        // Confirms the layout that the offsets 29 and 33 rely on: the first chunk's type is at
        // byte 12, after the signature and the length.
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        // At 29 the chunk replaces the four CRC bytes, so the file keeps its length. At 33 it is
        // put in between IHDR and what follows.
        png = at == 29 ? png.left(29) + chunk + png.mid(33) : png.insert(at, chunk);
        const QString input = work.filePath("noisy.png");
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(png) == png.size());
        f.close();
        const BatchRun run = runBatch({"--op", "gray", "-o", out.path(), input});
        QCOMPARE(run.exitCode, refused ? 1 : 0);
        const QStringList lines = run.errors.split('\n', Qt::SkipEmptyParts);
        // The count matters as much as the text: a line printed by the library itself would make
        // it 1 for a file that is read, or 2 for a refused one.
        QCOMPARE(lines.size(), refused ? 1 : 0);
        for (const QString& line : lines)
            QVERIFY2(line.startsWith("kestrix-batch: " + input + ": PNG: "), qPrintable(line));
        // A damaged chunk that can be skipped must not cost the picture, and a refused file must
        // leave no output.
        QCOMPARE(QFileInfo::exists(out.filePath("noisy.bmp")), !refused);
    }

    // With a seed, diffuse is reproducible and the number of workers changes nothing.
    void workersDoNotChangeTheBytes() {
        // Three runs over the same inputs: one worker and four workers with seed 42, then seed 43.
        // The first two must agree for each file.
        QTemporaryDir one, four, other;
        QStringList files;
        for (const QString& name : kInputs)
            files << in(name);
        // The seed's value has to stay last, since the third run replaces the last item.
        const QStringList ops{"--op", "diffuse", "--op", "soft", "--op", "diffuse", "--seed", "42"};
        QCOMPARE(runBatch(ops + QStringList{"-j", "1", "-o", one.path()} + files).exitCode, 0);
        QCOMPARE(runBatch(ops + QStringList{"-j", "4", "-o", four.path()} + files).exitCode, 0);
        QStringList otherSeed = ops;
        otherSeed.last() = QStringLiteral("43");
        QCOMPARE(runBatch(otherSeed + QStringList{"-o", other.path()} + files).exitCode, 0);
        for (const QString& name : kInputs) {
            const QString bmp = QFileInfo(name).completeBaseName() + QStringLiteral(".bmp");
            QCOMPARE(fileContents(four.filePath(bmp)), fileContents(one.filePath(bmp)));
        }
        // Shows that the seed reaches the pixels. If diffuse ignored it, the comparisons above
        // would hold without proving anything.
        QVERIFY(fileContents(other.filePath("bmp24.bmp")) !=
                fileContents(one.filePath("bmp24.bmp")));
    }

    // Two inputs that would write the same output: the first in sorted order is written, the
    // other refused by name, even when --overwrite would let it replace the first one's output.
    void refusesTwoInputsForOneOutput_data() {
        // sources[i] is copied to names[i]. An empty source copies nothing, because the file is
        // already there from the entry before it, and QFile::copy() does not replace a file.
        QTest::addColumn<QStringList>("sources"); // loader files
        QTest::addColumn<QStringList>("names");   // where they go under the input folder
        QTest::addColumn<bool>("intoOutputFolder");
        QTest::newRow("one name in two folders") << QStringList{"baseline.jpg", "bmp24.bmp"}
                                                 << QStringList{"a/pic.jpg", "b/pic.bmp"} << true;
        QTest::newRow("one base name, two suffixes, beside the inputs")
            << QStringList{"baseline.jpg", "anim.gif"} << QStringList{"c/pic.jpg", "c/pic.gif"}
            << false;
        QTest::newRow("one file twice")
            << QStringList{"baseline.jpg", ""} << QStringList{"d/pic.jpg", "d/pic.jpg"} << true;
    }
    // The expected picture comes from a further run with the winning input alone. The shared
    // output must equal it, which shows that the loser neither wrote first nor replaced it later.
    void refusesTwoInputsForOneOutput() {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, names);
        QFETCH(bool, intoOutputFolder);
        QTemporaryDir work, out, alone;
        QStringList inputs;
        for (int i = 0; i < names.size(); ++i) {
            inputs << work.filePath(names[i]);
            QVERIFY(QDir().mkpath(QFileInfo(inputs.last()).path()));
            if (!sources[i].isEmpty())
                QVERIFY(QFile::copy(sourceOf(sources[i]), inputs.last()));
        }
        // Without -o an output goes beside its input, so the clash is then in the inputs' own
        // folder.
        const QString folder = intoOutputFolder ? out.path() : QFileInfo(inputs[0]).path();
        const QString output = QDir(folder).filePath("pic.bmp");
        // Two workers could take both inputs at the same moment, so the clash has to be settled
        // without relying on one finishing first.
        QStringList args{"--overwrite", "-j", "2", "--op", "invert"};
        if (intoOutputFolder)
            args << "-o" << out.path();
        const BatchRun run = runBatch(args + inputs);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors.count('\n'), 1);
        // Inputs are taken in sorted order, whatever the command line's.
        const QString first = std::min(inputs[0], inputs[1]);
        // In the row with two suffixes c/pic.gif sorts before c/pic.jpg, so the GIF is written
        // although it comes second on the command line. For one file given twice, both names are
        // the same.
        const QString second = std::max(inputs[0], inputs[1]);
        // The message must name the refused input, and the next check wants the one it clashes
        // with.
        QVERIFY2(run.errors.contains(second + ": same output"), qPrintable(run.errors));
        QVERIFY2(run.errors.contains("as " + first), qPrintable(run.errors));
        QCOMPARE(runBatch({"--op", "invert", "-o", alone.path(), first}).exitCode, 0);
        QCOMPARE(fileContents(output), fileContents(alone.filePath("pic.bmp")));
    }

    // A stop signal in the middle of a run: the file being written is finished, no other starts,
    // the run ends with status 1 and leaves only whole outputs, no temporary files.
    void stopSignalEndsTheRunCleanly_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    // Sixty files with five slow steps each and a single worker give the signal plenty of run left
    // to interrupt. It is sent once the first output has appeared.
    void stopSignalEndsTheRunCleanly() {
        QFETCH(int, signal);
        QTemporaryDir work, out;
        QImage picture(900, 700, QImage::Format_RGB888);
        // qRgb() keeps the low 8 bits of each value, so the colours wrap round: x = 40 gives 280,
        // stored as 24. The sharp jumps give the picture detail all over.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7, y * 3, (x ^ y) & 0xFF));
        constexpr int kFiles = 60;
        // With one worker there is at most one file in progress when the signal comes.
        QStringList args{"-j", "1", "-o", out.path()};
        for (const char* op : {"soft", "sharp", "soft", "sharp", "outline"})
            args << "--op" << op;
        QVERIFY(picture.save(work.filePath("p00.bmp")));
        args << work.filePath("p00.bmp");
        for (int i = 1; i < kFiles; ++i) {
            // Padded to two digits, p01 to p59, so the names sort in the order of their numbers.
            const QString name = work.filePath(QStringLiteral("p%1.bmp").arg(i, 2, 10, QChar('0')));
            QVERIFY(QFile::copy(work.filePath("p00.bmp"), name));
            args << name;
        }
        QProcess p;
        // Started directly, because the test needs the process id while the program is still
        // running.
        p.start(QStringLiteral(KX_BATCH_BINARY), args);
        QVERIFY(p.waitForStarted());
        // Hidden files are not listed here, so a temporary file does not count. A name that shows
        // up is an output that has been put in place.
        QVERIFY(QTest::qWaitFor([&] { return !QDir(out.path()).entryList(QDir::Files).isEmpty(); },
                                60000));
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        QVERIFY(p.waitForFinished(60000));
        // A process killed by the signal itself would be reported as CrashExit. NormalExit shows
        // that the program caught the signal and ended on its own.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("interrupted"));
        const QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        // Fewer than 30 of the 60 outputs may be there, or the signal did not really cut the run
        // short.
        QVERIFY2(written.size() < kFiles / 2, qPrintable(written.join(' ')));
        // isWholeBmp() compares the length in the header with the real one, so a file that was cut
        // off fails.
        for (const QString& name : written)
            QVERIFY2(!name.startsWith('.') && isWholeBmp(fileContents(out.filePath(name))),
                     qPrintable(name));
    }

    // Each format read back by Qt shows the BMP output's pixels: exactly for the lossless ones,
    // within the loss for JPEG and lossy WebP.
    void outputFormats_data() {
        // `format` is what the command line gets and `suffix` what the file must end in. They
        // differ in the last row, where "jpeg" is accepted as a name but the file is still .jpg.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("quality"); // empty: the default
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<double>("meanLimit"); // 0: exact
        QTest::newRow("png") << "png"
                             << ""
                             << "png" << 0.0;
        QTest::newRow("tiff") << "tiff"
                              << ""
                              << "tiff" << 0.0;
        QTest::newRow("webp lossless") << "webp"
                                       << "100"
                                       << "webp" << 0.0;
        QTest::newRow("webp 80") << "webp"
                                 << "80"
                                 << "webp" << 4.0;
        QTest::newRow("jpg 90") << "jpg"
                                << ""
                                << "jpg" << 3.0;
        QTest::newRow("jpeg 50") << "jpeg"
                                 << "50"
                                 << "jpg" << 6.0;
    }
    void outputFormats() {
        QFETCH(QString, format);
        QFETCH(QString, quality);
        QFETCH(QString, suffix);
        QFETCH(double, meanLimit);
        QTemporaryDir bmp, other;
        // One JPEG, one BMP with an alpha channel and one metafile, so the formats are tried on
        // different kinds of input.
        const QStringList inputs{in("baseline.jpg"), in("bmp32-alpha.bmp"), in("drawing.wmf")};
        const QStringList ops{"--op", "sepia", "--op", "sharp"};
        // The reference: the same steps on the same inputs, written as BMP.
        QCOMPARE(runBatch(ops + QStringList{"-o", bmp.path()} + inputs).exitCode, 0);
        QStringList args = ops + QStringList{"--format", format, "-o", other.path()};
        if (!quality.isEmpty())
            args << "--quality" << quality;
        const BatchRun run = runBatch(args + inputs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        for (const QString& input : inputs) {
            const QString base = QFileInfo(input).completeBaseName();
            const QImage expected(bmp.filePath(base + ".bmp"));
            QImageReader reader(other.filePath(base + "." + suffix));
            const QImage actual = reader.read();
            QVERIFY2(!actual.isNull(), qPrintable(base + ": " + reader.errorString()));
            // Guards against a file with the right suffix and another format inside. Qt calls the
            // format "jpeg", so the suffix "jpg" is translated first.
            QCOMPARE(QImageReader::imageFormat(other.filePath(base + "." + suffix)),
                     (suffix == "jpg" ? QByteArray("jpeg") : suffix.toLatin1()));
            // Has to come before the pixel checks, because meanDifference() expects equal sizes.
            QCOMPARE(actual.size(), expected.size());
            if (meanLimit == 0)
                QCOMPARE(largestDifference(actual, expected), 0);
            else
                QVERIFY2(meanDifference(actual, expected) < meanLimit, qPrintable(base));
        }
        // One file for each input, hidden ones counted, so no temporary file is left.
        QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), inputs.size());
    }

    // A JPEG turned by its EXIF orientation comes out upright, and no tag turns it again.
    void jpegOutputIsUprightWithoutOrientation() {
        QTemporaryDir bmp, jpg;
        // QFile::copy() fails when the target exists. The second half accepts a copy that is
        // already there.
        QVERIFY(QFile::copy(sourceOf("rot.jpg"), in("rot.jpg")) ||
                QFileInfo::exists(in("rot.jpg")));
        QCOMPARE(runBatch({"--op", "gray", "-o", bmp.path(), in("rot.jpg")}).exitCode, 0);
        QCOMPARE(
            runBatch({"--op", "gray", "--format", "jpg", "-o", jpg.path(), in("rot.jpg")}).exitCode,
            0);
        const QImage upright(bmp.filePath("rot.bmp"));
        // The upright size. Had the turn been left out, the sides would be swapped.
        QCOMPARE(upright.size(), QSize(280, 184));
        QImageReader reader(jpg.filePath("rot.jpg"));
        // Reads the pixels as they are stored. With the transform on, a picture stored sideways
        // with a tag would look upright and hide the mistake.
        reader.setAutoTransform(false);
        QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
        const QImage stored = reader.read();
        QCOMPARE(stored.size(), upright.size());
        QVERIFY(meanDifference(stored, upright) < 3.0);
    }

    // N shards of one list, run one after another into one folder, write every output exactly
    // once, and the same bytes as one run over the whole list.
    void shardsShareTheFiles_data() {
        QTest::addColumn<int>("shards");
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("more shards than files") << 12;
    }
    // One run over the whole list gives the reference. The shards then share one folder without
    // --overwrite, so a file that two of them took would be refused the second time and fail its
    // run.
    void shardsShareTheFiles() {
        QFETCH(int, shards);
        QTemporaryDir whole, sharded;
        QStringList files;
        for (const QString& name : kInputs)
            files << in(name);
        // diffuse is random, so equal bytes also show that its numbers do not depend on a file's
        // place in the shard's part of the list.
        const QStringList ops{"--op", "diffuse", "--op", "soft", "--seed", "7"};
        QCOMPARE(runBatch(ops + QStringList{"-o", whole.path()} + files).exitCode, 0);
        QStringList written;
        for (int k = 0; k < shards; ++k) {
            const QString report = sharded.filePath(QStringLiteral("report%1").arg(k));
            // Shards are counted from 0: for three of them the values are 0/3, 1/3 and 2/3.
            const QString shard = QStringLiteral("%1/%2").arg(k).arg(shards);
            const BatchRun run = runBatch(
                ops + QStringList{"--shard", shard, "--report", report, "-o", sharded.path()} +
                files);
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            for (const QJsonObject& line : reportAt(report)) {
                QCOMPARE(line["status"].toString(), QString("written"));
                written << line["output"].toString();
            }
            // The report is in the output folder, so it is removed once read.
            QFile::remove(report);
        }
        written.sort();
        QStringList expected;
        for (const QString& name : kInputs)
            expected << sharded.filePath(QFileInfo(name).completeBaseName() + ".bmp");
        expected.sort();
        // Compared as sorted lists and not as sets: an output written twice would be in the list
        // twice, and a missing one would make it too short.
        QCOMPARE(written, expected);
        for (const QString& output : expected)
            QVERIFY2(fileContents(output) ==
                         fileContents(whole.filePath(QFileInfo(output).fileName())),
                     qPrintable(output));
    }

    void filesFromAList_data() {
        QTest::addColumn<bool>("nul");
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("lines in a file") << false << false << QByteArray("\n");
        QTest::newRow("CR LF lines in a file") << false << false << QByteArray("\r\n");
        // The length 1 is needed, since "\0" alone would make an empty array and the names would
        // run together.
        QTest::newRow("NUL-separated on standard input") << true << true << QByteArray("\0", 1);
    }
    void filesFromAList() {
        QFETCH(bool, nul);
        QFETCH(bool, fromStdin);
        QFETCH(QByteArray, lineEnd);
        QTemporaryDir work, out;
        // A space must not split a name. The file in sub/ checks that a listed path goes straight
        // into the output folder, as gif.bmp and not sub/gif.bmp.
        const QStringList names{"with space.jpg", "plain.bmp", "sub/gif.gif"};
        const QStringList sources{"baseline.jpg", "bmp24.bmp", "anim.gif"};
        QByteArray list;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(QDir().mkpath(QFileInfo(work.filePath(names[i])).path()));
            QVERIFY(QFile::copy(sourceOf(sources[i]), work.filePath(names[i])));
            // The terminator follows the last name too, so the list ends with an empty piece that
            // must not be taken for a file.
            list += QFile::encodeName(work.filePath(names[i])) + lineEnd;
        }
        const QString listPath = work.filePath("list");
        QStringList args{"--op", "gray", "-o", out.path(), "--files-from"};
        QProcess p;
        if (fromStdin) {
            // For --files-from, "-" means standard input.
            args << "-";
        } else {
            QFile f(listPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(list);
            f.close();
            args << listPath;
        }
        if (nul)
            args << "-0";
        p.start(QStringLiteral(KX_BATCH_BINARY), args);
        QVERIFY(p.waitForStarted());
        if (fromStdin)
            p.write(list);
        // The program learns from the closed channel that the list is complete; without this it
        // would go on waiting for more names.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files),
                 (QStringList{"gif.bmp", "plain.bmp", "with space.bmp"}));
    }

    // A folder with --recursive: its picture files at every depth, the folders kept under -o.
    void foldersWithRecursive() {
        QTemporaryDir work, out;
        // Pictures at three depths and one text file, which must be passed over without counting
        // as a failure.
        const QStringList names{"top.jpg", "a/mid.bmp", "a/b/deep.gif", "a/notes.txt"};
        for (const QString& name : names) {
            QVERIFY(QDir().mkpath(QFileInfo(work.filePath(name)).path()));
            QFile f(work.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name.endsWith("txt") ? QByteArray("not a picture")
                                         : fileContents(in(name.endsWith("jpg")   ? "baseline.jpg"
                                                           : name.endsWith("bmp") ? "bmp24.bmp"
                                                                                  : "anim.gif")));
        }
        // A folder without --recursive is refused, and the message has to name the option that
        // helps.
        const BatchRun refused = runBatch({"--op", "gray", "-o", out.path(), work.path()});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.errors.contains("--recursive"), qPrintable(refused.errors));
        // Uses the same output folder as the refused run. Had that one written anything, this one
        // would fail, because it may not overwrite.
        const BatchRun run = runBatch({"--op", "gray", "-r", "-o", out.path(), work.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        // Each output keeps its place under the given folder: a/b/deep.gif becomes a/b/deep.bmp.
        for (const char* output : {"top.bmp", "a/mid.bmp", "a/b/deep.bmp"})
            QVERIFY2(fileContents(out.filePath(output)).startsWith("BM"), qPrintable(output));
        QVERIFY(!QFileInfo::exists(out.filePath("a/notes.bmp")));
    }

    void outputFolderMustExistOrBeMade() {
        QTemporaryDir work;
        const QString missing = work.filePath("not/there");
        const BatchRun run = runBatch({"--op", "gray", "-o", missing, in("bmp24.bmp")});
        QCOMPARE(run.exitCode, 1);
        // The whole of standard error is compared, so the missing folder is reported once and not
        // again for each input.
        QCOMPARE(run.errors,
                 "kestrix-batch: " + missing + ": no such folder (--mkdir creates it)\n");
        QVERIFY(!QFileInfo::exists(missing));
        // Two levels are missing here, not/ and not/there, and --mkdir has to make both.
        const BatchRun made = runBatch({"--op", "gray", "--mkdir", "-o", missing, in("bmp24.bmp")});
        QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
        QVERIFY(fileContents(missing + "/bmp24.bmp").startsWith("BM"));
        QFile file(work.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // --mkdir must not cover up a plain file where the folder should be.
        const BatchRun notFolder =
            runBatch({"--op", "gray", "--mkdir", "-o", file.fileName(), in("bmp24.bmp")});
        QCOMPARE(notFolder.exitCode, 1);
        QVERIFY2(notFolder.errors.contains("not a folder"), qPrintable(notFolder.errors));
    }

    // One line per input: written, failed with its reason, skipped never in a whole run.
    void reportLinesForEveryInput() {
        QTemporaryDir work, out;
        const QString bad = work.filePath("bad.jpg");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        f.close();
        const QString report = work.filePath("report.jsonl");
        // The same picture is given twice on purpose: one of the two is written and the other
        // fails for having the same output.
        const BatchRun run = runBatch({"--op", "gray", "--report", report, "-o", out.path(),
                                       in("bmp24.bmp"), bad, in("bmp24.bmp")});
        QCOMPARE(run.exitCode, 1);
        const QList<QJsonObject> lines = reportAt(report);
        QCOMPARE(lines.size(), 3);
        // Grouped by input, so the test does not depend on the order in which the lines were
        // written.
        QHash<QString, QList<QJsonObject>> byInput;
        for (const QJsonObject& line : lines) {
            // QJsonObject gives its keys sorted. Each line must have exactly these six, so even a
            // written file carries a reason, though an empty one.
            QCOMPARE(line.keys(),
                     (QStringList{"input", "output", "reason", "start", "status", "time"}));
            QVERIFY(line["time"].isDouble() && line["time"].toDouble() >= 0);
            byInput[line["input"].toString()] << line;
        }
        QCOMPARE(byInput[bad].size(), 1);
        QCOMPARE(byInput[bad][0]["status"].toString(), QString("failed"));
        // The line of a failed input still tells where its output would have gone.
        QCOMPARE(byInput[bad][0]["output"].toString(), out.filePath("bad.bmp"));
        QVERIFY(!byInput[bad][0]["reason"].toString().isEmpty());
        QCOMPARE(byInput[in("bmp24.bmp")].size(), 2);
        QStringList statuses;
        // "same output" is 11 characters long. Cutting there drops the rest of the reason, which
        // names the other input.
        for (const QJsonObject& line : byInput[in("bmp24.bmp")])
            statuses << line["status"].toString() + ":" + line["reason"].toString().left(11);
        statuses.sort();
        QCOMPARE(statuses, (QStringList{"failed:same output", "written:"}));
    }

    // Pictures that do not fit the memory budget together run one after another, however many
    // workers there are: their times in the report never overlap.
    void memoryBudgetRunsLargePicturesOneAfterAnother() {
        QTemporaryDir work, out;
        // Drawn once and copied three times, since setting 12 million pixels one by one is slow.
        const QString first = writeLargeJpeg(work.filePath("big0.jpg"), 4000, 3000);
        QVERIFY(!first.isEmpty());
        QStringList files{first};
        for (int i = 1; i < 4; ++i) {
            files << work.filePath(QStringLiteral("big%1.jpg").arg(i));
            QVERIFY(QFile::copy(first, files.last()));
        }
        const QString report = work.filePath("report");
        // 36 MB of pixels each against a budget of 40 MB: one at a time.
        const BatchRun run = runBatch(QStringList{"-j", "4", "--memory", "40", "--op", "soft",
                                                  "--report", report, "-o", out.path()} +
                                      files);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        // Each pair is the time a file started and the time it ended, the latter being start plus
        // duration.
        QList<std::pair<double, double>> spans;
        for (const QJsonObject& line : reportAt(report))
            spans.append(
                {line["start"].toDouble(), line["start"].toDouble() + line["time"].toDouble()});
        QCOMPARE(spans.size(), 4);
        // Once the spans are sorted by start, comparing neighbours is enough: if each begins after
        // the one before it has ended, no two overlap.
        std::sort(spans.begin(), spans.end());
        // 0.002 is the slack allowed between the end of one file and the start of the next.
        for (int i = 1; i < spans.size(); ++i)
            QVERIFY2(spans[i].first >= spans[i - 1].second - 0.002,
                     qPrintable(QStringLiteral("file %1 began at %2, before %3")
                                    .arg(i)
                                    .arg(spans[i].first)
                                    .arg(spans[i - 1].second)));
    }

    // A worker asks without waiting first, so that it can let go of its own buffer before it
    // waits: tryReserve grants only what fits now (anything when nothing is held) and never
    // blocks, and a cancelled budget grants nothing.
    void memoryBudgetTryReserveNeverWaits() {
        // With 100 in all, 60 is granted, 41 more would make 101 and is refused, and 40 fills it
        // exactly. That 40 still fits shows that a refused request holds nothing.
        batch::MemoryBudget budget(100);
        QVERIFY(budget.tryReserve(60));
        QVERIFY(!budget.tryReserve(41));
        QVERIFY(budget.tryReserve(40));
        QVERIFY(!budget.tryReserve(1));
        budget.release(100);
        QVERIFY(budget.tryReserve(500)); // larger than the budget, alone
        budget.release(500);
        // Nothing is held at this point, so the refusal below can come only from the cancelling.
        budget.cancel();
        QVERIFY(!budget.tryReserve(1));
    }

    // A stop signal while a file is being worked on abandons it: no output, no temporary file,
    // the report says why. A small file goes first; once its line is in the report, the single
    // worker has gone on to the long one. As BMP the picture is processed before anything is
    // written; as PNG it streams into its temporary file band by band, which the stop removes.
    void stopSignalAbandonsTheFileInProgress_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("bmp, whole") << "bmp";
        QTest::newRow("png, streamed") << "png";
    }
    void stopSignalAbandonsTheFileInProgress() {
        QFETCH(QString, format);
        QTemporaryDir work, out;
        // The names start with a- and b- because inputs are taken in sorted order, so the small
        // file is the first whatever else changes.
        const QString small = writeLargeJpeg(work.filePath("a-small.jpg"), 16, 16);
        const QString input = writeLargeJpeg(work.filePath("b-long.jpg"), 3000, 3000);
        QVERIFY(!small.isEmpty() && !input.isEmpty());
        const QString report = work.filePath("report");
        QStringList args{"-j", "1", "--report", report, "-o", out.path(), "--format", format};
        // 75 sharp and 75 soft steps in turn on 9 million pixels keep the worker busy long after
        // the signal is sent.
        for (int i = 0; i < 150; ++i)
            args << "--op" << (i % 2 ? "soft" : "sharp");
        QProcess p;
        p.start(QStringLiteral(KX_BATCH_BINARY), args << small << input);
        QVERIFY(p.waitForStarted());
        // One line in the report means that the small file is finished and its output in place.
        QVERIFY(QTest::qWaitFor([&] { return reportAt(report).size() == 1; }, 60000));
        QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
        QVERIFY(p.waitForFinished(30000));
        // The program has to end by itself, not be ended by the signal.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        // The finished picture stays. Since hidden files are listed too, this also shows that no
        // temporary file is left from the long one.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"a-small." + format});
        const QList<QJsonObject> lines = reportAt(report);
        // Checked before lines[1] is used. The abandoned file must have a line of its own.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1]["input"].toString(), input);
        // "skipped" only if the signal came in the microseconds between the two files.
        QVERIFY2(lines[1]["status"].toString() == "failed" ||
                     lines[1]["status"].toString() == "skipped",
                 qPrintable(lines[1]["status"].toString()));
        // The reason is the same whether the file had been started or not.
        QCOMPARE(lines[1]["reason"].toString(), QString("interrupted"));
    }

    // A temporary file of a writer that died is removed from the output folder at the next run
    // there; one a live writer holds, and files of other names, stay.
    void staleTemporaryFilesGoFromTheOutputFolder() {
        QTemporaryDir out;
        // The prefix .kx-tmp- and twelve hex digits. The first name in `others` has too few
        // characters after the prefix and the second does not begin with it, so neither may be
        // removed.
        const QString stale = out.filePath(".kx-tmp-0123456789ab");
        const QString live = out.filePath(".kx-tmp-00000000cafe");
        const QStringList others{".kx-tmp-short", "notes.kx-tmp-0123456789ab"};
        for (const QString& name : QStringList{stale, live} + others) {
            QFile f(out.filePath(QFileInfo(name).fileName()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("half a picture");
        }
        // O_CLOEXEC keeps this descriptor out of the program started below, so the lock stays with
        // the test alone.
        const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // The lock is what tells a live writer's file from a dead one's; the contents of both are
        // the same. It must be held until the run has ended, so the descriptor is closed after
        // runBatch().
        QCOMPARE(::flock(held, LOCK_EX), 0);
        const BatchRun run = runBatch({"--op", "gray", "-o", out.path(), in("bmp24.bmp")});
        ::close(held);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        // Everything that was there except the stale file, and the new output.
        QStringList expected = QStringList{"bmp24.bmp", QFileInfo(live).fileName()} + others;
        expected.sort();
        QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, expected);
    }

    // The files named here do not exist, and none of the rows needs them: wrong arguments have to
    // be refused as such. Status 2 sets these cases apart from status 1, which a run gives when a
    // file fails.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no operation") << QStringList{"x.jpg"};
        QTest::newRow("no file") << QStringList{"--op", "gray"};
        QTest::newRow("unknown operation") << QStringList{"--op", "blur", "x.jpg"};
        // mono:4 is used as a valid operation in other tests, so 5 is the first index past the
        // end.
        QTest::newRow("mono index") << QStringList{"--op", "mono:5", "x.jpg"};
        QTest::newRow("bad -j") << QStringList{"-j", "0", "--op", "gray", "x.jpg"};
        QTest::newRow("unknown option") << QStringList{"--fast", "--op", "gray", "x.jpg"};
        QTest::newRow("unknown format") << QStringList{"--format", "gif", "--op", "gray", "x.jpg"};
        QTest::newRow("quality for png")
            << QStringList{"--format", "png", "--quality", "80", "--op", "gray", "x.jpg"};
        QTest::newRow("quality 0")
            << QStringList{"--format", "jpg", "--quality", "0", "--op", "gray", "x.jpg"};
        // Shards count from 0, so 2/3 is the last of three.
        QTest::newRow("shard K = N") << QStringList{"--shard", "3/3", "--op", "gray", "x.jpg"};
        QTest::newRow("shard no N") << QStringList{"--shard", "1", "--op", "gray", "x.jpg"};
        // -0 says how a list is separated and means nothing without --files-from.
        QTest::newRow("-0 alone") << QStringList{"-0", "--op", "gray", "x.jpg"};
        QTest::newRow("missing value") << QStringList{"--op", "gray", "x.jpg", "-o"};
        // Qt's own command line parser offers this option by itself, so it has to be turned away
        // on purpose.
        QTest::newRow("Qt's --help-all") << QStringList{"--help-all"};
        // Standard output can carry one picture, not two.
        QTest::newRow("-o - with two inputs")
            << QStringList{"--op", "gray", "-o", "-", "a.png", "b.png"};
        QTest::newRow("-o - with -r") << QStringList{"--op", "gray", "-o", "-", "-r", "tree"};
        // The picture and the report would be mixed in one stream.
        QTest::newRow("-o - and --report -")
            << QStringList{"--op", "gray", "-o", "-", "--report", "-", "a.png"};
        QTest::newRow("- to a folder") << QStringList{"--op", "gray", "-o", "out", "-"};
        QTest::newRow("sampling for png")
            << QStringList{"--format", "png", "--sampling", "444", "--op", "gray", "a.png"};
        QTest::newRow("sampling 411")
            << QStringList{"--format", "jpg", "--sampling", "411", "--op", "gray", "a.png"};
        QTest::newRow("compression for jpg")
            << QStringList{"--format", "jpg", "--compression", "6", "--op", "gray", "a.png"};
        // zlib's levels end at 9.
        QTest::newRow("compression 10")
            << QStringList{"--format", "png", "--compression", "10", "--op", "gray", "a.png"};
        QTest::newRow("dry run with a report")
            << QStringList{"--dry-run", "--report", "r", "--op", "gray", "a.png"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        const BatchRun run = runBatch(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.errors.contains("kestrix-batch"));
    }

    // Both options must end with status 0 and write to standard output. The list below holds each
    // option with its value name, so a change to the help text has to be made here as well.
    void helpAndVersion() {
        QProcess p;
        p.start(QStringLiteral(KX_BATCH_BINARY), {"--help"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray help = p.readAllStandardOutput();
        for (const char* option : {"--op <OP>",
                                   "-o <DIR>",
                                   "--mkdir",
                                   "--format <FORMAT>",
                                   "--quality <N>",
                                   "--sampling <S>",
                                   "--compression <N>",
                                   "--overwrite",
                                   "--skip-existing",
                                   "--quiet",
                                   "--dry-run",
                                   "--files-from <LIST>",
                                   "-0",
                                   "--recursive",
                                   "--shard <K/N>",
                                   "-j <N>",
                                   "--seed <N>",
                                   "--report <FILE>",
                                   "--memory <MB>",
                                   "--version",
                                   "Exit status"})
            QVERIFY2(help.contains(option), option);
        // Goes with the usage error above: an option that is refused must not be advertised.
        QVERIFY(!help.contains("--help-all"));
        QVERIFY(help.startsWith("Usage: kestrix-batch [options]"));
        // The same QProcess can be started again because its first run has ended.
        p.start(QStringLiteral(KX_BATCH_BINARY), {"--version"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith("kestrix-batch "));
    }
};

// Supplies main(): it builds the application object, then one TestBatch, and runs its slots.
QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
