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

#include "files/Failure.h"
#include "files/PosixFile.h"
#include "files/TemporaryFile.h"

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
    lock_.reset();
    if (private_ && !keep_)
        QDir(path_).removeRecursively();
}

QString stagedPathIn(const QString& folder);

std::unique_ptr<SnapshotFolder> SnapshotFolder::acquire(const QString& programFolder,
                                                        const QString& userFolder) {
    QString shared = programFolder;
    if (!isWritableFolder(shared)) {
        if (!makeOwnerOnlyFolder(userFolder))
            throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(userFolder));
        shared = userFolder;
    }
    const QString instances = userFolder + QLatin1Char('/') + kInstancesName;
    if (auto lock = tryLock(shared)) {
        // Held by this instance now: half-written files there belong to runs that died, and so
        // does a staged snapshot that never became snapshot 0.
        removeStaleTemporaryFiles(shared);
        QFile::remove(stagedPathIn(shared));
        std::unique_ptr<SnapshotFolder> folder(new SnapshotFolder(shared, std::move(lock), false));
        folder->claimAbandonedPrivateFolders(instances);
        return folder;
    }

    // Another instance works in the shared folder: take a private one beside the per-user data.
    if (!makeOwnerOnlyFolder(userFolder) || !makeOwnerOnlyFolder(instances))
        throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(instances));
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
            folder->claimAbandonedPrivateFolders(instances);
            return folder;
        }
    }
    throw Failure(QStringLiteral("%1: 作業用フォルダーを作成できません").arg(instances));
}

void SnapshotFolder::claimAbandonedPrivateFolders(const QString& instancesRoot) {
    const QDir root(instancesRoot);
    const auto entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString folder = entry.absoluteFilePath();
        if (folder == path_)
            continue;
        // A folder that another instance has just made may not hold its lock yet; one kept for
        // recovery has a record and has released its lock.
        if (!QFileInfo::exists(folder + QLatin1Char('/') + kLockName) &&
            !QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName)) &&
            entry.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        auto lock = tryLock(folder);
        if (!lock)
            continue; // its instance is running
        removeStaleTemporaryFiles(folder);
        if (findRecoverableWork(folder)) {
            abandonedPaths_.push_back(folder);
            abandonedLocks_.push_back(std::move(lock));
            continue;
        }
        lock.reset();
        QDir(folder).removeRecursively();
    }
}

void SnapshotFolder::dropAbandoned(const QString& path) {
    for (std::size_t i = 0; i < abandonedPaths_.size(); ++i) {
        if (abandonedPaths_[i] != path)
            continue;
        abandonedLocks_[i].reset();
        QDir(path).removeRecursively();
        abandonedPaths_.erase(abandonedPaths_.begin() + std::ptrdiff_t(i));
        abandonedLocks_.erase(abandonedLocks_.begin() + std::ptrdiff_t(i));
        return;
    }
}

void SnapshotFolder::releaseAbandoned() {
    abandonedLocks_.clear();
    abandonedPaths_.clear();
}

QString snapshotPathIn(const QString& folder, std::int16_t n) {
    return folder + QStringLiteral("/kx") + QString::number(n) + QStringLiteral(".tmp");
}

QString stagedPathIn(const QString& folder) {
    return folder + QStringLiteral("/kxnew.part");
}

QString SnapshotFolder::stagedPath() const {
    return stagedPathIn(path_);
}

QString SnapshotFolder::recordPath() const {
    return path_ + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
}

void SnapshotFolder::writeRecord(const RecoveryRecord& record) const {
    if (written_ == record)
        return;
    writeRecoveryRecord(recordPath(), record);
    written_ = record;
}

QString SnapshotFolder::snapshotPath(std::int16_t n) const {
    return snapshotPathIn(path_, n);
}

void SnapshotFolder::removeRecord() const {
    written_.reset();
    const QByteArray record = QFile::encodeName(recordPath());
    if (::unlink(record.constData()) != 0 && errno != ENOENT)
        throw Failure(QStringLiteral("%1: 作業用ファイルを削除できません (%2)")
                          .arg(recordPath(), systemError(errno)));
}

void SnapshotFolder::deleteSnapshots(int keep) const {
    // The record first: a record without all its snapshots is never offered, while snapshots
    // without a record are simply not work to recover.
    removeRecord();
    const QDir dir(path_);
    const auto names =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString kept = keep >= 0 ? QStringLiteral("kx%1.tmp").arg(keep) : QString();
    for (const QString& name : names) {
        if (!isSnapshotFileName(name) || name == kept)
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
