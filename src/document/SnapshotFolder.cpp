#include "document/SnapshotFolder.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "document/Failure.h"
#include "document/PosixFile.h"
#include "document/TemporaryFile.h"

namespace kx {
namespace {

const QString kLockName = QStringLiteral(".kestrix.lock");
const QString kInstancesName = QStringLiteral("instances");

bool makeOwnerOnlyFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

std::unique_ptr<QLockFile> tryLock(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + kLockName);
    // Only a lock whose process has died counts as stale, however old it is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

bool isWritableFolder(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && info.isWritable();
}

} // namespace

bool isSnapshotFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("\\Akx[0-9]+\\.tmp\\z"));
    return pattern.match(name).hasMatch();
}

SnapshotFolder::SnapshotFolder(QString path, std::unique_ptr<QLockFile> lock, bool isPrivate)
    : path_(std::move(path)), lock_(std::move(lock)), private_(isPrivate) {}

SnapshotFolder::~SnapshotFolder() {
    if (!private_)
        return;
    lock_.reset();
    QDir(path_).removeRecursively();
}

std::unique_ptr<SnapshotFolder> SnapshotFolder::acquire(const QString& programFolder,
                                                        const QString& userFolder) {
    QString shared = programFolder;
    if (!isWritableFolder(shared)) {
        if (!makeOwnerOnlyFolder(userFolder))
            throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(userFolder));
        shared = userFolder;
    }
    if (auto lock = tryLock(shared)) {
        // Held by this instance now: half-written files there belong to runs that died.
        removeStaleTemporaryFiles(shared);
        return std::unique_ptr<SnapshotFolder>(new SnapshotFolder(shared, std::move(lock), false));
    }

    // Another instance works in the shared folder: take a private one beside the per-user data.
    const QString instances = userFolder + QLatin1Char('/') + kInstancesName;
    if (!makeOwnerOnlyFolder(userFolder) || !makeOwnerOnlyFolder(instances))
        throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(instances));
    removeAbandonedPrivateFolders(instances);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path =
            QStringLiteral("%1/%2-%3")
                .arg(instances)
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        if (QFileInfo::exists(path) || !QDir().mkdir(path))
            continue;
        if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
            const int err = errno;
            QDir(path).removeRecursively();
            throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません (%2)")
                              .arg(path, systemError(err)));
        }
        if (auto lock = tryLock(path)) {
            std::unique_ptr<SnapshotFolder> folder(new SnapshotFolder(path, std::move(lock), true));
            folder->lasting_ = userFolder;
            return folder;
        }
    }
    throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(instances));
}

void SnapshotFolder::removeAbandonedPrivateFolders(const QString& instancesRoot) {
    const QDir root(instancesRoot);
    const auto entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString folder = entry.absoluteFilePath();
        // A folder that another instance has just made may not hold its lock yet.
        if (!QFileInfo::exists(folder + QLatin1Char('/') + kLockName) &&
            entry.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        if (auto lock = tryLock(folder)) {
            lock.reset();
            QDir(folder).removeRecursively();
        }
    }
}

QString SnapshotFolder::snapshotPath(std::int16_t n) const {
    return path_ + QStringLiteral("/kx") + QString::number(n) + QStringLiteral(".tmp");
}

void SnapshotFolder::deleteSnapshots() const {
    const QDir dir(path_);
    const auto names =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isSnapshotFileName(name))
            continue;
        const QByteArray file = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        if (::lstat(file.constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            continue;
        // unlink() removes a link itself, never what it points to.
        if (::unlink(file.constData()) != 0 && errno != ENOENT)
            throw Failure(QStringLiteral("%1: 作業用ファイルを削除できません (%2)")
                              .arg(dir.filePath(name), systemError(errno)));
    }
}

} // namespace kx
