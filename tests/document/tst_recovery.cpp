/*
 * Checks how unsaved work is recorded, found again and copied, using real folders of snapshots in
 * temporary directories. A test writes a history, builds a record from the ids which that returns,
 * stores the record where it needs one, and may then damage one part of the folder. Only then does
 * it call the search or the copy and compare the outcome with the levels expected to survive. The
 * ids are taken before the damage, so a changed file no longer matches its id. Folder listings
 * taken after the damage and again after the call show whether the call itself changed anything.
 */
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

// A file that cannot be opened gives the same empty array as an empty file, so a comparison of
// contents cannot tell the two apart.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file. A failed open or a short write aborts the test program, since every
// check after it would run on the wrong input.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Snapshots 0 to `last` of a width x height picture, each a different pattern, as the program
// writes them; their ids by level.
std::vector<SnapshotId> writeHistory(const QString& folder, int last, int width = 5,
                                     int height = 3) {
    // The index in this vector is the level: ids[n] belongs to the snapshot of level n. The tests
    // rely on this when they cut out a range of ids by level.
    std::vector<SnapshotId> ids;
    for (int n = 0; n <= last; ++n) {
        PictureSurface surface;
        surface.setPicture(kxtest::patternImage(width, height, n));
        ids.push_back(surface.savePicture(snapshotPathIn(folder, std::int16_t(n))));
    }
    return ids;
}

// The record of unsaved work at `undo`/`redo` naming the snapshots `ids` (from level 0).
RecoveryRecord recordOf(int undo, int redo, const std::vector<SnapshotId>& ids) {
    // Takes undo + redo + 1 ids, the one extra being the current picture: recordOf(3, 1, ids)
    // names levels 0 to 4. `ids` must hold at least that many. The casts are needed because
    // narrowing an int inside braces does not compile.
    return {QStringLiteral("a.png"),
            QStringLiteral("/p/a.png"),
            std::int16_t(undo),
            std::int16_t(redo),
            true,
            0,
            {ids.begin(), ids.begin() + undo + redo + 1}};
}

QString recordIn(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
}

// Every file of a folder with its bytes, to show that nothing was touched.
QMap<QString, QByteArray> folderContents(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files are listed too, so a leftover whose name starts with a dot also shows up. Pipes
    // and subfolders are not listed, as QDir::System and QDir::Dirs are not set; this matters for
    // the pipe, because opening one for reading would block until something writes to it.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, contents(folder + QLatin1Char('/') + name));
    return files;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a partner named `..._data` runs once
// for each row that the partner adds. `spoil` is a plain private function, so it is not run as a
// test.
class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void recordRoundTrip() {
        // The values are chosen to be hard to carry through text: quotes, a line break and
        // non-ASCII letters in the names, and a hash with all 64 bits set, which a JSON number
        // read as a double could not hold exactly. With firstLevel 1, undo 3 and redo 2 the record
        // covers levels 1 to 5, hence five ids.
        const RecoveryRecord record{
            QStringLiteral("写真 \"1\"\n.jpg"),
            QStringLiteral("/home/ユーザー/a b/写真.jpg"),
            3,
            2,
            false,
            1,
            {{10, 0}, {20, 0xFFFFFFFFFFFFFFFFull}, {30, 7}, {54, 1}, {1, 2}}};
        QCOMPARE(decodeRecoveryRecord(encodeRecoveryRecord(record)), record);
    }

    void malformedRecords_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good =
            R"({"format":"kestrix-recovery-2","docName":"a","fileName":"/a","undoLevel":1,)"
            R"("redoLevel":1,"isModified":true,"firstLevel":0,"snapshots":[{"size":60,)"
            R"("xxh3":"00000000000000aa"},{"size":60,"xxh3":"00000000000000bb"},)"
            R"({"size":60,"xxh3":"00000000000000cc"}]})";
        // The unchanged record must decode first. Otherwise the rows below could be refused for a
        // mistake in this text and not for the change each one makes.
        QVERIFY(decodeRecoveryRecord(good).has_value());
        QTest::newRow("empty") << QByteArray();
        // Drops only the closing brace.
        QTest::newRow("cut short") << good.left(good.size() - 1);
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("an old record (no ids)")
            << QByteArray(R"({"format":"kestrix-recovery-1","docName":"a","fileName":"/a",)"
                          R"("undoLevel":1,"redoLevel":2})");
        // replace() changes the array it is called on, so each row works on its own copy of
        // `good`.
        QTest::newRow("another format") << QByteArray(good).replace("recovery-2", "recovery-3");
        QTest::newRow("no docName") << QByteArray(good).replace("docName", "docname");
        QTest::newRow("fileName a number") << QByteArray(good).replace(R"("/a")", "7");
        QTest::newRow("no isModified") << QByteArray(good).replace("isModified", "modified");
        QTest::newRow("isModified a number")
            << QByteArray(good).replace("\"isModified\":true", "\"isModified\":1");
        QTest::newRow("negative undo")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":-1");
        QTest::newRow("fractional redo")
            << QByteArray(good).replace("\"redoLevel\":1", "\"redoLevel\":1.5");
        // 32768 is one more than a signed 16-bit level can hold; cut down to 16 bits it would turn
        // into -32768.
        QTest::newRow("undo too big")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":32768");
        // Each level fits in 16 bits by itself, but 32000 + 768 = 32768, so the highest level of
        // the history would not.
        QTest::newRow("sum past the limit")
            << QByteArray(good)
                   .replace("\"undoLevel\":1", "\"undoLevel\":32000")
                   .replace("\"redoLevel\":1", "\"redoLevel\":768");
        QTest::newRow("undo a text")
            << QByteArray(good).replace("\"undoLevel\":1", "\"undoLevel\":\"1\"");
        // The first level kept may not lie above the current one, here 2 against 1.
        QTest::newRow("first above undo")
            << QByteArray(good).replace("\"firstLevel\":0", "\"firstLevel\":2");
        // Undo 1 and redo 2 from level 0 cover levels 0 to 3 and need four ids; the text has
        // three.
        QTest::newRow("one id too few")
            << QByteArray(good).replace("\"redoLevel\":1", "\"redoLevel\":2");
        // Undo 1 and redo 0 need two ids, and the text has three, so a surplus is refused just
        // like a shortage.
        QTest::newRow("one id too many")
            << QByteArray(good).replace("\"redoLevel\":1", "\"redoLevel\":0");
        // The valid text writes the hash as 16 hex digits with leading zeros; the same value
        // without the zeros is refused.
        QTest::newRow("hash too short") << QByteArray(good).replace("00000000000000aa", "aa");
        QTest::newRow("hash not hex")
            << QByteArray(good).replace("00000000000000aa", "00000000000000xz");
        QTest::newRow("size negative") << QByteArray(good).replace("\"size\":60", "\"size\":-60");
        QTest::newRow("id not an object")
            << QByteArray(good).replace(R"({"size":60,"xxh3":"00000000000000bb"})", "7");
    }
    void malformedRecords() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeRecoveryRecord(bytes).has_value());
    }

    void recordIsWrittenWhole() {
        QTemporaryDir dir;
        const QString path = recordIn(dir.path());
        const RecoveryRecord a{QStringLiteral("a.bmp"), QStringLiteral("/x/a.bmp"), 1, 0, true, 0,
                               {{1, 1}, {2, 2}}};
        const RecoveryRecord b{QStringLiteral("b.bmp"), QStringLiteral("/x/b.bmp"), 0, 1, true, 0,
                               {{3, 3}, {4, 4}}};
        // The same path is written twice, so the second record has to replace the first
        // completely.
        writeRecoveryRecord(path, a);
        writeRecoveryRecord(path, b);
        QCOMPARE(decodeRecoveryRecord(contents(path)), b);
        // Only the record: no temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QLatin1String(kRecoveryRecordName)});
    }

    void workIsFound() {
        QTemporaryDir dir;
        const RecoveryRecord record = recordOf(3, 1, writeHistory(dir.path(), 4));
        writeRecoveryRecord(recordIn(dir.path()), record);
        // Taken before the search and compared after it: finding work may only read the folder,
        // even when everything is in order.
        const auto before = folderContents(dir.path());
        const FoundWork found = findRecoverableWork(dir.path());
        QCOMPARE(int(found.kind), int(FoundWork::Kind::Offered));
        QCOMPARE(found.record, record);
        QVERIFY(!found.stepsLost);
        QCOMPARE(folderContents(dir.path()), before);
    }

    // Files past undoLevel + redoLevel (left by an edit after undo) are never read.
    void filesBeyondTheRecordDoNotMatter() {
        QTemporaryDir dir;
        const auto ids = writeHistory(dir.path(), 2);
        // Level 3 lies just past the record, which ends at 2 + 0. Were it looked at, the search
        // would meet a broken file and might report lost steps.
        writeBytes(snapshotPathIn(dir.path(), 3), "not a picture");
        writeRecoveryRecord(recordIn(dir.path()), recordOf(2, 0, ids));
        const FoundWork found = findRecoverableWork(dir.path());
        QCOMPARE(found.record, recordOf(2, 0, ids));
        QVERIFY(!found.stepsLost);
    }

    // Snapshots 0 to 6, the current picture 4: what a damaged or strange file leaves to offer.
    // A snapshot counts only when it is the user's own regular file with the recorded content.
    void damagedWorkOffersWhatIsIntact_data() {
        // The expected numbers follow from needing an unbroken run of levels around the current
        // picture. A broken redo step ends the run there: without 5, the intact 6 is no use and
        // redo is 0. A broken undo step moves `first` to the level above it: without 2, first is
        // 3. If the current picture is broken, the nearest intact one below takes its place and
        // all redo goes, since the gap lies between: without 4 and 3, undo is 2. Levels keep their
        // numbers and are not counted anew from 0.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("undo");
        QTest::addColumn<int>("redo");
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("currentLost");
        QTest::newRow("nothing damaged") << "none" << 4 << 2 << 0 << false;
        QTest::newRow("the last redo step cut short") << "short 6" << 4 << 1 << 0 << false;
        QTest::newRow("the first redo step missing") << "missing 5" << 4 << 0 << 0 << false;
        QTest::newRow("a redo step of another branch") << "branch 5" << 4 << 0 << 0 << false;
        QTest::newRow("a redo step with a flipped bit") << "flip 6" << 4 << 1 << 0 << false;
        // Both files are still whole pictures of this history, only at the wrong levels, so the id
        // recorded for each level has to give them away.
        QTest::newRow("two redo steps swapped") << "swap 5 6" << 4 << 0 << 0 << false;
        QTest::newRow("a redo step of another size") << "size 6" << 4 << 1 << 0 << false;
        QTest::newRow("a redo step a pipe") << "fifo 6" << 4 << 1 << 0 << false;
        QTest::newRow("a redo step a symbolic link") << "symlink 5" << 4 << 0 << 0 << false;
        QTest::newRow("an undo step missing") << "missing 2" << 4 << 2 << 3 << false;
        QTest::newRow("snapshot 0 of another kind") << "magic 0" << 4 << 2 << 1 << false;
        QTest::newRow("an undo step a folder") << "folder 1" << 4 << 2 << 2 << false;
        QTest::newRow("an undo step with a second link") << "hardlink 3" << 4 << 2 << 4 << false;
        QTest::newRow("an undo step of another user") << "nobody 1" << 4 << 2 << 2 << false;
        QTest::newRow("an undo step writable by the group") << "writable 2" << 4 << 2 << 3 << false;
        QTest::newRow("the current picture cut short") << "short 4" << 3 << 0 << 0 << true;
        QTest::newRow("the current picture and the one below missing")
            << "missing 4 3" << 2 << 0 << 0 << true;
    }
    void damagedWorkOffersWhatIsIntact() {
        QFETCH(QString, damage);
        QFETCH(int, undo);
        QFETCH(int, redo);
        QFETCH(int, first);
        QFETCH(bool, currentLost);
        QTemporaryDir dir;
        const auto ids = writeHistory(dir.path(), 6);
        const RecoveryRecord recorded = recordOf(4, 2, ids);
        writeRecoveryRecord(recordIn(dir.path()), recorded);
        // The damage comes after the record is written, so the record still names the ids of the
        // undamaged files.
        spoil(dir.path(), damage);

        const auto before = folderContents(dir.path());
        const FoundWork found = findRecoverableWork(dir.path());
        QCOMPARE(folderContents(dir.path()), before);
        QCOMPARE(int(found.kind), int(FoundWork::Kind::Offered));
        QCOMPARE(int(found.record.undoLevel), undo);
        QCOMPARE(int(found.record.redoLevel), redo);
        QCOMPARE(int(found.record.firstLevel), first);
        // The ids must be cut to the same range as the levels. For "missing 2" that is first 3 up
        // to 4 + 2, so levels 3 to 6 and four ids.
        QCOMPARE(found.record.snapshots,
                 std::vector<SnapshotId>(ids.begin() + first, ids.begin() + undo + redo + 1));
        QCOMPARE(found.record.docName, recorded.docName);
        QCOMPARE(found.record.fileName, recorded.fileName);
        QCOMPARE(found.currentLost, currentLost);
        QCOMPARE(found.stepsLost, damage != QLatin1String("none"));
    }

    // What is found when nothing can be offered: only a record of unsaved work whose files are
    // all gone is "lost" (to be told); saved work, no record or a record of someone else's is not.
    void nothingToOffer_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("kind");
        QTest::newRow("no record") << "no record" << int(FoundWork::Kind::Nothing);
        QTest::newRow("a record of another user")
            << "record nobody" << int(FoundWork::Kind::Nothing);
        QTest::newRow("a record a folder") << "record folder" << int(FoundWork::Kind::Nothing);
        QTest::newRow("saved work") << "saved" << int(FoundWork::Kind::Saved);
        // The file is there and is the user's own, so there was work to tell about, unlike a
        // record that belongs to another user or is a folder.
        QTest::newRow("a record we cannot read") << "record garbage" << int(FoundWork::Kind::Lost);
        // Level 3, a redo step, is still intact, but with no picture at or below the current level
        // 2 there is nothing to start from.
        QTest::newRow("every step up to the current one gone")
            << "missing 0 1 2" << int(FoundWork::Kind::Lost);
    }
    void nothingToOffer() {
        QFETCH(QString, damage);
        QFETCH(int, kind);
        QTemporaryDir dir;
        const auto ids = writeHistory(dir.path(), 3);
        RecoveryRecord record = recordOf(2, 1, ids);
        // Saved work differs only in this flag, which has to be set before the record is written;
        // `spoil` then leaves the folder alone.
        record.isModified = damage != QLatin1String("saved");
        writeRecoveryRecord(recordIn(dir.path()), record);
        spoil(dir.path(), damage);
        const auto before = folderContents(dir.path());
        QCOMPARE(int(findRecoverableWork(dir.path()).kind), kind);
        QCOMPARE(folderContents(dir.path()), before);
    }

    void snapshotsAreCopiedWhole() {
        QTemporaryDir from;
        QTemporaryDir to;
        const RecoveryRecord record = recordOf(1, 1, writeHistory(from.path(), 2));
        // No record is written to the source here, so equal listings mean that exactly the three
        // snapshots were copied, under the same names.
        const auto source = folderContents(from.path());
        copySnapshots(from.path(), to.path(), record);
        QCOMPARE(folderContents(to.path()), source);
        QCOMPARE(folderContents(from.path()), source);
        // Copies, not links: each is a file of one link, as recovery wants it.
        for (int n = 0; n <= 2; ++n)
            QVERIFY(isOwnRegularFile(snapshotPathIn(to.path(), std::int16_t(n))));
    }

    // One step missing or changed: what was placed goes again, and the source stays as it was.
    void failedCopyLeavesNothing_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a step missing") << "missing 2";
        // The flipped bit leaves the size as it was, so the copy has to compare the content with
        // the recorded id to notice it.
        QTest::newRow("a step changed since it was checked") << "flip 2";
    }
    void failedCopyLeavesNothing() {
        QFETCH(QString, damage);
        QTemporaryDir from;
        QTemporaryDir to;
        // Levels 0 and 1 are intact and come before the damaged level 2, so a copy in level order
        // has already placed files when it fails.
        const RecoveryRecord record = recordOf(3, 0, writeHistory(from.path(), 3));
        spoil(from.path(), damage);
        const auto source = folderContents(from.path());
        QVERIFY_THROWS_EXCEPTION(Failure, copySnapshots(from.path(), to.path(), record));
        QVERIFY(folderContents(to.path()).isEmpty());
        QCOMPARE(folderContents(from.path()), source);
    }

private:
    // Applies `damage` ("what n [m]") to the snapshots or the record in `folder`.
    static void spoil(const QString& folder, const QString& damage) {
        // A failed check in here is recorded and leaves only this function; the calling test
        // carries on, but counts as failed.
        const QStringList words = damage.split(QLatin1Char(' '));
        const QString what = words[0];
        // `i` is the position in `words`, not a level: for "swap 5 6", snapshot(1) is the file of
        // level 5 and snapshot(2) that of level 6.
        auto snapshot = [&](int i) {
            return snapshotPathIn(folder, std::int16_t(words[i].toInt()));
        };
        const QString record = recordIn(folder);
        if (damage == "none") {
        } else if (damage == "no record") {
            QVERIFY(QFile::remove(record));
        } else if (damage == "record garbage") {
            writeBytes(record, "{\"format\":");
        } else if (damage == "record folder") {
            QVERIFY(QFile::remove(record));
            QVERIFY(QDir().mkdir(record));
        } else if (damage == "record nobody") {
            // Giving a file to another user takes root rights on Linux, so the rows with "nobody"
            // need the tests to run with them.
            QCOMPARE(::chown(QFile::encodeName(record).constData(), 65534, 65534), 0);
        } else if (damage == "saved") {
        } else if (what == "missing") {
            for (int i = 1; i < words.size(); ++i)
                QVERIFY(QFile::remove(snapshot(i)));
        } else if (what == "short") {
            QVERIFY(QFile::resize(snapshot(1), QFileInfo(snapshot(1)).size() - 1));
        } else if (what == "flip") {
            QByteArray bytes = contents(snapshot(1));
            // Changes a single bit of the last byte but one, so size and header stay the same.
            bytes[bytes.size() - 2] = char(bytes[bytes.size() - 2] ^ 0x10);
            writeBytes(snapshot(1), bytes);
        } else if (what == "swap") {
            // QFile::rename does not overwrite an existing file, so the swap needs a third name.
            const QString spare = folder + QStringLiteral("/spare");
            QVERIFY(QFile::rename(snapshot(1), spare));
            QVERIFY(QFile::rename(snapshot(2), snapshot(1)));
            QVERIFY(QFile::rename(spare, snapshot(2)));
        } else if (what == "branch" || what == "size") {
            // "branch" keeps the 5 x 3 size of the history but uses pattern 99, which no level
            // has: a valid picture that is just not the recorded one. "size" makes the picture 6 x
            // 3.
            PictureSurface surface;
            surface.setPicture(what == "size" ? kxtest::patternImage(6, 3)
                                              : kxtest::patternImage(5, 3, 99));
            surface.savePicture(snapshot(1));
        } else if (what == "magic") {
            QByteArray bytes = contents(snapshot(1));
            bytes[0] = 'X';
            writeBytes(snapshot(1), bytes);
        } else if (what == "fifo") {
            QVERIFY(QFile::remove(snapshot(1)));
            QCOMPARE(::mkfifo(QFile::encodeName(snapshot(1)).constData(), 0600), 0);
        } else if (what == "symlink") {
            // The picture stays intact behind the link, so reading through it would find the right
            // content; only the kind of file rules it out.
            const QString elsewhere = folder + QStringLiteral("/elsewhere.bmp");
            QVERIFY(QFile::rename(snapshot(1), elsewhere));
            QVERIFY(QFile::link(elsewhere, snapshot(1)));
        } else if (what == "hardlink") {
            // The snapshot itself is unchanged; it merely has two names now, so its link count is
            // 2.
            QCOMPARE(::link(QFile::encodeName(snapshot(1)).constData(),
                            QFile::encodeName(folder + QStringLiteral("/second")).constData()),
                     0);
        } else if (what == "folder") {
            QVERIFY(QFile::remove(snapshot(1)));
            QVERIFY(QDir().mkdir(snapshot(1)));
        } else if (what == "nobody") {
            QCOMPARE(::chown(QFile::encodeName(snapshot(1)).constData(), 65534, 65534), 0);
        } else if (what == "writable") {
            QCOMPARE(::chmod(QFile::encodeName(snapshot(1)).constData(), 0664), 0);
        } else {
            // Catches a misspelt row, which would otherwise run on an undamaged folder.
            QFAIL(qPrintable("no such damage: " + damage));
        }
    }
};

// Creates a QCoreApplication only, so the tests run without a display and the code they call must
// not need a QGuiApplication. The include below is required because a class with Q_OBJECT is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
