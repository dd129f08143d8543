#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "document/PictureSurface.h"
#include "document/Recovery.h"
#include "document/SnapshotFolder.h"
#include "files/Failure.h"

using namespace kx;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Snapshots 0 to `last` of a width x height picture, each a different pattern, as the program
// writes them.
void writeHistory(const QString& folder, int last, int width = 5, int height = 3) {
    for (int n = 0; n <= last; ++n) {
        PictureSurface surface;
        surface.setPicture(kxtest::patternImage(width, height, n));
        surface.savePicture(snapshotPathIn(folder, std::int16_t(n)));
    }
}

QString recordIn(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
}

// Every file of a folder with its bytes, to show that nothing was touched.
QMap<QString, QByteArray> folderContents(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, contents(folder + QLatin1Char('/') + name));
    return files;
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void recordRoundTrip() {
        const RecoveryRecord record{QStringLiteral("写真 \"1\"\n.jpg"),
                                    QStringLiteral("/home/ユーザー/a b/写真.jpg"), 32000, 767};
        QCOMPARE(decodeRecoveryRecord(encodeRecoveryRecord(record)), record);
    }

    void malformedRecords_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good =
            R"({"format":"kestrix-recovery-1","docName":"a","fileName":"/a","undoLevel":1,"redoLevel":2})";
        QVERIFY(decodeRecoveryRecord(good).has_value());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << good.left(good.size() - 1);
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("another format") << QByteArray(good).replace("recovery-1", "recovery-2");
        QTest::newRow("no docName") << QByteArray(good).replace("docName", "docname");
        QTest::newRow("fileName a number") << QByteArray(good).replace(R"("/a")", "7");
        QTest::newRow("negative undo")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":-1");
        QTest::newRow("fractional redo")
            << QByteArray(good).replace("\"redoLevel\":2", "\"redoLevel\":2.5");
        QTest::newRow("undo too big")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":32768");
        QTest::newRow("sum past the limit")
            << QByteArray(good)
                   .replace("\"undoLevel\":1", "\"undoLevel\":32000")
                   .replace("\"redoLevel\":2", "\"redoLevel\":768");
        QTest::newRow("undo a text")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":\"1\"");
    }
    void malformedRecords() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeRecoveryRecord(bytes).has_value());
    }

    void recordIsWrittenWhole() {
        QTemporaryDir dir;
        const QString path = recordIn(dir.path());
        const RecoveryRecord a{QStringLiteral("a.bmp"), QStringLiteral("/x/a.bmp"), 1, 0};
        const RecoveryRecord b{QStringLiteral("b.bmp"), QStringLiteral("/x/b.bmp"), 4, 2};
        writeRecoveryRecord(path, a);
        writeRecoveryRecord(path, b);
        QCOMPARE(decodeRecoveryRecord(contents(path)), b);
        // Only the record: no temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QLatin1String(kRecoveryRecordName)});
    }

    void workIsFound() {
        QTemporaryDir dir;
        writeHistory(dir.path(), 4);
        const RecoveryRecord record{QStringLiteral("a.png"), QStringLiteral("/p/a.png"), 3, 1};
        writeRecoveryRecord(recordIn(dir.path()), record);
        const auto before = folderContents(dir.path());
        QCOMPARE(findRecoverableWork(dir.path()), record);
        QCOMPARE(folderContents(dir.path()), before);
    }

    // Files past undoLevel + redoLevel (left by an edit after undo) are never read.
    void filesBeyondTheRecordDoNotMatter() {
        QTemporaryDir dir;
        writeHistory(dir.path(), 2);
        writeBytes(snapshotPathIn(dir.path(), 3), "not a picture");
        writeRecoveryRecord(recordIn(dir.path()), {QString(), QString(), 2, 0});
        QVERIFY(findRecoverableWork(dir.path()).has_value());
    }

    void workNeverOffered_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("no record") << "no record";
        QTest::newRow("record not a record") << "record garbage";
        QTest::newRow("record a folder") << "record folder";
        QTest::newRow("a snapshot missing") << "missing 1";
        QTest::newRow("a redo step missing") << "missing 3";
        QTest::newRow("a snapshot cut short") << "short 2";
        QTest::newRow("a snapshot of another kind") << "magic 0";
        QTest::newRow("a snapshot of another size") << "size 2";
        QTest::newRow("a snapshot a pipe") << "fifo 1";
        QTest::newRow("a snapshot a link") << "link 1";
        QTest::newRow("a snapshot a folder") << "folder 2";
    }
    void workNeverOffered() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        writeHistory(dir.path(), 3);
        writeRecoveryRecord(recordIn(dir.path()),
                            {QStringLiteral("a"), QStringLiteral("/a"), 2, 1});
        const QStringList words = damage.split(QLatin1Char(' '));
        const QString what = words[0];
        const QString snapshot = words.size() > 1
                                     ? snapshotPathIn(dir.path(), std::int16_t(words[1].toInt()))
                                     : QString();
        const QByteArray native = QFile::encodeName(snapshot);
        if (what == "no") {
            QVERIFY(QFile::remove(recordIn(dir.path())));
        } else if (damage == "record garbage") {
            writeBytes(recordIn(dir.path()), "{\"format\":");
        } else if (damage == "record folder") {
            QVERIFY(QFile::remove(recordIn(dir.path())));
            QVERIFY(QDir().mkdir(recordIn(dir.path())));
        } else if (what == "missing") {
            QVERIFY(QFile::remove(snapshot));
        } else if (what == "short") {
            QVERIFY(QFile::resize(snapshot, QFileInfo(snapshot).size() - 1));
        } else if (what == "magic") {
            QByteArray bytes = contents(snapshot);
            bytes[0] = 'X';
            writeBytes(snapshot, bytes);
        } else if (what == "size") {
            PictureSurface surface;
            surface.setPicture(kxtest::patternImage(6, 3));
            surface.savePicture(snapshot);
        } else if (what == "fifo") {
            QVERIFY(QFile::remove(snapshot));
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (what == "link") {
            const QString elsewhere = dir.filePath("elsewhere.bmp");
            QVERIFY(QFile::rename(snapshot, elsewhere));
            QVERIFY(QFile::link(elsewhere, snapshot));
        } else if (what == "folder") {
            QVERIFY(QFile::remove(snapshot));
            QVERIFY(QDir().mkdir(snapshot));
        }
        const auto before = folderContents(dir.path());
        QVERIFY(!findRecoverableWork(dir.path()).has_value());
        QCOMPARE(folderContents(dir.path()), before);
    }

    void snapshotsAreCopiedWhole() {
        QTemporaryDir from;
        QTemporaryDir to;
        writeHistory(from.path(), 2);
        const auto source = folderContents(from.path());
        copySnapshots(from.path(), to.path(), 2);
        QCOMPARE(folderContents(to.path()), source);
        QCOMPARE(folderContents(from.path()), source);
    }

    // One step missing: what was placed goes again, and the source stays as it was.
    void failedCopyLeavesNothing() {
        QTemporaryDir from;
        QTemporaryDir to;
        writeHistory(from.path(), 3);
        QVERIFY(QFile::remove(snapshotPathIn(from.path(), 2)));
        const auto source = folderContents(from.path());
        QVERIFY_THROWS_EXCEPTION(Failure, copySnapshots(from.path(), to.path(), 3));
        QVERIFY(folderContents(to.path()).isEmpty());
        QCOMPARE(folderContents(from.path()), source);
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
