/*
 * Creates temporaries that a cleaner can tell from leftovers by a lock held while they are in use.
 * tryCreate makes a file under a random name, locks it and duplicates its descriptor; the
 * destructor unlinks the file unless it was released, then drops the lock.
 * removeStaleTemporaryFiles walks a folder and deletes files of that name pattern whose lock it
 * can take. Both sides compare the open file with its name after locking, so they may run at the
 * same time.
 */
#include "files/TemporaryFile.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include "files/Failure.h"
#include "files/NativeName.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

constexpr std::size_t kPrefixBytes = sizeof kTemporaryPrefix - 1;

bool isTemporaryFileName(const char* name) {
    if (std::strncmp(name, kTemporaryPrefix, kPrefixBytes) != 0)
        return false;
    // The length is tested before the digit, so a name one digit too long is refused inside the
    // loop and a shorter one by the count after it. Capitals do not match, as randomName writes
    // lowercase.
    const char* digits = name + kPrefixBytes;
    int n = 0;
    for (; digits[n] != '\0'; ++n)
        if (n >= kTemporaryRandomDigits ||
            !((digits[n] >= '0' && digits[n] <= '9') || (digits[n] >= 'a' && digits[n] <= 'f')))
            return false;
    return n == kTemporaryRandomDigits;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in the folder still is the file open as `fd`: a cleaner may have removed it
// between its creation and our lock.
bool stillNamed(int fd, const QByteArray& native) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::lstat(native.constData(), &named) == 0 &&
           sameFile(open, named);
}

QString randomName() {
    const quint64 bits = QRandomGenerator::global()->generate64();
    return QLatin1String(kTemporaryPrefix) + QStringLiteral("%1").arg(bits & 0xFFFFFFFFFFFFull,
                                                                      kTemporaryRandomDigits, 16,
                                                                      QLatin1Char('0'));
}

} // namespace

bool isTemporaryFileName(const QString& name) {
    return isTemporaryFileName(name.toUtf8().constData());
}

std::optional<TemporaryFile> TemporaryFile::tryCreate(const QString& folder, mode_t mode,
                                                      int& err) {
    // A name already taken, or a file whose lock or name was lost to a cleaner, costs one attempt;
    // other errors of open end the search at once. After 16 attempts the caller gets EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = folder + QLatin1Char('/') + randomName();
        QByteArray native = toNativeName(path);
        const int fd =
            ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            err = errno;
            return std::nullopt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd, native)) {
            ::close(fd);
            continue;
        }
        // A flock belongs to the open file description, which the duplicate shares, so the lock
        // outlasts closeForWriting and ends when the last of the two is closed.
        const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lockFd < 0) {
            err = errno;
            ::unlink(native.constData());
            ::close(fd);
            return std::nullopt;
        }
        return TemporaryFile(fd, lockFd, path, std::move(native));
    }
    err = EEXIST;
    return std::nullopt;
}

TemporaryFile TemporaryFile::create(const QString& folder, mode_t mode, const QString& reportAs) {
    int err = 0;
    std::optional<TemporaryFile> file = tryCreate(folder, mode, err);
    if (!file)
        throw Failure::ofSystem(
            QStringLiteral("%1: 書き込めません (%2)").arg(reportAs, systemError(err)), err);
    return std::move(*file);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), lockFd_(other.lockFd_), path_(std::move(other.path_)),
      native_(std::move(other.native_)), released_(other.released_) {
    // Leaves the moved-from object with nothing to close or unlink, so its destructor cannot
    // remove the file the new owner holds.
    other.fd_ = -1;
    other.lockFd_ = -1;
    other.released_ = true;
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    // Removed while still locked, so no cleaner can mistake it for a leftover meanwhile.
    if (!released_)
        ::unlink(native_.constData());
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

int TemporaryFile::closeForWriting() {
    if (fd_ < 0)
        return 0;
    // The descriptor is forgotten even when close reports an error: Linux has released the number
    // by then, and closing it again could hit another file.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

int removeStaleTemporaryFiles(const QString& folder) {
    DIR* dir = ::opendir(toNativeName(folder).constData());
    if (dir == nullptr)
        return 0;
    const int dfd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!isTemporaryFileName(name))
            continue;
        struct stat named {};
        if (::fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        // Any access mode serves for the lock; a temporary may lack the read bit.
        int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = ::openat(dfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat open {};
        // A temporary in use fails at flock and is skipped without waiting. The name is looked up
        // again under the lock, since its file may have been renamed away or replaced after the
        // first look.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &open) == 0 &&
            ::fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(open, named) &&
            ::unlinkat(dfd, name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace kx
