#include "document/SnapshotFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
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

// Succeeds for a folder that already exists too, and then narrows its permissions to the owner all
// the same.
bool makeOwnerOnlyFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// Does not wait: null means the lock could not be had at once, whether another process holds it or
// the lock file could not be made. The caller owns the lock, and destroying it releases it.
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

// A folder another user may write to (its group or others may, or it is another user's) can
// have work planted in it or ours removed: snapshots never live there, sticky bit or not.
bool othersMayWrite(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::geteuid() ||
           (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Failure removeFailure(const QString& path, int err) {
    return Failure::ofSystem(FailureCode::WorkingFileNotRemoved, path, err);
}

void removeRecordIn(const QString& folder) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
    // Someone else's file of that name is never read as a record, and not ours to remove.
    if (!isOwnRegularFile(path))
        return;
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno != ENOENT)
            throw removeFailure(path, errno);
        return;
    }
    fileChanged();
}

// The record first: a record without all its snapshots is never offered, while snapshots
// without a record are simply not work to recover. Only the user's own files are touched.
void deleteSnapshotsIn(const QString& folder, int keep) {
    removeRecordIn(folder);
    const QDir dir(folder);
    const auto names =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString kept = keep >= 0 ? QStringLiteral("kx%1.tmp").arg(keep) : QString();
    for (const QString& name : names) {
        if (!isSnapshotFileName(name) || name == kept || !isOwnRegularFile(dir.filePath(name)))
            continue;
        const QByteArray file = QFile::encodeName(dir.filePath(name));
        if (::unlink(file.constData()) != 0) {
            if (errno != ENOENT)
                throw removeFailure(dir.filePath(name), errno);
            continue;
        }
        fileChanged();
    }
}

// A gone instance's folder removed, its record first, so that a kill part way never leaves a
// record naming snapshots that are gone.
// Its other files (lock, staged snapshot, leftovers) go too when they are the user's own; the
// folder stays when something else is left in it.
void removeWorkFolder(const QString& folder) {
    try {
        deleteSnapshotsIn(folder, -1);
    } catch (const Failure&) {
        return; // a file that cannot be removed: the folder stays for a later start
    }
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (isOwnRegularFile(dir.filePath(name)) &&
            ::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0)
            fileChanged();
    QDir().rmdir(folder);
}

} // namespace

// \A and \z tie the pattern to the whole name, so "kx12.tmp" passes while "kx.tmp", "kxnew.part"
// and a name with a trailing newline do not.
bool isSnapshotFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("\\Akx[0-9]+\\.tmp\\z"));
    return pattern.match(name).hasMatch();
}

SnapshotFolder::SnapshotFolder(QString path, std::unique_ptr<QLockFile> lock, bool isPrivate)
    : path_(std::move(path)), lock_(std::move(lock)), private_(isPrivate) {}

// The lock file lies inside the folder, so it is let go before the folder is removed. A shared
// folder is left in place, as is a private one after keepForRecovery().
SnapshotFolder::~SnapshotFolder() {
    lock_.reset();
    if (private_ && !keep_)
        QDir(path_).removeRecursively();
}

QString stagedPathIn(const QString& folder);

std::unique_ptr<SnapshotFolder> SnapshotFolder::acquire(const QString& programFolder,
                                                        const QString& userFolder) {
    QString shared = programFolder;
    if (!isWritableFolder(shared) || othersMayWrite(shared)) {
        if (!makeOwnerOnlyFolder(userFolder))
            throw Failure(FailureCode::WorkingFolderNotMade, userFolder);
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
        throw Failure(FailureCode::WorkingFolderNotMade, instances);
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
            throw Failure::ofSystem(FailureCode::WorkingFolderNotMade, path, err);
        }
        if (auto lock = tryLock(path)) {
            std::unique_ptr<SnapshotFolder> folder(new SnapshotFolder(path, std::move(lock), true));
            folder->lasting_ = userFolder;
            folder->claimAbandonedPrivateFolders(instances);
            return folder;
        }
    }
    throw Failure(FailureCode::WorkingFolderNotMade, instances);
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
        // Only the record is read here; damaged work is kept until the user has been told.
        const FoundWork::Kind kind = findRecoverableWork(folder, false).kind;
        if (kind == FoundWork::Kind::Offered || kind == FoundWork::Kind::Lost) {
            abandonedPaths_.push_back(folder);
            abandonedLocks_.push_back(std::move(lock));
            continue;
        }
        lock.reset();
        removeWorkFolder(folder);
    }
}

void SnapshotFolder::dropAbandoned(const QString& path) {
    for (std::size_t i = 0; i < abandonedPaths_.size(); ++i) {
        if (abandonedPaths_[i] != path)
            continue;
        abandonedLocks_[i].reset();
        removeWorkFolder(path);
        abandonedPaths_.erase(abandonedPaths_.begin() + std::ptrdiff_t(i));
        abandonedLocks_.erase(abandonedLocks_.begin() + std::ptrdiff_t(i));
        return;
    }
}

// Destroying the locks releases them; the folders and their records stay on disk.
void SnapshotFolder::releaseAbandoned() {
    abandonedLocks_.clear();
    abandonedPaths_.clear();
}

// n = 3 gives "kx3.tmp" in the folder. A negative n would give a name that isSnapshotFileName()
// refuses and deleteSnapshots() would therefore leave behind.
QString snapshotPathIn(const QString& folder, std::int16_t n) {
    return folder + QStringLiteral("/kx") + QString::number(n) + QStringLiteral(".tmp");
}

// Not of the snapshot form, so deleteSnapshots() passes over it; acquire() removes a leftover one.
QString stagedPathIn(const QString& folder) {
    return folder + QStringLiteral("/kxnew.part");
}

QString SnapshotFolder::stagedPath() const {
    return stagedPathIn(path_);
}

QString SnapshotFolder::recordPath() const {
    return path_ + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
}

// written_ is set only after the write returns, so if the write throws, the next call with the
// same record tries again instead of taking it as done.
void SnapshotFolder::writeRecord(const RecoveryRecord& record) const {
    if (written_ == record)
        return;
    writeRecoveryRecord(recordPath(), record);
    written_ = record;
}

void SnapshotFolder::noteRecordWritten(const RecoveryRecord& record) const {
    written_ = record;
}

QString SnapshotFolder::snapshotPath(std::int16_t n) const {
    return snapshotPathIn(path_, n);
}

void SnapshotFolder::removeRecord() const {
    written_.reset();
    removeRecordIn(path_);
}

void SnapshotFolder::deleteSnapshots(int keep) const {
    written_.reset();
    deleteSnapshotsIn(path_, keep);
}

namespace {

const QString kReportedName = QStringLiteral(".kestrix.reported");

QStringList reportedIn(const QString& folder) {
    QFile file(folder + QLatin1Char('/') + kReportedName);
    if (!isOwnRegularFile(file.fileName()) || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether a live process holds the copy: an in-place Save under way keeps its lock on it.
bool isHeld(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

std::vector<QString> SnapshotFolder::unreportedKeptCopies() const {
    std::vector<QString> copies;
    QStringList folders{path_};
    if (lastingPath() != path_)
        folders << lastingPath();
    for (const QString& folder : folders) {
        const QStringList reported = reportedIn(folder);
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString path = dir.filePath(name);
            if (name.startsWith(QLatin1String(kKeptCopyPrefix)) && !reported.contains(name) &&
                isOwnRegularFile(path) && !isHeld(path))
                copies.push_back(path);
        }
    }
    return copies;
}

void SnapshotFolder::noteReported(const QString& copy) const {
    const QFileInfo info(copy);
    const QString folder = info.absolutePath();
    QStringList names;
    // Names of copies that have gone since are dropped, so the note stays small.
    for (const QString& name : reportedIn(folder))
        if (QFileInfo::exists(QDir(folder).filePath(name)))
            names << name;
    names << info.fileName();
    const QByteArray bytes = names.join(QLatin1Char('\n')).toUtf8() + '\n';
    writeFileAtomically(folder + QLatin1Char('/') + kReportedName,
                        [&](const ByteSink& sink) { sink(bytes.constData(), bytes.size()); });
}

} // namespace kx
