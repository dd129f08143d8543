/*
 * Reads regular files by exact byte counts and replaces files through a temporary one, so that a
 * failure before the final rename leaves the old target as it was. A PosixFile owns its descriptor
 * from openForReading() until it is destroyed or moved from. writeFileAtomically() works in a
 * fixed order: settle the target and the mode, create the temporary, let the caller's callback
 * feed a sink, flush, sync if asked, close, then give the file its real name. System errors are
 * thrown as a Failure that names the path.
 */
#include "document/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "document/Failure.h"

namespace kx {
namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

Failure ioFailure(const QString& path, const QString& what, int err) {
    return Failure(QStringLiteral("%1: %2 (%3)").arg(path, what, systemError(err)));
}

// Pieces up to this size (headers) are copied when gathered; rows are written from where they lie.
constexpr std::size_t kCopiedPieceBytes = 64;

} // namespace

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

PosixFile PosixFile::openForReading(const QString& path) {
    const QByteArray native = nativePath(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links
    // earlier in the path are still followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw ioFailure(path, QStringLiteral("ファイルを開けません"), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        throw ioFailure(path, QStringLiteral("通常のファイルではありません"), err);
    }
    return PosixFile(fd, path, st.st_size);
}

PosixFile::PosixFile(PosixFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_),
      position_(other.position_) {
    // The destructor closes a descriptor that is not negative, so the moved-from object must give
    // its number up, or the file would be closed under its new owner.
    other.fd_ = -1;
}

PosixFile::~PosixFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The position moves on only after the whole read succeeded; when readExactlyAt() throws, it still
// marks the start of the failed read.
void PosixFile::readExactly(void* buffer, std::size_t bytes) {
    readExactlyAt(buffer, bytes, position_);
    position_ += std::int64_t(bytes);
}

// pread() takes the offset as an argument, so position_ is neither used nor changed here. A short
// read goes round again for the rest; a read of 0 bytes means the file ended too early.
void PosixFile::readExactlyAt(void* buffer, std::size_t bytes, std::int64_t offset) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd_, p, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ioFailure(path_, QStringLiteral("読み込めません"), errno);
        if (n == 0)
            throw Failure(QStringLiteral("%1: ファイルが短すぎます").arg(path_));
        p += n;
        offset += n;
        bytes -= std::size_t(n);
    }
}

void writeFileAtomically(const QString& path, const std::function<void(const ByteSink&)>& write,
                         const AtomicWriteOptions& options) {
    QString target = path;
    QFileInfo info(path);
    // rename() would replace the link itself, so the file it points to becomes the target.
    if (options.followSymlink && info.isSymLink()) {
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
        info = QFileInfo(target);
    }
    const QByteArray nativeTarget = nativePath(target);

    mode_t mode = 0600;
    struct stat existing {};
    const bool exists = ::lstat(nativeTarget.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw ioFailure(path, QStringLiteral("書き込めません"), EISDIR);
    if (options.respectReadOnlyTarget) {
        if (exists && S_ISREG(existing.st_mode)) {
            // access() tells a read-only file system apart from a file without permission.
            if (::access(nativeTarget.constData(), W_OK) != 0)
                throw ioFailure(path, QStringLiteral("書き込めません"), errno);
            // access() lets root write even where no write bit is set, so the bits are tested as
            // well.
            if ((existing.st_mode & 0222) == 0)
                throw ioFailure(path, QStringLiteral("書き込めません"), EACCES);
            mode = existing.st_mode & 07777;
        } else {
            // The mask can be read only by setting it, hence the second call that puts it back. A
            // mask of 022 gives mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }

    // The temporary lies in the target's own folder because rename() cannot move a file to another
    // file system.
    const QString dir = QFileInfo(target).absolutePath();
    const QString base = QFileInfo(target).fileName();
    int fd = -1;
    QByteArray nativeTemp;
    // O_EXCL refuses a name that is taken, and only that error leads to another random number;
    // after 16 taken names the write gives up.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const QString temp =
            QStringLiteral("%1/.%2.%3.part")
                .arg(dir, base)
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        nativeTemp = nativePath(temp);
        fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
        if (fd < 0 && errno != EEXIST)
            throw ioFailure(path, QStringLiteral("書き込めません"), errno);
    }
    if (fd < 0)
        throw ioFailure(path, QStringLiteral("書き込めません"), EEXIST);

    // Until the rename succeeds, every way out removes the temporary file.
    struct TempGuard {
        int fd;
        const QByteArray& name;
        bool done = false;
        ~TempGuard() {
            if (done)
                return;
            if (fd >= 0)
                ::close(fd);
            ::unlink(name.constData());
        }
    } guard{fd, nativeTemp};
    auto fail = [&](int err) {
        return ioFailure(path, QStringLiteral("書き込めません"), err);
    };

    // Pieces are gathered and written with writev(), so a picture written row by row costs a
    // handful of system calls instead of one per row.
    std::vector<iovec> pending;
    pending.reserve(IOV_MAX);
    // Headers are copied, so they may come from the writer's stack; rows are not.
    std::vector<std::unique_ptr<std::uint8_t[]>> copies;
    // Writes out what is pending, resuming after short writes. With pieces of 54 and 300 bytes and
    // 100 written, the first is skipped and the second goes on 46 bytes in, with 254 left.
    auto flush = [&] {
        std::size_t first = 0;
        while (first < pending.size()) {
            const int count = int(std::min<std::size_t>(pending.size() - first, IOV_MAX));
            const ssize_t n = ::writev(fd, pending.data() + first, count);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes 0 bytes makes no progress and would loop forever, so it counts as
            // a full disk.
            if (n <= 0)
                throw fail(n < 0 ? errno : ENOSPC);
            // Skip what was written; a short write leaves part of one piece.
            std::size_t done = std::size_t(n);
            while (done > 0 && done >= pending[first].iov_len)
                done -= pending[first++].iov_len;
            if (done > 0) {
                pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + done;
                pending[first].iov_len -= done;
            }
        }
        pending.clear();
        copies.clear();
    };
    // The sink keeps the bare pointer of a piece above 64 bytes, so the writer must leave those
    // bytes alive and unchanged until the callback has returned and the last flush is done.
    write([&](const void* data, std::size_t bytes) {
        if (bytes == 0)
            return;
        if (bytes <= kCopiedPieceBytes) {
            copies.emplace_back(new std::uint8_t[bytes]);
            std::memcpy(copies.back().get(), data, bytes);
            data = copies.back().get();
        }
        pending.push_back(iovec{const_cast<void*>(data), bytes});
        if (pending.size() == IOV_MAX)
            flush();
    });
    flush();
    if (options.respectReadOnlyTarget)
        ::fchmod(fd, mode); // the umask may have narrowed what open() gave
    // Synced before the rename, so that the real name does not come to stand for contents that
    // have not reached the disk.
    if (options.sync && ::fsync(fd) != 0)
        throw fail(errno);
    // Cleared before close(), since the descriptor must not be closed a second time by the guard
    // even when close() reports an error; the guard then just unlinks.
    guard.fd = -1;
    if (::close(fd) != 0)
        throw fail(errno);
    if (options.replaceExisting) {
        if (::rename(nativeTemp.constData(), nativeTarget.constData()) != 0)
            throw fail(errno);
    } else if (::renameat2(AT_FDCWD, nativeTemp.constData(), AT_FDCWD, nativeTarget.constData(),
                           RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL)
            throw fail(errno);
        // A file system without renameat2 flags: link() refuses an existing name as well.
        if (::link(nativeTemp.constData(), nativeTarget.constData()) != 0)
            throw fail(errno);
        ::unlink(nativeTemp.constData());
    }
    guard.done = true;
}

} // namespace kx
