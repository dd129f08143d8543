// kestrix-batch never touches what it was not given: outputs stay under -o however the folders
// are written, every name is taken by its bytes, a report that cannot be written fails the run,
// and messages are English with the system's cause.
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "BatchProcess.h"
#include "ScriptedUserInterface.h"
#include "Tmpfs.h"
#include "commands/FileCommands.h"
#include "commands/Texts.h"
#include "files/NativeName.h"

using namespace kxtest;

namespace {

const QString kPicture = QStringLiteral(KX_TEST_DATA "/loader/bmp24.bmp");

bool placePicture(const QString& path) {
    return QDir().mkpath(QFileInfo(path).path()) && QFile::copy(kPicture, path);
}

// Every file below `folder`, relative to it, sorted.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    const QDir root(folder);
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden |
                                                            QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir() && !info.isSymLink())
            for (const QString& below : filesBelow(info.filePath()))
                files << info.fileName() + QLatin1Char('/') + below;
        else if (!info.isDir())
            files << root.relativeFilePath(info.filePath());
    }
    files.sort();
    return files;
}

bool hasJapanese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000)
            return true;
    return false;
}

// A GIF whose logical screen is 0 x 0, with a frame of one pixel.
QByteArray gifOfNoPixels() {
    QByteArray gif("GIF89a", 6);
    gif += QByteArray("\0\0\0\0\x80\0\0", 7);         // screen 0 x 0, a global table of 2
    gif += QByteArray("\0\0\0\xff\xff\xff", 6);       // black, white
    gif += QByteArray("\x2c\0\0\0\0\1\0\1\0\0", 10);  // a 1 x 1 frame at 0, 0
    gif += QByteArray("\x02\x02\x44\x01\x00\x3b", 6); // its codes, the trailer
    return gif;
}

} // namespace

class TestBatchTrust : public QObject {
    Q_OBJECT

private slots:
    // A name's bytes come back whole from its QString, valid UTF-8 or not, and are shown with
    // exactly the bytes outside valid UTF-8 escaped.
    void nativeNamesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("photo 1.jpg") << "photo 1.jpg";
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.jpg") << QString::fromUtf8("café.jpg");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.jpg") << "caf\\xe9.jpg";
        QTest::newRow("a byte no encoding has") << QByteArray("\xff") << "\\xff";
        // U+10080 is a surrogate pair whose low half lies where kept bytes go.
        QTest::newRow("beyond the BMP")
            << QByteArray("\xf0\x90\x82\x80") << QString::fromUtf8("\xf0\x90\x82\x80");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
        QTest::newRow("cut short, then ASCII") << QByteArray("\xe2\x82x") << "\\xe2\\x82x";
        QByteArray every;
        for (int b = 1; b < 256; ++b)
            every += char(b);
        QTest::newRow("every byte") << every << QString();
    }
    void nativeNamesKeepTheirBytes() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        const QString decoded = kx::fromNativeName(name);
        QCOMPARE(kx::toNativeName(decoded), name);
        if (!shown.isEmpty())
            QCOMPARE(kx::shownName(decoded), shown);
        // Valid UTF-8 decodes as Qt decodes it; for the rest, Qt's own round trip loses the
        // bytes (it puts U+FFFD in their place, whatever the locale), hence NativeName.
        if (QString::fromUtf8(name).toUtf8() == name)
            QCOMPARE(decoded, QString::fromUtf8(name));
        else
            QVERIFY(QFile::encodeName(QFile::decodeName(name)) != name);
    }

    // However the -r folder is written, the files below it land at the same places under -o.
    void layoutIgnoresHowTheFolderIsWritten_data() {
        QTest::addColumn<QString>("folder"); // as given, from the work folder
        QTest::addColumn<QString>("from");   // the working folder, below the work folder
        QTest::newRow("relative") << "tree"
                                  << "";
        QTest::newRow("dot slash, trailing slash") << "./tree/"
                                                   << "";
        QTest::newRow("absolute") << "ABS/tree"
                                  << "";
        QTest::newRow("dot") << "."
                             << "tree";
        QTest::newRow("dot dot") << "../../tree"
                                 << "tree/a";
        QTest::newRow("through a link") << "link"
                                        << "";
        QTest::newRow("doubled slashes") << "tree//a/..//"
                                         << "";
    }
    void layoutIgnoresHowTheFolderIsWritten() {
        QFETCH(QString, folder);
        QFETCH(QString, from);
        QTemporaryDir work;
        QVERIFY(placePicture(work.filePath("tree/top.bmp")));
        QVERIFY(placePicture(work.filePath("tree/a/x.bmp")));
        QVERIFY(placePicture(work.filePath("tree/a/b/y.bmp")));
        QVERIFY(QFile::link(work.filePath("tree"), work.filePath("link")));
        QVERIFY(QDir().mkpath(work.filePath("out")));
        folder.replace("ABS", work.path());
        const BatchRun run = runBatch({"--op", "gray", "-r", folder, "-o", work.filePath("out")},
                                      {{}, {}, work.filePath(from)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(filesBelow(work.filePath("out")),
                 (QStringList{"a/b/y.bmp", "a/x.bmp", "top.bmp"}));
        QCOMPARE(filesBelow(work.filePath("tree")),
                 (QStringList{"a/b/y.bmp", "a/x.bmp", "top.bmp"}));
    }

    // In work/, "-r ../photos -o . --overwrite" writes into work/ and leaves the photos alone.
    void neverWritesBesideTheOriginals() {
        QTemporaryDir top;
        QVERIFY(placePicture(top.filePath("photos/red.bmp")));
        QVERIFY(QDir().mkpath(top.filePath("work")));
        const QByteArray original = fileContents(top.filePath("photos/red.bmp"));
        const BatchRun run = runBatch(
            {"-r", "../photos", "--op", "invert", "-o", ".", "--overwrite", "--report", "report"},
            {{}, {}, top.filePath("work")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QCOMPARE(fileContents(top.filePath("photos/red.bmp")), original);
        QCOMPARE(filesBelow(top.filePath("photos")), QStringList{"red.bmp"});
        QVERIFY(fileContents(top.filePath("work/red.bmp")) != original);
        const auto lines = reportLines(fileContents(top.filePath("work/report")));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0]["output"].toString(), QString("./red.bmp"));
    }

    // A folder under -o that is a link to elsewhere: what would be written through it is
    // refused, by name, in the report and the exit status; the rest is written.
    void refusesAnOutputOutsideTheOutputFolder() {
        QTemporaryDir work;
        QVERIFY(placePicture(work.filePath("tree/a/x.bmp")));
        QVERIFY(placePicture(work.filePath("tree/a/deeper/z.bmp")));
        QVERIFY(placePicture(work.filePath("tree/top.bmp")));
        QVERIFY(QDir().mkpath(work.filePath("out")));
        QVERIFY(QDir().mkpath(work.filePath("elsewhere")));
        QVERIFY(QFile::link(work.filePath("elsewhere"), work.filePath("out/a")));
        const BatchRun run = runBatch({"--op", "gray", "-r", work.filePath("tree"), "-o",
                                       work.filePath("out"), "--report", work.filePath("report")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(filesBelow(work.filePath("elsewhere")), QStringList());
        QCOMPARE(filesBelow(work.filePath("out")), QStringList{"top.bmp"});
        QVERIFY2(run.errors.contains("x.bmp would be written outside"), qPrintable(run.errors));
        int failed = 0;
        for (const QJsonObject& line : reportLines(fileContents(work.filePath("report"))))
            failed += line["status"].toString() == "failed" &&
                      line["reason"].toString().contains("outside");
        QCOMPARE(failed, 2);
    }

    // Names with bytes that are not UTF-8 are processed by their bytes whichever way they come,
    // and shown with those bytes escaped.
    void namesThatAreNotUtf8_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("command line") << "args";
        QTest::newRow("list of lines") << "lines";
        QTest::newRow("NUL-separated list") << "nul";
        QTest::newRow("below a folder") << "recursive";
    }
    void namesThatAreNotUtf8() {
        QFETCH(QString, how);
        QTemporaryDir work;
        const QByteArray folder = QFile::encodeName(work.path());
        const QByteArray inputFolder = folder + "/in\xfe";
        const QByteArray name = "caf\xe9-\xff.bmp"; // Latin-1, and a byte no encoding has
        QVERIFY(::mkdir(inputFolder.constData(), 0755) == 0);
        QVERIFY(QFile::copy(kPicture, work.filePath("plain.bmp")));
        QVERIFY(::rename(QFile::encodeName(work.filePath("plain.bmp")).constData(),
                         (inputFolder + '/' + name).constData()) == 0);
        QVERIFY(QDir().mkpath(work.filePath("out")));
        QList<QByteArray> args{"--op",          "invert",   "-o",
                               folder + "/out", "--report", folder + "/report"};
        BatchStreams streams;
        if (how == "args")
            args << inputFolder + '/' + name;
        else if (how == "recursive")
            args << "-r" << inputFolder;
        else
            args << "--files-from"
                 << "-";
        if (how == "nul")
            args << "-0";
        streams.input = inputFolder + '/' + name + (how == "nul" ? '\0' : '\n');
        const BatchRun run = runBatchBytes(args, streams);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        struct stat st {};
        QCOMPARE(::stat((folder + "/out/caf\xe9-\xff.bmp").constData(), &st), 0);
        QVERIFY(st.st_size > 54);
        const auto lines = reportLines(fileContents(work.filePath("report")));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0]["status"].toString(), QString("written"));
        QVERIFY2(lines[0]["input"].toString().endsWith("/in\\xfe/caf\\xe9-\\xff.bmp"),
                 qPrintable(lines[0]["input"].toString()));
        QVERIFY(lines[0]["output"].toString().endsWith("/out/caf\\xe9-\\xff.bmp"));
        // QTemporaryDir cannot remove what it cannot name.
        std::filesystem::remove_all(folder.toStdString());
    }

    // Below a folder, a picture's name the run cannot take is a failure it names, never a file
    // that silently goes missing.
    void entriesThatCannotBeTakenAreFailures() {
        QTemporaryDir work;
        QVERIFY(placePicture(work.filePath("tree/good.bmp")));
        QVERIFY(QFile::link(work.filePath("gone.bmp"), work.filePath("tree/dangling.bmp")));
        QCOMPARE(::mkfifo(QFile::encodeName(work.filePath("tree/pipe.png")).constData(), 0600), 0);
        const BatchRun run = runBatch({"--op", "gray", "-r", work.filePath("tree"), "-o",
                                       work.path(), "--report", work.filePath("report")});
        QCOMPARE(run.exitCode, 1);
        QHash<QString, QString> status;
        for (const QJsonObject& line : reportLines(fileContents(work.filePath("report"))))
            status[QFileInfo(line["input"].toString()).fileName()] =
                line["status"].toString() + ": " + line["reason"].toString();
        QCOMPARE(status.value("good.bmp"), QString("written: "));
        QCOMPARE(status.value("dangling.bmp"), QString("failed: No such file or directory"));
        QCOMPARE(status.value("pipe.png"), QString("failed: is not a regular file"));
    }

    // After "--" every argument is a file, even one that Qt's GUI start would take for its own
    // option (a metafile among the inputs starts it): "-platform xcb" must not reach for a display.
    void namesLikeQtOptionsAreFiles() {
        QTemporaryDir work;
        QVERIFY(QFile::copy(QStringLiteral(KX_TEST_DATA "/loader/drawing.emf"),
                            work.filePath("drawing.emf")));
        const BatchRun run = runBatch(
            {"--op", "gray", "-j", "1", "-o", work.path(), "--", "drawing.emf", "-platform", "xcb"},
            {{}, {}, work.path()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors, QString("kestrix-batch: -platform: No such file or directory\n"
                                     "kestrix-batch: xcb: No such file or directory\n"));
        QVERIFY(fileContents(work.filePath("drawing.bmp")).startsWith("BM"));
    }

    // A report that cannot be written whole fails the run, with a message.
    void reportThatCannotBeWrittenFails_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("/dev/full") << "/dev/full";
        QTest::newRow("full disk") << "tmpfs";
        QTest::newRow("standard output on /dev/full") << "stdout";
    }
    void reportThatCannotBeWrittenFails() {
        QFETCH(QString, where);
        QTemporaryDir out;
        Tmpfs disk(64);
        QString report = where == "stdout" ? "-" : where;
        BatchStreams streams;
        if (where == "stdout")
            streams.outputFile = "/dev/full";
        if (where == "tmpfs") {
            if (!disk.available())
                QSKIP(qPrintable(disk.reason()));
            report = disk.path() + "/report";
            // What is left of the disk after a filler is too little for a line of the report.
            QFile filler(disk.path() + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const BatchRun run =
            runBatch({"--op", "gray", "-o", out.path(), "--report", report, kPicture}, streams);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(": cannot write the report: No space left on device"),
                 qPrintable(run.errors));
        QVERIFY(fileContents(out.filePath("bmp24.bmp")).startsWith("BM"));
    }

    // English messages with the system's cause, the input named once; a full disk is the
    // system's words, not the window's.
    void messagesAreEnglishAndNameTheFileOnce() {
        QTemporaryDir work;
        const BatchRun missing =
            runBatch({"--op", "gray", "-o", work.path(), "nosuch.png"}, {{}, {}, work.path()});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(missing.errors, QString("kestrix-batch: nosuch.png: No such file or directory\n"));

        Tmpfs disk(16);
        if (!disk.available())
            QSKIP(qPrintable(disk.reason()));
        const BatchRun full = runBatch({"--op", "gray", "-o", disk.path(),
                                        QStringLiteral(KX_TEST_DATA "/loader/progressive.jpg")});
        QCOMPARE(full.exitCode, 1);
        QVERIFY2(full.errors.contains("progressive.jpg: cannot write " + disk.path() +
                                      "/progressive.bmp: No space left on device"),
                 qPrintable(full.errors));
        QVERIFY2(!hasJapanese(full.errors), qPrintable(full.errors));
        QCOMPARE(full.errors.count('\n'), 1);
    }

    // A picture of no pixels is not a picture: the format message in the window, a refusal
    // that says so in kestrix-batch; never a picture too large for memory.
    void pictureOfNoPixelsIsNotAPicture() {
        QTemporaryDir work;
        const QString gif = work.filePath("empty.gif");
        QVERIFY(writeFileContents(gif, gifOfNoPixels()));
        const BatchRun run = runBatch({"--op", "gray", "-o", work.path(), gif});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors,
                 "kestrix-batch: " + gif + ": GIF: not a picture (its screen has no pixels)\n");

        ScriptedUserInterface ui;
        kx::PictureSurface surface;
        kx::Document doc;
        auto folder = kx::SnapshotFolder::acquire(work.filePath("s"), work.filePath("user"));
        kx::History history(doc, surface, *folder);
        kx::FileDialog cdlFile(ui);
        kx::Workspace ws{doc, surface, history, cdlFile, ui};
        ui.openPaths.push_back(gif);
        kx::Open(ws);
        QCOMPARE(ui.messages, QStringList{kx::notPictureText(gif)});
    }
};

QTEST_MAIN(TestBatchTrust)
#include "tst_batchtrust.moc"
