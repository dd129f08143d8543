#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "Tmpfs.h"
#include "document/History.h"
#include "document/Snapshot.h"
#include "files/Failure.h"
#include "files/PosixFile.h"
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
    // The same edit as an operation makes it, begun before the pixels change: with the writes
    // behind the screen it may start while one is in flight.
    StepOutcome editBegun(std::uint8_t value) {
        if (StepOutcome refused = history.beginEdit())
            return refused;
        return edit(value);
    }
    // An operation that writes every byte without reading one: the step it leaves stays in the
    // spare buffer.
    StepOutcome editOverwriting(std::uint8_t value) {
        if (StepOutcome refused = history.beginEdit(true))
            return refused;
        return edit(value);
    }
    // The value every pixel byte of the shown picture has, or -1 when they differ.
    int shown() const {
        const QImage image = surface.image();
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != first)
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

    // The order matters: members are built from top to bottom and history is constructed from the
    // other three, so it must come last. It is then also destroyed first.
    PictureSurface surface;
    Document doc;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
};

using Levels = QPair<int, int>;

std::thread::id testThread;

// Every file change of a writer thread takes a while: a piece written, then a pause before the
// next, so that whatever the window does meanwhile meets the write half done.
struct SlowWriter {
    SlowWriter() {
        testThread = std::this_thread::get_id();
        afterFileChange = [] {
            if (std::this_thread::get_id() != testThread)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    }
    ~SlowWriter() { afterFileChange = nullptr; }
};

// Fills the file system at `folder` so that `bytes` are left.
bool leaveFree(const QString& folder, qint64 bytes) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    const qint64 pad = qint64(fs.f_bavail) * qint64(fs.f_frsize) - bytes;
    QFile padding(folder + QStringLiteral("/padding"));
    return pad > 0 && padding.open(QIODevice::WriteOnly) &&
           padding.write(QByteArray(pad, '\0')) == pad && padding.flush();
}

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
        // The pattern kx* would also list the staging file kxnew.part, so this shows that staging
        // left nothing beside snapshot 0.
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
        // Undo moves the levels but keeps the files; Redo could not load snapshot 2 otherwise.
        for (int n : {0, 1, 2})
            QVERIFY(QFileInfo::exists(rig.history.SnapshotPath(std::int16_t(n))));

        // A new edit at (1, 1) replaces file 2 and cuts the redo chain.
        QVERIFY(!rig.edit(30));
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.inSnapshot(2), 30);
        // With redoLevel 0 a Redo does nothing, and that is not a refusal.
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
        // Two undos lead from (3, 0) to (1, 2). This edit writes file 2, the one after the current
        // level, and sets the redo level to 0; file 3 stays on disk with its old bytes but can no
        // longer be reached by Redo.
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
        // A row of 5 pixels is 15 colour bytes and 1 fill byte, so the fill bytes of the two rows
        // are at 15 and 31. Both hold 0x77 before the commit and must be 0 in the document and in
        // the file.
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
        // 32767 & 0xFF is 255 and the refused edit writes 1, so finding 255 afterwards shows that
        // the document was put back.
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

    // A write behind the screen that fails after the user has gone on (an Undo that did not wait
    // for it, or an edit that started from its picture): the refused edit and everything after
    // it goes, back to the state before it, picture, counters and files.
    void refusedWriteBehindTakesTheStepsAfterIt_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("Undo at once") << QStringLiteral("undo");
        QTest::newRow("an edit at once") << QStringLiteral("edit");
        QTest::newRow("Undo, then an edit, at once") << QStringLiteral("undo edit");
    }
    void refusedWriteBehindTakesTheStepsAfterIt() {
        QFETCH(QString, then);
        kxtest::Tmpfs fs(48);
        if (!fs.available())
            QSKIP(qPrintable(fs.reason()));
        Rig rig(fs.path(), 100, 60);
        QVERIFY(!rig.edit(50));
        while (!rig.edit(60) && rig.doc.undoLevel < 10) {
        }
        const Levels before = rig.levels();
        const int shownBefore = rig.shown();
        rig.history.writeBehind({});
        auto editBehind = [&](std::uint8_t value) {
            QVERIFY(!rig.editBegun(value));
            QCOMPARE(rig.shown(), int(value));
        };
        editBehind(70);
        QCOMPARE(rig.levels(), Levels(before.first + 1, 0));
        if (then.startsWith(QLatin1String("undo"))) {
            QVERIFY(!rig.history.Undo());
            QCOMPARE(rig.levels(), Levels(before.first, 1));
            QCOMPARE(rig.shown(), shownBefore);
        }
        StepOutcome refused;
        if (then.endsWith(QLatin1String("edit"))) {
            // After Undo it replaces the undone step's snapshot: its write waits behind that one.
            // An edit starts once the write before has handed its bytes over; when that write
            // has failed by then (a slow machine), the edit is refused at its start instead.
            refused = rig.editBegun(80);
            if (!refused) {
                QCOMPARE(rig.shown(), 80);
                QCOMPARE(rig.levels().second, 0);
            }
        }
        if (!refused)
            refused = rig.history.settle();
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::SnapshotNotWritten);
        QCOMPARE(rig.levels(), before);
        QCOMPARE(rig.shown(), shownBefore);
        QCOMPARE(rig.inDocument(), shownBefore);
        QVERIFY(!QFileInfo::exists(rig.history.SnapshotPath(std::int16_t(before.first + 1))));
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.levels(), before);
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(before.first - 1, 1));
    }

    // Undo and Redo say beforehand when they will take the picture from memory and wait for no
    // write, and the step then does just that.
    void stepsAtOnceOnlyFromMemoryWithNothingToWaitFor() {
        QTemporaryDir dir;
        Rig rig(dir.path(), 100, 60);
        rig.history.writeBehind({});
        // The second edit starts while the first one's write reads the pixels: it works in the
        // spare buffer, and the first one's picture stays in memory.
        QVERIFY(!rig.editOverwriting(50));
        QVERIFY(!rig.editOverwriting(60));
        QVERIFY(!rig.history.settle());
        QVERIFY(rig.history.stepsAtOnce(-1));
        QVERIFY(!rig.history.stepsAtOnce(+1));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.shown(), 50);
        QVERIFY(rig.history.stepsAtOnce(+1));
        // Snapshot 0 is on the disk only; read back, it leaves step 1 in memory for Redo.
        QVERIFY(!rig.history.stepsAtOnce(-1));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), Levels(0, 2));
        QCOMPARE(int(rig.doc.pixels[0]), rig.inSnapshot(0));
        QVERIFY(rig.history.stepsAtOnce(+1));
        QVERIFY(!rig.history.Redo());
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.shown(), 60);

        // An Undo passes the write of the step it leaves, not the one before it in flight.
        {
            SlowWriter slow;
            QVERIFY(!rig.editOverwriting(70));
            QVERIFY(rig.history.stepsAtOnce(-1));
            QVERIFY(!rig.editOverwriting(80));
            QVERIFY(!rig.history.stepsAtOnce(-1));
            QVERIFY(!rig.history.settle());
        }
        QVERIFY(rig.history.stepsAtOnce(-1));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.shown(), 70);
        QCOMPARE(rig.inDocument(), 70);
        QCOMPARE(rig.levels(), Levels(3, 1));
    }

    // An edit after Undo whose snapshot is written beside the one of the step it replaces, read
    // from the buffer that write leaves as soon as its bytes are with the system (an Undo at once
    // reads the step back into it): on a disk with room for one more snapshot it is refused and
    // the step it replaced can still be redone whole; with room for one once the other is in
    // place (it replaces the file of the same step) it is kept, tried again should it have run
    // out of room beside the other.
    void editBesideTheWriteItReplaces_data() {
        QTest::addColumn<bool>("replacesAFile");
        QTest::newRow("room for one snapshot") << false;
        QTest::newRow("room once the step's file is replaced") << true;
    }
    void editBesideTheWriteItReplaces() {
        QFETCH(bool, replacesAFile);
        kxtest::Tmpfs fs(16384);
        if (!fs.available())
            QSKIP(qPrintable(fs.reason()));
        // 1.5 MiB of pixels: written in two pieces, with a pause between.
        Rig rig(fs.path(), 1024, 512);
        QVERIFY(!rig.edit(50));
        if (replacesAFile) {
            QVERIFY(!rig.edit(60));
            QVERIFY(!rig.history.Undo());
        }
        const Levels before = rig.levels();
        const qint64 snapshotBytes = QFileInfo(rig.history.SnapshotPath(1)).size();
        QVERIFY(leaveFree(fs.path(), snapshotBytes * 3 / 2));
        SlowWriter slow;
        rig.history.writeBehind({});
        QVERIFY(!rig.editBegun(70));
        QVERIFY(!rig.history.Undo());
        QVERIFY(!rig.editBegun(80));
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.inDocument(), 50);
        const StepOutcome refused = rig.history.settle();
        QCOMPARE(bool(refused), !replacesAFile);
        if (refused)
            QVERIFY(refused->reason == Refusal::Reason::SnapshotNotWritten);
        QCOMPARE(rig.levels(), Levels(before.first, 1));
        QCOMPARE(rig.shown(), 50);
        QCOMPARE(rig.inDocument(), 50);
        // The redo step is the one the last edit that was kept made, whole.
        QVERIFY(!rig.history.Redo());
        const int redone = replacesAFile ? 80 : 70;
        QCOMPARE(rig.shown(), redone);
        QCOMPARE(rig.inDocument(), redone);
        QVERIFY(!rig.history.settle());
        QCOMPARE(rig.inSnapshot(before.first + 1), redone);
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
        // The magic alone, with the rest of the headers missing. Undo from (2, 0) needs this file
        // and must refuse with the levels, the document and the surface as they were.
        f.write("BM");
        f.close();
        const StepOutcome refused = rig.history.Undo();
        QVERIFY(refused);
        QVERIFY(refused->reason == Refusal::Reason::SnapshotNotRead);
        QCOMPARE(rig.levels(), Levels(2, 0));
        QCOMPARE(rig.shown(), 20);
        QCOMPARE(rig.inDocument(), 20);
    }

    // The Document of a staged picture is taken from the decode, not read back: it must be what
    // the snapshot reader gives for the snapshot written from it, headers, geometry and bytes.
    // Rows "decoded in place" give the picture as a decoder makes it in the buffer the Document
    // adopts: top-down, its fill bytes whatever the decoder left.
    void stagedDocumentIsTheSnapshotReadBack_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("decodedInPlace");
        QTest::newRow("1 x 1") << kxtest::patternImage(1, 1) << false;
        QTest::newRow("5 wide, fill bytes") << kxtest::patternImage(5, 3) << false;
        QTest::newRow("4 wide, none") << kxtest::patternImage(4, 2) << false;
        QImage alpha(7, 3, QImage::Format_ARGB32);
        alpha.fill(qRgba(200, 10, 30, 90));
        QTest::newRow("alpha over the background") << alpha << false;
        QTest::newRow("RGB888, odd width")
            << kxtest::patternImage(9, 4).convertToFormat(QImage::Format_RGB888) << false;
        QTest::newRow("decoded in place, 1 x 1") << kxtest::patternImage(1, 1) << true;
        QTest::newRow("decoded in place, odd width and height")
            << kxtest::patternImage(5, 3) << true;
        QTest::newRow("decoded in place, even height") << kxtest::patternImage(9, 4) << true;
        QTest::newRow("decoded in place, no fill bytes") << kxtest::patternImage(4, 5) << true;
    }
    void stagedDocumentIsTheSnapshotReadBack() {
        QFETCH(QImage, picture);
        QFETCH(bool, decodedInPlace);
        QTemporaryDir dir;
        Rig rig(dir.path());
        QVERIFY(!rig.edit(10));
        ByteBuffer rows;
        QImage decoded = picture;
        if (decodedInPlace) {
            const QImage flat = picture.convertToFormat(QImage::Format_BGR888);
            const auto stride = std::size_t(paddedRowBytes(flat.width()));
            rows = ByteBuffer(stride * std::size_t(flat.height()));
            std::memset(rows.data(), 0xEE, rows.size());
            for (int y = 0; y < flat.height(); ++y)
                std::memcpy(rows.data() + stride * std::size_t(y), flat.constScanLine(y),
                            std::size_t(flat.width()) * 3);
            decoded = QImage(rows.data(), flat.width(), flat.height(), qsizetype(stride),
                             QImage::Format_BGR888);
        }
        const std::uint8_t* adopted = rows.data();
        StagedPicture staged = rig.history.stage(decoded, decodedInPlace ? &rows : nullptr);
        decoded = QImage();
        if (decodedInPlace)
            QCOMPARE(staged.document.pixels.data(), adopted); // no copy
        Document read;
        LoadSnapshot(read, staged.snapshotPath);
        const Document& taken = staged.document;
        // Field by field, through the encoder: the structs have padding.
        std::uint8_t takenHead[kPixelOffset], readHead[kPixelOffset];
        encodeHeaders(taken.fileHeader, taken.infoHeader, takenHead);
        encodeHeaders(read.fileHeader, read.infoHeader, readHead);
        QCOMPARE(std::memcmp(takenHead, readHead, kPixelOffset), 0);
        QCOMPARE(taken.pixelBytes, read.pixelBytes);
        QCOMPARE(taken.imageWidth, read.imageWidth);
        QCOMPARE(taken.imageHeight, read.imageHeight);
        QCOMPARE(taken.rowStride, read.rowStride);
        QCOMPARE(taken.pixels.size(), read.pixels.size());
        QCOMPARE(std::memcmp(taken.pixels.data(), read.pixels.data(), read.pixels.size()), 0);
        rig.history.StartHistory(staged, QStringLiteral("b"));
        QCOMPARE(rig.levels(), Levels(0, 0));
        QCOMPARE(rig.inSnapshot(0), int(rig.doc.pixels[0]));
    }

    // Undo and Redo take the picture from the spare buffer when it holds the step (the one an
    // edit replaced, or a walk left) and read it otherwise: either way the Document holds the
    // bytes of snapshot undoLevel and the surface shows them, after each step of a long walk,
    // with the snapshots written behind the screen or not, by an operation that copies the
    // pixels or one that overwrites them.
    void everyStepHoldsItsSnapshot_data() {
        QTest::addColumn<bool>("behind");
        QTest::addColumn<bool>("overwrites");
        QTest::newRow("written here, copied") << false << false;
        QTest::newRow("written here, overwritten") << false << true;
        QTest::newRow("behind, copied") << true << false;
        QTest::newRow("behind, overwritten") << true << true;
    }
    void everyStepHoldsItsSnapshot() {
        QFETCH(bool, behind);
        QFETCH(bool, overwrites);
        QTemporaryDir dir;
        Rig rig(dir.path(), 5, 3);
        if (behind)
            rig.history.writeBehind({});
        auto holdsItsSnapshot = [&](const char* when) {
            Document read;
            // The file is complete once its write is settled; the Document must not wait for it.
            const QByteArray before(reinterpret_cast<const char*>(rig.doc.pixels.data()),
                                    qsizetype(rig.doc.pixels.size()));
            QVERIFY2(!rig.history.settle(), when);
            LoadSnapshot(read, rig.history.SnapshotPath(rig.doc.undoLevel));
            QVERIFY2(std::memcmp(before.constData(), read.pixels.data(), read.pixels.size()) == 0,
                     when);
            QImage shown(read.imageWidth, read.imageHeight, QImage::Format_BGR888);
            for (int y = 0; y < read.imageHeight; ++y)
                std::memcpy(shown.scanLine(y),
                            read.pixels.data() +
                                std::size_t(read.imageHeight - 1 - y) * std::size_t(read.rowStride),
                            std::size_t(read.imageWidth) * 3);
            QVERIFY2(kxtest::firstDifference(rig.surface.image(), shown).isEmpty(), when);
        };
        // Each edit adds its step number to every byte, so every step's picture differs.
        auto edit = [&](int n) {
            QVERIFY(!rig.history.beginEdit(overwrites));
            if (overwrites) {
                std::memset(rig.doc.pixels.data(), n, rig.doc.pixels.size());
            } else {
                for (std::size_t i = 0; i < rig.doc.pixels.size(); ++i)
                    rig.doc.pixels[i] = std::uint8_t(rig.doc.pixels[i] + n);
            }
            QVERIFY(!rig.history.CommitEdit());
        };
        for (int n = 1; n <= 30; ++n)
            edit(n);
        for (int round = 0; round < 3; ++round) {
            QVERIFY(!rig.history.Undo());
            holdsItsSnapshot("undo at once after an edit");
            QVERIFY(!rig.history.Redo());
            holdsItsSnapshot("redo at once after undo");
            QVERIFY(!rig.history.Undo());
            QVERIFY(!rig.history.Undo());
            holdsItsSnapshot("a second undo");
            QVERIFY(!rig.history.Redo());
            holdsItsSnapshot("redo after two undos");
            edit(40 + round);
            edit(50 + round);
            holdsItsSnapshot("an edit at once after an edit");
            // The spare buffer may still be read by the write of the step Undo left: the edit
            // works in the two buffers the Document has, taking no fresh one.
            edit(60 + round);
            QVERIFY(!rig.history.Undo());
            const std::set<const std::uint8_t*> buffers{rig.doc.pixels.data(),
                                                        rig.doc.spare.data()};
            edit(70 + round);
            QVERIFY((std::set<const std::uint8_t*>{rig.doc.pixels.data(), rig.doc.spare.data()} ==
                     buffers));
            holdsItsSnapshot("an edit at once after an edit and its undo");
        }
        QCOMPARE(rig.levels(), Levels(36, 0));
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
