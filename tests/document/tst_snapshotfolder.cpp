#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "document/SnapshotFolder.h"
#include "document/TemporaryFile.h"

using namespace kx;

namespace {

// A second instance in a process of its own.
class OtherInstance {
public:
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
    ~OtherInstance() {
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }
    QProcess process;
    QString path;
};

int permissions(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

class TestSnapshotFolder : public QObject {
    Q_OBJECT

private slots:
    void fileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("kx0.tmp") << "kx0.tmp" << true;
        QTest::newRow("kx32767.tmp") << "kx32767.tmp" << true;
        QTest::newRow("kx.tmp") << "kx.tmp" << false;
        QTest::newRow("kx1.tmpx") << "kx1.tmpx" << false;
        QTest::newRow("akx1.tmp") << "akx1.tmp" << false;
        QTest::newRow("kx1a.tmp") << "kx1a.tmp" << false;
        QTest::newRow("kx+1.tmp") << "kx+1.tmp" << false;
        QTest::newRow("kx 1.tmp") << "kx 1.tmp" << false;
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
        QVERIFY(second->path().startsWith(user + "/"));
        QCOMPARE(permissions(second->path()), 0700);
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
        const QStringList kept{"kx1.tmp", ".kx-tmp-short", "notes.kx-tmp-0123456789ab"};
        for (const QString& name : QStringList{deadName} + kept) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Held as a writer holds it; a lock from this process conflicts like one from another.
        const TemporaryFile live = TemporaryFile::create(dir.path(), 0600, dir.path());
        auto folder = SnapshotFolder::acquire(dir.path(), dir.filePath("user"));
        QCOMPARE(folder->path(), dir.path());
        QVERIFY(!QFileInfo::exists(dead));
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
            OtherInstance crashed(dir.path(), user, true);
            abandoned = crashed.path;
        }
        QVERIFY(abandoned.startsWith(user));
        QVERIFY(QFileInfo::exists(abandoned));
        auto folder = SnapshotFolder::acquire(dir.path(), user);
        QVERIFY(folder->isPrivate());
        QVERIFY2(!QFileInfo::exists(abandoned), "the dead instance's private folder is cleaned up");
    }
};

QTEST_GUILESS_MAIN(TestSnapshotFolder)
#include "tst_snapshotfolder.moc"
