/*
 * Checks how SnapshotFolder::acquire chooses between the program folder, the user folder and a
 * private folder beneath the user folder, and what it removes or holds on the way. A helper
 * process plays the other instance, either holding its folder or crashing. Planted snapshots with
 * a record stand for work left behind, and findRecoverableWork tells whether a folder would be
 * offered. The order of steps matters throughout, because whoever holds the shared folder decides
 * what the next acquire returns. Some tests give files to another user, so they need the right to
 * call chown.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "document/PictureSurface.h"
#include "document/SnapshotFolder.h"
#include "files/TemporaryFile.h"

using namespace kx;

namespace {

// A second instance in a process of its own.
class OtherInstance {
public:
    // Returns once the helper has printed the path of the folder it got, so that a test can count
    // on the folder being taken; for a crash it also waits until the process is gone. If nothing
    // is printed within ten seconds, path stays empty and the caller's check of it fails.
    OtherInstance(const QString& program, const QString& user, bool crash = false) {
        QStringList args{program, user};
        if (crash)
            args << QStringLiteral("--crash");
        process.start(QStringLiteral(KX_HOLD_FOLDER), args);
        if (process.waitForReadyRead(10000))
            path = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (crash)
            process.waitForFinished(10000);
    }
    // Closing its input tells the helper to finish, and waiting for it means that its folder has
    // been let go by the time the test goes on.
    ~OtherInstance() {
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }
    QProcess process;
    QString path;
};

// Snapshots 0 to `last` and a record reaching them: work a later start can bring back.
RecoveryRecord leaveWork(const QString& folder, int last) {
    // With last = 3 this makes four snapshots, 0 to 3. The record's list starts empty and is
    // filled in number order below.
    RecoveryRecord record{
        QStringLiteral("a.bmp"), QStringLiteral("/a.bmp"), std::int16_t(last), 0, true, 0, {}};
    for (int n = 0; n <= last; ++n) {
        PictureSurface surface;
        surface.setPicture(kxtest::patternImage(4, 2, n));
        record.snapshots.push_back(surface.savePicture(snapshotPathIn(folder, std::int16_t(n))));
    }
    // The record comes last because it carries what savePicture() returned for each snapshot.
    writeRecoveryRecord(folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName), record);
    return record;
}

bool offered(const QString& folder) {
    return findRecoverableWork(folder).kind == FoundWork::Kind::Offered;
}

// The mask drops the file type and the sticky, set-user and set-group bits, leaving just the nine
// access bits to compare.
int permissions(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

// Each test works in a QTemporaryDir of its own, since a lock or a record left by one would change
// what acquire() gives the next.
class TestSnapshotFolder : public QObject {
    Q_OBJECT

private slots:
    // A program folder another user may write to is never the snapshot folder, sticky bit or
    // not: work could be planted there, or ours removed.
    void foldersOthersMayWriteAreNotUsed_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");
        // An owner of -1 leaves the folder with the user running the test; any other value is
        // handed to chown().
        QTest::newRow("1777 (like /tmp)") << 01777 << -1;
        QTest::newRow("0777") << 0777 << -1;
        QTest::newRow("group-writable 0775") << 0775 << -1;
        QTest::newRow("group-writable and sticky 1770") << 01770 << -1;
        QTest::newRow("another user's 0755") << 0755 << 65534;
        QTest::newRow("the user's own 0755 (used)") << 0755 << -1;
    }
    void foldersOthersMayWriteAreNotUsed() {
        QFETCH(int, mode);
        QFETCH(int, owner);
        QTemporaryDir dir;
        const QString program = dir.filePath("program");
        const QString user = dir.filePath("user");
        QVERIFY(QDir().mkdir(program));
        // The mode given to a new folder is cut down by the umask, so the wanted bits are set on
        // their own afterwards.
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), mode_t(mode)), 0);
        if (owner >= 0)
            QCOMPARE(::chown(QFile::encodeName(program).constData(), uid_t(owner), gid_t(owner)),
                     0);
        auto folder = SnapshotFolder::acquire(program, user);
        // Only the last row meets both conditions. The other five fall back to the user folder,
        // which is still the shared one and not a private one, so isPrivate() is false for every
        // row.
        const bool ownFolder = mode == 0755 && owner < 0;
        QCOMPARE(folder->path(), ownFolder ? program : user);
        QVERIFY(!folder->isPrivate());
        QVERIFY(folder->snapshotPath(0).startsWith(folder->path()));
    }

    // Files in the snapshot folder that are not the user's own regular files of one link are
    // never deleted (nor offered: tst_recovery), whatever their names.
    void foreignFilesAreLeftAlone() {
        QTemporaryDir dir;
        auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
        leaveWork(dir.path(), 3);
        // Snapshot 0 stays as written. Snapshot 1 gets another owner, 2 becomes writable by
        // everyone and 3 gains a second name, so each of the three breaks a single condition.
        const QByteArray planted = QFile::encodeName(folder->snapshotPath(1));
        const QByteArray writable = QFile::encodeName(folder->snapshotPath(2));
        const QByteArray linked = QFile::encodeName(folder->snapshotPath(3));
        QCOMPARE(::chown(planted.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(writable.constData(), 0666), 0);
        QCOMPARE(
            ::link(linked.constData(), QFile::encodeName(dir.filePath("elsewhere")).constData()),
            0);
        folder->deleteSnapshots();
        QVERIFY(!QFileInfo::exists(folder->snapshotPath(0)));
        // The record goes even though three of the snapshots it lists stay.
        QVERIFY(!QFileInfo::exists(folder->recordPath()));
        QVERIFY(QFileInfo::exists(folder->snapshotPath(1)));
        QVERIFY(QFileInfo::exists(folder->snapshotPath(2)));
        QVERIFY(QFileInfo::exists(folder->snapshotPath(3)));
    }

    void fileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("kx0.tmp") << "kx0.tmp" << true;
        // 32767 is the largest std::int16_t, the type in which snapshot numbers are passed.
        QTest::newRow("kx32767.tmp") << "kx32767.tmp" << true;
        QTest::newRow("kx.tmp") << "kx.tmp" << false;
        QTest::newRow("kx1.tmpx") << "kx1.tmpx" << false;
        QTest::newRow("akx1.tmp") << "akx1.tmp" << false;
        QTest::newRow("kx1a.tmp") << "kx1a.tmp" << false;
        // Reading the digits with toInt() would let this name and the next one through, as it
        // accepts a sign and leading blanks.
        QTest::newRow("kx+1.tmp") << "kx+1.tmp" << false;
        QTest::newRow("kx 1.tmp") << "kx 1.tmp" << false;
        // In a regular expression a closing $ also matches before a final newline, so this row
        // fails unless the whole name is compared.
        QTest::newRow("kx1.tmp newline") << "kx1.tmp\n" << false;
    }
    void fileNames() {
        QFETCH(QString, name);
        QFETCH(bool, snapshot);
        QCOMPARE(isSnapshotFileName(name), snapshot);
    }

    void programFolderWhenWritable() {
        QTemporaryDir dir;
        auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
        QCOMPARE(folder->path(), dir.path());
        QVERIFY(!folder->isPrivate());
    }

    void userFolderWhenProgramFolderIsNotWritable() {
        QTemporaryDir dir;
        auto folder = SnapshotFolder::acquire(dir.filePath("no such folder"), dir.filePath("user"));
        // Neither folder exists beforehand: acquire() passes over the missing program folder and
        // creates the user folder, open to its owner only.
        QCOMPARE(folder->path(), dir.filePath("user"));
        QCOMPARE(permissions(folder->path()), 0700);
    }

    // Two running instances never share snapshot files.
    void secondInstanceGetsPrivateFolder() {
        QTemporaryDir dir;
        const QString user = dir.filePath("user");
        OtherInstance first(dir.path(), user);
        QCOMPARE(first.path, dir.path());

        auto second = SnapshotFolder::acquire(dir.path(), user);
        QVERIFY(second->isPrivate());
        QVERIFY(second->path() != dir.path());
        // The added slash rules out the user folder itself: the private folder has to lie beneath
        // it.
        QVERIFY(second->path().startsWith(user + "/"));
        QCOMPARE(permissions(second->path()), 0700);
        // The path is copied out first because reset() destroys the object it is read from, and
        // that destruction is what removes the folder.
        const QString privatePath = second->path();
        second.reset();
        QVERIFY2(!QFileInfo::exists(privatePath), "a private folder goes at shut-down");
    }

    void staleLockOfDeadInstanceIsTakenOver() {
        QTemporaryDir dir;
        const QString user = dir.filePath("user");
        {
            OtherInstance crashed(dir.path(), user, true);
            QCOMPARE(crashed.path, dir.path());
        }
        // The lock file outlives the process that made it, so its mere presence must not count as
        // the folder being held.
        QVERIFY(QFileInfo::exists(dir.filePath(".kestrix.lock")));
        auto folder = SnapshotFolder::acquire(dir.path(), user);
        QVERIFY(!folder->isPrivate());
        QCOMPARE(folder->path(), dir.path());
    }

    // Half-written files of a run that died go at the next start; a live writer's stays.
    void leftoversOfDeadRunsAreRemovedAtStart() {
        QTemporaryDir dir;
        const QString deadName = QStringLiteral(".kx-tmp-0123456789ab");
        const QString dead = dir.filePath(deadName);
        const QString staged = dir.filePath(QStringLiteral("kxnew.part"));
        // Near misses that must stay: a finished snapshot, a temporary name with too few
        // characters after its prefix, and one with other text before the prefix.
        const QStringList kept{"kx1.tmp", ".kx-tmp-short", "notes.kx-tmp-0123456789ab"};
        for (const QString& name : QStringList{deadName, "kxnew.part"} + kept) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Held as a writer holds it; a lock from this process conflicts like one from another.
        const TemporaryFile live = TemporaryFile::create(dir.path(), 0600, dir.path());
        // The clean-up happens inside acquire(), while live still exists and holds its lock.
        auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
        QCOMPARE(folder->path(), dir.path());
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(staged));
        QVERIFY(QFileInfo::exists(live.path()));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    }

    void abandonedPrivateFoldersAreRemoved() {
        QTemporaryDir dir;
        const QString user = dir.filePath("user");
        OtherInstance holder(dir.path(), user); // keeps the shared folder taken
        QString abandoned;
        {
            // With the shared folder taken, the crashing instance ends up in a private one. It
            // leaves no work there, so the next start removes the folder instead of holding it for
            // an offer.
            OtherInstance crashed(dir.path(), user, true);
            abandoned = crashed.path;
        }
        QVERIFY(abandoned.startsWith(user));
        QVERIFY(QFileInfo::exists(abandoned));
        auto folder = SnapshotFolder::acquire(dir.path(), user);
        QVERIFY(folder->isPrivate());
        QVERIFY2(!QFileInfo::exists(abandoned), "the dead instance's private folder is cleaned up");
    }

    void recordGoesWithTheSnapshots() {
        QTemporaryDir dir;
        auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
        RecoveryRecord record = leaveWork(dir.path(), 1);
        // The new name tells the record written through the folder from the one leaveWork() has
        // already put there.
        record.docName = QStringLiteral("b.bmp");
        folder->writeRecord(record);
        QVERIFY(findRecoverableWork(dir.path()).record == record);
        folder->deleteSnapshots();
        QVERIFY(!QFileInfo::exists(folder->recordPath()));
        QVERIFY(!QFileInfo::exists(folder->snapshotPath(0)));
        // The same record again after the deletion is written again, not taken as written.
        folder->writeRecord(record);
        QVERIFY(QFileInfo::exists(folder->recordPath()));
    }

    // A gone instance's private folder with work stays for the offer, held by this instance;
    // a first instance claims it as a second one does.
    void goneInstanceWithWorkIsHeldForTheOffer_data() {
        QTest::addColumn<bool>("secondInstance");
        QTest::newRow("first instance") << false;
        QTest::newRow("second instance") << true;
    }
    void goneInstanceWithWorkIsHeldForTheOffer() {
        QFETCH(bool, secondInstance);
        QTemporaryDir dir;
        const QString user = dir.filePath("user");
        // Kept by pointer because one of the two rows has to end this instance in the middle of
        // the test.
        auto holder = std::make_unique<OtherInstance>(dir.path(), user);
        QString gone;
        {
            OtherInstance crashed(dir.path(), user, true);
            gone = crashed.path;
        }
        // Written only after the crash, which turns the dead instance's folder from one to be
        // cleaned away into one with work worth offering.
        leaveWork(gone, 2);
        if (!secondInstance)
            holder.reset();

        // In the first row the holder is gone and the shared folder is free; in the second it is
        // taken and this instance gets a private one. The abandoned work must be found either way.
        auto folder = SnapshotFolder::acquire(dir.path(), user);
        QCOMPARE(folder->isPrivate(), secondInstance);
        QCOMPARE(folder->abandonedWork(), std::vector<QString>{gone});
        QVERIFY(offered(gone));
        // Held: another start meanwhile neither offers nor removes it.
        {
            auto other = SnapshotFolder::acquire(dir.path(), user);
            QVERIFY(other->abandonedWork().empty());
        }
        QVERIFY(QFileInfo::exists(gone));

        // Let go without an offer, it stays for the next start; offered, it goes.
        folder->releaseAbandoned();
        // A plain assignment would call acquire() while the old object still held its folder, and
        // the first-instance row would then get a private folder.
        folder.reset();
        folder = SnapshotFolder::acquire(dir.path(), user);
        QCOMPARE(folder->abandonedWork(), std::vector<QString>{gone});
        // Dropping takes the folder off the list and also deletes it from disk, work included.
        folder->dropAbandoned(gone);
        QVERIFY(folder->abandonedWork().empty());
        QVERIFY(!QFileInfo::exists(gone));
    }

    void privateFolderKeptForRecoveryStays() {
        QTemporaryDir dir;
        const QString user = dir.filePath("user");
        OtherInstance holder(dir.path(), user);
        QString kept;
        {
            auto folder = SnapshotFolder::acquire(dir.path(), user);
            QVERIFY(folder->isPrivate());
            kept = folder->path();
            leaveWork(kept, 1);
            // A private folder is normally deleted when its SnapshotFolder is destroyed; after
            // this call the end of the scope removes only the lock and leaves the work.
            folder->keepForRecovery();
        }
        QVERIFY(offered(kept));
        QVERIFY2(!QFileInfo::exists(kept + "/.kestrix.lock"), "the lock is released");
        // At once, not only after a minute: the record shows it is no folder being made.
        auto next = SnapshotFolder::acquire(dir.path(), user);
        QCOMPARE(next->abandonedWork(), std::vector<QString>{kept});
    }
};

QTEST_GUILESS_MAIN(TestSnapshotFolder)
#include "tst_snapshotfolder.moc"
