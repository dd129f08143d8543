#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ScriptedUserInterface.h"
#include "batch/BatchOptions.h"
#include "filters/Commands.h"
#include "io/FileCommands.h"

using namespace kx;

namespace {

struct Run {
    int exitCode = -1;
    QString errors;
};

Run runBatchBinary(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KX_BATCH_BINARY), args);
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window program's own road: Open through the file dialog, the menu commands one by one,
// then Save As; returns the bytes Save As wrote.
QByteArray throughTheWindowCommands(const QString& input, const QStringList& ops,
                                    const QString& scratch) {
    kxtest::ScriptedUserInterface ui;
    PictureSurface surface;
    Document doc;
    auto folder = SnapshotFolder::acquire(scratch, scratch + QStringLiteral("/user"));
    History history(doc, surface, *folder, ui);
    FileDialog cdlFile(ui);
    Workspace ws{doc, surface, history, cdlFile, ui};
    FilterContext ctx{doc, surface, history, ui};

    ui.openPaths.push_back(input);
    Open(ws);
    if (!ui.messages.isEmpty())
        return QByteArray("open failed: ") + ui.messages.join(' ').toUtf8();
    for (const QString& op : ops) {
        const auto step = batch::parseStep(op);
        if (!step)
            return "bad op";
        switch (step->kind) {
        case OperationKind::Invert:
            Invert(ctx);
            break;
        case OperationKind::Contrast:
            Contrast(ctx);
            break;
        case OperationKind::RgbRotation:
            RgbRotation(ctx);
            break;
        case OperationKind::Binarize:
            Binarize(ctx, step->index);
            break;
        case OperationKind::Grayscale:
            Grayscale(ctx);
            break;
        case OperationKind::Sepia:
            Sepia(ctx);
            break;
        case OperationKind::Sharpen:
            Sharpen(ctx);
            break;
        case OperationKind::Soften:
            Soften(ctx);
            break;
        case OperationKind::Emboss:
            Emboss(ctx, step->index);
            break;
        case OperationKind::Diffuse:
            Diffuse(ctx);
            break;
        case OperationKind::Outline:
            Outline(ctx);
            break;
        }
    }
    const QString saved = scratch + QStringLiteral("/saved.bmp");
    ui.savePaths.push_back(saved);
    SaveAs(ws);
    return contents(saved);
}

QStringList opArguments(const QStringList& ops) {
    QStringList args;
    for (const QString& op : ops)
        args << QStringLiteral("--op") << op;
    return args;
}

// One file of each input format, from the loader's real files (renamed so that no two inputs
// share an output name).
const QStringList kInputs{"bmp24.bmp",   "rle8.rle",        "multi-im.ico",
                          "arrow.cur",   "anim.gif",        "baseline.jpg",
                          "drawing.wmf", "drawing-emf.emf", "bmp32-alpha.bmp"};

QString sourceOf(const QString& name) {
    return QStringLiteral(KX_TEST_DATA "/loader/") +
           (name == QLatin1String("drawing-emf.emf") ? QStringLiteral("drawing.emf") : name);
}

// True when `path` holds a whole snapshot-layout BMP: its length is what its header declares.
bool isWholeBmp(const QString& path) {
    const QByteArray bytes = contents(path);
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return false;
    const auto u32 = [&](int at) {
        return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
               quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
    };
    return u32(2) == quint32(bytes.size());
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString in(const QString& name) { return dir.filePath(QStringLiteral("in/") + name); }

private slots:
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
        int chainNumber = 0;
        for (const QStringList& chain : chains) {
            QTemporaryDir out;
            QStringList args = opArguments(chain);
            args << QStringLiteral("-o") << out.path();
            for (const QString& name : kInputs)
                args << in(name);
            const Run run = runBatchBinary(args);
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
            for (const QString& name : kInputs) {
                QTemporaryDir scratch;
                const QByteArray expected =
                    throughTheWindowCommands(in(name), chain, scratch.path());
                const QString output =
                    out.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".bmp"));
                const QByteArray actual = contents(output);
                QVERIFY2(expected.size() > 54,
                         qPrintable(name + ": " + QString::fromUtf8(expected)));
                QVERIFY2(actual == expected,
                         qPrintable(QStringLiteral("chain %1 on %2").arg(chainNumber).arg(name)));
            }
            ++chainNumber;
        }
    }

    void refusesToOverwrite() {
        QTemporaryDir out;
        const QStringList args{"--op", "gray", "-o", out.path(), in("bmp24.bmp")};
        QCOMPARE(runBatchBinary(args).exitCode, 0);
        const QString output = out.filePath("bmp24.bmp");
        QFile f(output);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("mine");
        f.close();
        const Run refused = runBatchBinary(args);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.errors.contains("bmp24"), qPrintable(refused.errors));
        QCOMPARE(contents(output), QByteArray("mine"));
        QCOMPARE(runBatchBinary(QStringList{"--overwrite"} + args).exitCode, 0);
        QVERIFY(contents(output).startsWith("BM"));
    }

    void badFileIsNamedAndOthersAreWritten() {
        QTemporaryDir out;
        const QString bad = dir.filePath("in/notapicture.jpg");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is text, not a picture\n");
        f.close();
        const Run run = runBatchBinary(
            {"--op", "sepia", "-o", out.path(), in("bmp24.bmp"), bad, in("baseline.jpg")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains("notapicture.jpg"), qPrintable(run.errors));
        QCOMPARE(run.errors.count('\n'), 1); // one line for the one failure, nothing else
        QVERIFY(contents(out.filePath("bmp24.bmp")).startsWith("BM"));
        QVERIFY(contents(out.filePath("baseline.bmp")).startsWith("BM"));
        QVERIFY(!QFileInfo::exists(out.filePath("notapicture.bmp")));
        const QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 2); // no half-written temporary files
    }

    // With a seed, diffuse is reproducible and the number of workers changes nothing.
    void workersDoNotChangeTheBytes() {
        QTemporaryDir one, four, other;
        QStringList files;
        for (const QString& name : kInputs)
            files << in(name);
        const QStringList ops{"--op", "diffuse", "--op", "soft", "--op", "diffuse", "--seed", "42"};
        QCOMPARE(runBatchBinary(ops + QStringList{"-j", "1", "-o", one.path()} + files).exitCode,
                 0);
        QCOMPARE(runBatchBinary(ops + QStringList{"-j", "4", "-o", four.path()} + files).exitCode,
                 0);
        QStringList otherSeed = ops;
        otherSeed.last() = QStringLiteral("43");
        QCOMPARE(runBatchBinary(otherSeed + QStringList{"-o", other.path()} + files).exitCode, 0);
        for (const QString& name : kInputs) {
            const QString bmp = QFileInfo(name).completeBaseName() + QStringLiteral(".bmp");
            QCOMPARE(contents(four.filePath(bmp)), contents(one.filePath(bmp)));
        }
        QVERIFY(contents(other.filePath("bmp24.bmp")) != contents(one.filePath("bmp24.bmp")));
    }

    // Two inputs that would write the same output: the first in the list is written, the other
    // refused by name, even when --overwrite would let it replace the first one's output.
    void refusesTwoInputsForOneOutput_data() {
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
        const QString folder = intoOutputFolder ? out.path() : QFileInfo(inputs[0]).path();
        const QString output = QDir(folder).filePath("pic.bmp");
        QStringList args{"--overwrite", "-j", "2", "--op", "invert"};
        if (intoOutputFolder)
            args << "-o" << out.path();
        const Run run = runBatchBinary(args + inputs);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors.count('\n'), 1);
        QVERIFY2(run.errors.contains(inputs[1] + ": same output"), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(inputs[0]), qPrintable(run.errors));
        QCOMPARE(runBatchBinary({"--op", "invert", "-o", alone.path(), inputs[0]}).exitCode, 0);
        QCOMPARE(contents(output), contents(alone.filePath("pic.bmp")));
    }

    // A stop signal in the middle of a run: the file being written is finished, no other starts,
    // the run ends with status 1 and leaves only whole outputs, no temporary files.
    void stopSignalEndsTheRunCleanly_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void stopSignalEndsTheRunCleanly() {
        QFETCH(int, signal);
        QTemporaryDir work, out;
        QImage picture(900, 700, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7, y * 3, (x ^ y) & 0xFF));
        constexpr int kFiles = 60;
        QStringList args{"-j", "1", "-o", out.path()};
        for (const char* op : {"soft", "sharp", "soft", "sharp", "outline"})
            args << "--op" << op;
        QVERIFY(picture.save(work.filePath("p00.bmp")));
        args << work.filePath("p00.bmp");
        for (int i = 1; i < kFiles; ++i) {
            const QString name = work.filePath(QStringLiteral("p%1.bmp").arg(i, 2, 10, QChar('0')));
            QVERIFY(QFile::copy(work.filePath("p00.bmp"), name));
            args << name;
        }
        QProcess p;
        p.start(QStringLiteral(KX_BATCH_BINARY), args);
        QVERIFY(p.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return !QDir(out.path()).entryList(QDir::Files).isEmpty(); },
                                60000));
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("interrupted"));
        const QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(written.size() < kFiles / 2, qPrintable(written.join(' ')));
        for (const QString& name : written)
            QVERIFY2(!name.startsWith('.') && isWholeBmp(out.filePath(name)), qPrintable(name));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no operation") << QStringList{"x.jpg"};
        QTest::newRow("no file") << QStringList{"--op", "gray"};
        QTest::newRow("unknown operation") << QStringList{"--op", "blur", "x.jpg"};
        QTest::newRow("mono index") << QStringList{"--op", "mono:5", "x.jpg"};
        QTest::newRow("bad -j") << QStringList{"-j", "0", "--op", "gray", "x.jpg"};
        QTest::newRow("unknown option") << QStringList{"--fast", "--op", "gray", "x.jpg"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        const Run run = runBatchBinary(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.errors.contains("kestrix-batch"));
    }

    void helpAndVersion() {
        QProcess p;
        p.start(QStringLiteral(KX_BATCH_BINARY), {"--help"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("--op OP"));
        p.start(QStringLiteral(KX_BATCH_BINARY), {"--version"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith("kestrix-batch "));
    }
};

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
