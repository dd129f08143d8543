#include <cstddef>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "Tmpfs.h"
#include "document/History.h"
#include "document/Snapshot.h"
#include "files/Failure.h"
#include "files/TemporaryFile.h"

using namespace kx;

namespace {

// A whole edit history in a folder of the test's own: surface, document, history.
struct Rig {
    explicit Rig(const QString& folderPath, int width = 3, int height = 2)
        : folder(SnapshotFolder::acquire(folderPath, folderPath + QStringLiteral("/user"))),
          history(doc, surface, *folder) {
        StagedPicture staged = history.stage(kxtest::patternImage(width, height));
        history.StartHistory(staged, QStringLiteral("rig.bmp"));
    }

    // An edit whose result is recognisable: every pixel byte becomes `value`. Returns the
    // refusal, if any.
    StepOutcome edit(std::uint8_t value) {
        std::memset(doc.pixels.data(), value, doc.pixels.size());
        return history.CommitEdit();
    }
    // The value every pixel byte of the shown picture has, or -1 when they differ.
    int shown() const {
        const QRgb first = surface.image().pixel(0, 0);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x)
                if (surface.image().pixel(x, y) != first)
                    return -1;
        return qRed(first) == qGreen(first) && qGreen(first) == qBlue(first) ? qRed(first) : -1;
    }
    int inDocument() const {
        const int v = doc.pixels[0];
        for (int r = 0; r < doc.imageHeight; ++r)
            for (int k = 0; k < 3 * doc.imageWidth; ++k)
                if (doc.pixels[std::size_t(r * doc.rowStride + k)] != v)
                    return -1;
        return v;
    }
    int inSnapshot(int n) const {
        Document d;
        LoadSnapshot(d, history.SnapshotPath(std::int16_t(n)));
        return d.pixels[0];
    }
    QPair<int, int> levels() const { return {doc.undoLevel, doc.redoLevel}; }

    PictureSurface surface;
    Document doc;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
};

using Levels = QPair<int, int>;

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void snapshotPaths() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QCOMPARE(rig.history.SnapshotPath(0), dir.path() + "/kx0.tmp");
        QCOMPARE(rig.history.SnapshotPath(12), dir.path() + "/kx12.tmp");
        QCOMPARE(rig.history.SnapshotPath(32767), dir.path() + "/kx32767.tmp");
    }

    void startHistoryResetsAndWritesSnapshotZero() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QCOMPARE(rig.levels(), Levels(0, 0));
        QVERIFY(!rig.doc.isModified);
        QCOMPARE(rig.doc.docName, QStringLiteral("rig.bmp"));
        QVERIFY(QFileInfo::exists(rig.history.SnapshotPath(0)));
        QCOMPARE(rig.doc.imageWidth, 3);
        QCOMPARE(QDir(dir.path()).entryList({"kx*"}, QDir::Files), QStringList{"kx0.tmp"});
    }

    void undoRedoWalk() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        QVERIFY(!rig.edit(20));
        QCOMPARE(rig.levels(), Levels(2, 0));
        QVERIFY(rig.doc.isModified);
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(1, 1));
        QCOMPARE(rig.shown(), 10);
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(0, 2));
        QCOMPARE(rig.shown(), -1); // the pattern of snapshot 0
        QVERIFY2(rig.doc.isModified, "undo back to snapshot 0 leaves the flag set");
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.levels(), Levels(1, 1));
        QCOMPARE(rig.shown(), 10);
        QCOMPARE(rig.inDocument(), 10);
        for (int n : {0, 1, 2})
            QVERIFY(QFileInfo::exists(rig.history.SnapshotPath(std::int16_t(n))));

        // A new edit at (1, 1) replaces file 2 and cuts the redo chain.
        QVERIFY(!rig.edit(30));
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.inSnapshot(2), 30);
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.levels(), Levels(2, 0));
    }

    void newEditAfterUndoLeavesLaterFile() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        for (int v : {1, 2, 3})
            QVERIFY(!rig.edit(std::uint8_t(v)));
        QVERIFY(!rig.history.Undo());
        QVERIFY(!rig.history.Undo());
        QVERIFY(!rig.edit(9));
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.inSnapshot(2), 9);
        QCOMPARE(rig.inSnapshot(3), 3);
    }

    void nothingToUndoOrRedo() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.history.Undo());
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.levels(), Levels(0, 0));
    }

    void fillBytesAreZeroAfterCommit() {
        QTemporaryDir dir;
        Rig rig(dir.path(), 5, 2); // one fill byte a row
        std::memset(rig.doc.pixels.data(), 0x77, rig.doc.pixels.size());
        QVERIFY(!rig.history.CommitEdit());
        QCOMPARE(int(rig.doc.pixels[15]), 0);
        QCOMPARE(int(rig.doc.pixels[31]), 0);
        Document fromFile;
        LoadSnapshot(fromFile, rig.history.SnapshotPath(1));
        QVERIFY(std::memcmp(fromFile.pixels.data(), rig.doc.pixels.data(), 32) == 0);
    }

    void startHistoryDeletesOnlySnapshotFiles() {
        QTemporaryDir dir;
        const QString outside = dir.filePath("outside.txt");
        auto touch = [](const QString& p) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        for (int n = 0; n <= 7; ++n)
            touch(dir.filePath(QStringLiteral("kx%1.tmp").arg(n)));
        const QStringList others{"kx.tmp",   "kxa.tmp", "kx1.tmp.bak", "xkx1.tmp",
                                 "kx-1.tmp", "KX2.tmp", "kx3.TMP",     "outside.txt"};
        for (const QString& name : others)
            touch(dir.filePath(name));
        QVERIFY(QDir().mkdir(dir.filePath("kx9.tmp")));
        QVERIFY(QFile::link(outside, dir.filePath("kx8.tmp")));

        Rig rig(dir.path());
        for (const QString& name : others)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(dir.filePath("kx9.tmp")).isDir());
        // A link is not a snapshot of ours: neither it nor what it points to is removed.
        QVERIFY(QFileInfo(dir.filePath("kx8.tmp")).isSymLink());
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(dir.filePath("kx7.tmp")));
        QCOMPARE(QFileInfo(dir.filePath("kx0.tmp")).size(), qint64(54 + 24));

        rig.history.DeleteSnapshots();
        QVERIFY(!QFileInfo::exists(dir.filePath("kx0.tmp")));
        rig.history.DeleteSnapshots(); // nothing left: no failure
    }

    // 32767 edits after snapshot 0 is the end; the next is refused and changes nothing.
    void historyLimit() {
        QTemporaryDir dir;
        Rig rig(dir.path(), 1, 1);
        for (int n = 1; n <= kHistoryLimit; ++n)
            QVERIFY(!rig.edit(std::uint8_t(n & 0xFF)));
        QCOMPARE(rig.levels(), Levels(32767, 0));
        const int last = 32767 & 0xFF;
        const StepOutcome refused = rig.edit(1);
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::HistoryFull);
        QCOMPARE(rig.levels(), Levels(32767, 0));
        QCOMPARE(rig.shown(), last);
        QCOMPARE(rig.inDocument(), last);
        QVERIFY(!QFileInfo::exists(dir.filePath("kx32768.tmp")));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(32766, 1));
    }

    void failedSnapshotWriteIsRefused_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("full disk") << false;
    }
    void failedSnapshotWriteIsRefused() {
        QFETCH(bool, readOnly);
        kxtest::Tmpfs fs(readOnly ? 256 : 48);
        if (!fs.available())
            QSKIP(qPrintable(fs.reason()));
        // 100 x 60 pixels: 18054-byte snapshots, so a 48 KiB disk holds two of them.
        Rig rig(fs.path(), 100, 60);
        QVERIFY(!rig.edit(50));
        if (readOnly) {
            QVERIFY(fs.makeReadOnly());
        } else {
            while (!rig.edit(60) && rig.doc.undoLevel < 10) {
            }
        }
        const Levels before = rig.levels();
        const int shownBefore = rig.shown();
        const StepOutcome refused = rig.edit(70);
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::SnapshotNotWritten);
        QCOMPARE(refused->causes.size(), std::size_t(1));
        QVERIFY2(refused->causes[0].message().contains(readOnly ? "読み取り専用" : "空き領域"),
                 qPrintable(refused->causes[0].message()));
        QCOMPARE(rig.levels(), before);
        QCOMPARE(rig.shown(), shownBefore);
        QCOMPARE(rig.inDocument(), shownBefore);
        QVERIFY(rig.doc.isModified);
        QVERIFY(!QFileInfo::exists(rig.history.SnapshotPath(std::int16_t(before.first + 1))));
        // Nothing half-written is left behind.
        const QStringList left = QDir(fs.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(!name.endsWith(".part") && !isTemporaryFileName(name), qPrintable(name));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(before.first - 1, 1));
        if (readOnly)
            QVERIFY(fs.makeWritable());
    }

    // A snapshot that is no longer the user's own file of one link (swapped for another user's,
    // linked from elsewhere, made writable by others) is never read back.
    void foreignSnapshotRefusesUndo_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("another user's") << "owner";
        QTest::newRow("a second link") << "link";
        QTest::newRow("writable by others") << "mode";
    }
    void foreignSnapshotRefusesUndo() {
        QFETCH(QString, change);
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        QVERIFY(!rig.edit(20));
        const QByteArray one = QFile::encodeName(rig.history.SnapshotPath(1));
        if (change == "owner")
            QCOMPARE(::chown(one.constData(), 65534, 65534), 0);
        else if (change == "link")
            QCOMPARE(::link(one.constData(), QFile::encodeName(dir.filePath("x")).constData()), 0);
        else
            QCOMPARE(::chmod(one.constData(), 0666), 0);
        const StepOutcome refused = rig.history.Undo();
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::SnapshotNotRead);
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.shown(), 20);
    }

    void unreadableSnapshotRefusesUndo() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        QVERIFY(!rig.edit(20));
        QFile f(rig.history.SnapshotPath(1));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("BM");
        f.close();
        const StepOutcome refused = rig.history.Undo();
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::SnapshotNotRead);
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.shown(), 20);
        QCOMPARE(rig.inDocument(), 20);
    }

    // Snapshot 0 cannot be put in place: the new history does not start, the old one stays whole.
    void failedRenameChangesNothing() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        QVERIFY(QFile::remove(rig.history.SnapshotPath(0)));
        QVERIFY(QDir().mkdir(rig.history.SnapshotPath(0)));
        rig.folder->writeRecord({QStringLiteral("rig.bmp"), QString(), 1, 0, true, 0, {}});
        StagedPicture staged = rig.history.stage(kxtest::patternImage(4, 4));
        QVERIFY_THROWS_EXCEPTION(Failure, rig.history.StartHistory(staged, QStringLiteral("b")));
        // The record went first, so a crash at the rename could not have offered the old edits
        // over a new snapshot 0; the next write puts it back.
        QVERIFY(!QFileInfo::exists(rig.folder->recordPath()));
        rig.folder->writeRecord({QStringLiteral("rig.bmp"), QString(), 1, 0, true, 0, {}});
        QVERIFY(QFileInfo::exists(rig.folder->recordPath()));
        QCOMPARE(rig.levels(), Levels(1, 0));
        QCOMPARE(rig.doc.docName, QStringLiteral("rig.bmp"));
        QCOMPARE(rig.shown(), 10);
        QCOMPARE(rig.inDocument(), 10);
        QCOMPARE(rig.surface.width(), 3);
        QCOMPARE(rig.inSnapshot(1), 10);
        QVERIFY(!QFileInfo::exists(staged.snapshotPath));
    }

    // Staging a new picture touches nothing of the current document until StartHistory.
    void stagingFailureChangesNothing() {
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        QVERIFY(QDir().mkdir(dir.filePath("kxnew.part"))); // the staging name is blocked
        QVERIFY_THROWS_EXCEPTION(Failure, rig.history.stage(kxtest::patternImage(4, 4)));
        QCOMPARE(rig.levels(), Levels(1, 0));
        QCOMPARE(rig.shown(), 10);
        QCOMPARE(rig.doc.imageWidth, 3);
        QVERIFY(QFileInfo::exists(rig.history.SnapshotPath(1)));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
