// Save replaces the file the user named as the user knows it: same file (every hard link sees the
// new picture), same owner, group, permissions and extended attributes, a link the user made
// still a link. Each case runs as root and again, in a child process of this test, as an
// unprivileged user, on real files.
#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "Tmpfs.h"
#include "Unprivileged.h"
#include "commands/FileCommands.h"
#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "files/TemporaryFile.h"

using namespace kx;

namespace {

constexpr uid_t kNobody = 65534;
const char kAttribute[] = "user.kestrix.test";
const QByteArray kOld("the picture that was there before");

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QByteArray attribute(const QString& path) {
    char value[64];
    const ssize_t n = ::lgetxattr(native(path).constData(), kAttribute, value, sizeof value);
    return n < 0 ? QByteArray("<none>") : QByteArray(value, int(n));
}

// What makes a file the file the user knows.
struct Identity {
    dev_t dev;
    ino_t ino;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
    QByteArray xattr;
    // The inode may change where no second name could tell: a rename that keeps the rest.
    bool operator==(const Identity& o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && links == o.links &&
               xattr == o.xattr && (links == 1 || (dev == o.dev && ino == o.ino));
    }
};

Identity identityOf(const QString& path) {
    struct stat st {};
    ::stat(native(path).constData(), &st);
    return {st.st_dev, st.st_ino, st.st_uid, st.st_gid, st.st_mode, st.st_nlink, attribute(path)};
}

QString describe(const Identity& i) {
    return QStringLiteral("ino %1 uid %2 gid %3 mode %4 links %5 xattr %6")
        .arg(i.ino)
        .arg(i.uid)
        .arg(i.gid)
        .arg(i.mode, 0, 8)
        .arg(i.links)
        .arg(QString::fromLatin1(i.xattr));
}

// The bytes a save of `surface` writes.
QByteArray bytesOf(const PictureSurface& surface) {
    QByteArray bytes;
    surface.writeSnapshot([&](const void* data, std::size_t n) {
        bytes.append(static_cast<const char*>(data), qsizetype(n));
    });
    return bytes;
}

bool own(const QString& path, uid_t uid) {
    return ::lchown(native(path).constData(), uid, uid) == 0;
}

// Lays out one case for a save made by `saver`: returns the path the user saves to.
// `base` holds the user's file, `staging` stands in for the snapshot folder.
QString prepare(const QString& name, const QString& base, const QString& staging, uid_t saver,
                bool& immutable) {
    const uid_t other = saver == 0 ? kNobody : 0;
    const QString file = base + QStringLiteral("/picture.bmp");
    if (!QDir().mkpath(base) || !QDir().mkpath(staging) || !own(base, saver) ||
        !own(staging, saver) || ::chmod(native(staging).constData(), 0700) != 0)
        return {};
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(kOld) != kOld.size())
        return {};
    f.close();
    if (!own(file, saver) || ::chmod(native(file).constData(), 0640) != 0 ||
        ::lsetxattr(native(file).constData(), kAttribute, "kept", 4, 0) != 0)
        return {};
    if (name == QLatin1String("read-only folder, writable file")) {
        // Root writes any folder whatever its bits; an immutable folder refuses new names to
        // root as well, while its files still take writes.
        if (!own(base, other) || ::chmod(native(base).constData(), 0555) != 0)
            return {};
        if (saver == 0) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), base}) != 0)
                return {};
            immutable = true;
        }
    } else if (name == QLatin1String("hard link")) {
        if (::link(native(file).constData(), native(base + QStringLiteral("/other.bmp"))) != 0)
            return {};
    } else if (name == QLatin1String("another user's file")) {
        if (!own(file, other) || ::chmod(native(file).constData(), 0666) != 0)
            return {};
    } else if (name == QLatin1String("symlink")) {
        const QString link = base + QStringLiteral("/link.bmp");
        if (::symlink("picture.bmp", native(link).constData()) != 0 || !own(link, saver))
            return {};
        return link;
    } else if (name == QLatin1String("read-only file")) {
        if (::chmod(native(file).constData(), 0444) != 0)
            return {};
    }
    return file;
}

} // namespace

class TestSaveIdentity : public QObject {
    Q_OBJECT

private slots:
    void keepsTheFile_data();
    void keepsTheFile();
    void aFullDiskLeavesTheFileWhole();
    void aCopyFailingPartWayKeepsTheNewPicture();
    void leftoversBesideTheFileGoAtItsNextSave();
    void longNamesAreSavedInPlace_data();
    void longNamesAreSavedInPlace();

private:
    void saveAndCheck(const QString& name, const QString& path, const QString& staging);
    void runAsUnprivileged(const QString& function, const QString& row, const QString& fixture);
};

void TestSaveIdentity::keepsTheFile_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"read-only folder, writable file", "hard link", "another user's file",
                             "symlink", "read-only file"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSaveIdentity::keepsTheFile() {
    QFETCH(QString, name);
    const QByteArray given = qgetenv("KX_SAVE_FIXTURE");
    if (!given.isEmpty()) { // the unprivileged child: the parent laid the case out
        const QString fixture = QString::fromLocal8Bit(given);
        const QString path = QString::fromLocal8Bit(qgetenv("KX_SAVE_PATH"));
        saveAndCheck(name, path, fixture + QStringLiteral("/staging"));
        return;
    }
    QTemporaryDir dir;
    QVERIFY(::chmod(native(dir.path()).constData(), 0755) == 0);
    const uid_t me = ::geteuid();
    bool immutable = false;
    const QString base = dir.filePath(QStringLiteral("root/folder"));
    const QString path =
        prepare(name, base, dir.filePath(QStringLiteral("root/staging")), me, immutable);
    struct Unfreeze {
        QString folder;
        bool on;
        ~Unfreeze() {
            if (on)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        }
    } unfreeze{base, immutable};
    if (path.isEmpty())
        QSKIP("this file system cannot lay the case out (ownership, xattrs or chattr)");
    saveAndCheck(name, path, dir.filePath(QStringLiteral("root/staging")));
    if (QTest::currentTestFailed() || me != 0)
        return;

    // The same case as an unprivileged user.
    const QString fixture = dir.filePath(QStringLiteral("user"));
    QVERIFY(QDir().mkpath(fixture) && own(fixture, kNobody));
    bool unused = false;
    const QString userPath = prepare(name, fixture + QStringLiteral("/folder"),
                                     fixture + QStringLiteral("/staging"), kNobody, unused);
    QVERIFY(!userPath.isEmpty());
    qputenv("KX_SAVE_PATH", native(userPath));
    runAsUnprivileged(QStringLiteral("keepsTheFile"), name, fixture);
    qunsetenv("KX_SAVE_PATH");
}

void TestSaveIdentity::saveAndCheck(const QString& name, const QString& path,
                                    const QString& staging) {
    const QString file = QFileInfo(path).absolutePath() + QStringLiteral("/picture.bmp");
    const Identity before = identityOf(file);
    const QStringList filesBefore = entries(QFileInfo(file).absolutePath());
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(7, 5));
    const QByteArray picture = bytesOf(surface);

    if (name == QLatin1String("read-only file")) {
        try {
            surface.savePicture(path, userFileWrite(staging));
            QFAIL("a read-only file was written");
        } catch (const Failure& f) {
            QVERIFY2(f.message().contains(QStringLiteral("アクセスが許可されていません")),
                     qPrintable(f.message()));
        }
        QCOMPARE(contents(file), kOld);
    } else {
        try {
            surface.savePicture(path, userFileWrite(staging));
        } catch (const Failure& f) {
            QFAIL(qPrintable(f.message()));
        }
        QCOMPARE(contents(file), picture);
    }
    const Identity after = identityOf(file);
    QVERIFY2(after == before, qPrintable(describe(before) + " -> " + describe(after)));
    QCOMPARE(entries(QFileInfo(file).absolutePath()), filesBefore);
    QCOMPARE(entries(staging), QStringList());
    if (name == QLatin1String("hard link"))
        QCOMPARE(contents(QFileInfo(file).absolutePath() + QStringLiteral("/other.bmp")), picture);
    if (name == QLatin1String("symlink"))
        QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(file).absoluteFilePath());
}

void TestSaveIdentity::runAsUnprivileged(const QString& function, const QString& row,
                                         const QString& fixture) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KX_SAVE_FIXTURE"), fixture);
    const kxtest::UnprivilegedRun run =
        kxtest::runUnprivileged(function + QLatin1Char(':') + row, env);
    if (!run.skipped.isEmpty())
        QSKIP(qPrintable(run.skipped));
    QVERIFY2(run.exitCode == 0, run.output.constData());
    QVERIFY2(run.output.contains(QByteArray("PASS   : TestSaveIdentity::") + function.toLatin1()),
             run.output.constData());
}

// A hard-linked file on a full disk: the space is asked for before a byte of it changes.
void TestSaveIdentity::aFullDiskLeavesTheFileWhole() {
    kxtest::Tmpfs disk(64);
    if (!disk.available())
        QSKIP(qPrintable(disk.reason()));
    QTemporaryDir staging;
    const QString file = disk.path() + QStringLiteral("/picture.bmp");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kOld);
    f.close();
    QVERIFY(::link(native(file).constData(), native(disk.path() + "/other.bmp").constData()) == 0);
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(200, 200)); // 120 054 bytes, more than the disk holds
    try {
        surface.savePicture(file, userFileWrite(staging.path()));
        QFAIL("saved onto a full disk");
    } catch (const Failure& failure) {
        QVERIFY2(failure.message().contains(QStringLiteral("ディスクの空き領域が足りません")),
                 qPrintable(failure.message()));
    }
    QCOMPARE(contents(file), kOld);
    QCOMPARE(entries(disk.path()), (QStringList{"other.bmp", "picture.bmp"}));
    QCOMPARE(entries(staging.path()), QStringList());
}

// On a file system that cannot reserve space up front the copy may run out part way: the new
// picture then waits, whole, in the staging folder, and the message says where.
void TestSaveIdentity::aCopyFailingPartWayKeepsTheNewPicture() {
    if (::geteuid() != 0)
        QSKIP("mounting a disk image needs root");
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    const QString mountPoint = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute(QStringLiteral("mke2fs"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ext2"),
                           QStringLiteral("-F"), image, QStringLiteral("256")}) != 0)
        QSKIP("mke2fs is not available");
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}) != 0)
        QSKIP("loop devices cannot be mounted here");
    struct Unmount {
        QString at;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {at}); }
    } unmount{mountPoint};

    const QString file = mountPoint + QStringLiteral("/picture.bmp");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kOld);
    f.close();
    QVERIFY(::link(native(file).constData(), native(mountPoint + "/other.bmp").constData()) == 0);
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(400, 400)); // 480 054 bytes on a 256 KB disk
    const QByteArray picture = bytesOf(surface);
    QString message;
    try {
        surface.savePicture(file, userFileWrite(dir.path()));
        QFAIL("saved more than the disk holds");
    } catch (const Failure& failure) {
        message = failure.message();
    }
    QVERIFY2(message.contains(QStringLiteral("ディスクの空き領域が足りません")),
             qPrintable(message));
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("unsaved-*")});
    QCOMPARE(kept.size(), 1);
    QVERIFY2(message.contains(dir.filePath(kept.first())), qPrintable(message));
    QCOMPARE(contents(dir.filePath(kept.first())), picture);
    QVERIFY(!isTemporaryFileName(kept.first()));
}

// A save that died (kill -9) left its temporary file beside the user's; the next save there
// removes it, but not one that a live save is still writing.
void TestSaveIdentity::leftoversBesideTheFileGoAtItsNextSave() {
    QTemporaryDir dir;
    QTemporaryDir staging;
    const QString dead = dir.filePath(QStringLiteral(".kx-tmp-5eed5eed5eed"));
    QFile f(dead);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("half a picture");
    f.close();
    const TemporaryFile live = TemporaryFile::create(dir.path(), 0600, dir.path());
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(3, 3));
    surface.savePicture(dir.filePath(QStringLiteral("picture.bmp")), userFileWrite(staging.path()));
    QCOMPARE(entries(dir.path()),
             (QStringList{QFileInfo(live.path()).fileName(), QStringLiteral("picture.bmp")}));
}

namespace {
QStringList seenKeptCopies;
QString seenStaging;
} // namespace

void TestSaveIdentity::longNamesAreSavedInPlace_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("250 bytes of ASCII") << QString(246, QLatin1Char('a')) + ".bmp";
    QTest::newRow("255 bytes of ASCII") << QString(251, QLatin1Char('b')) + ".bmp";
    // 3 bytes a character: a cut at a byte count would fall inside one.
    QTest::newRow("250 bytes of Japanese") << QString(82, QChar(0x5199)) + "xx.bmp";
    QTest::newRow("a long extension") << QString(200, QLatin1Char('c')) + "." + QString(50, 'e');
}

// A hard-linked file is rewritten in place through a copy named after it in the staging folder;
// whatever the length of the user's name, that copy's name fits NAME_MAX, begins as the user's
// name does, keeps its extension and is cut between characters.
void TestSaveIdentity::longNamesAreSavedInPlace() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString staging = dir.filePath(QStringLiteral("staging"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(staging));
    const QString file = folder + QLatin1Char('/') + name;
    QVERIFY(QFile::encodeName(name).size() >= 250);
    {
        QFile f(file);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        QCOMPARE(f.write(kOld), kOld.size());
    }
    QCOMPARE(::link(native(file).constData(), native(folder + "/other.bmp").constData()), 0);
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(7, 5));
    seenKeptCopies.clear();
    seenStaging = staging;
    afterFileChange = [] {
        for (const QString& entry : entries(seenStaging))
            if (entry.startsWith(QLatin1String(kKeptCopyPrefix)) && !seenKeptCopies.contains(entry))
                seenKeptCopies << entry;
    };
    try {
        surface.savePicture(file, userFileWrite(staging));
    } catch (const Failure& f) {
        afterFileChange = nullptr;
        QFAIL(qPrintable(f.message()));
    }
    afterFileChange = nullptr;
    QCOMPARE(contents(file), bytesOf(surface));
    QCOMPARE(contents(folder + "/other.bmp"), bytesOf(surface));
    QCOMPARE(entries(staging), QStringList());
    QCOMPARE(seenKeptCopies.size(), 1);
    const QByteArray kept = native(seenKeptCopies.first());
    QVERIFY2(kept.size() <= 255, kept.constData());
    QCOMPARE(QString::fromUtf8(kept).toUtf8(), kept); // valid UTF-8: cut between characters
    const QString keptName = seenKeptCopies.first();
    QVERIFY2(keptName.contains(QStringLiteral("-") + name.left(20)), qPrintable(keptName));
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')));
    if (extension.size() <= 16)
        QVERIFY2(keptName.endsWith(extension), qPrintable(keptName));
}

QTEST_GUILESS_MAIN(TestSaveIdentity)
#include "tst_saveidentity.moc"
