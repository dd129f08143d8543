// Writing a file without ever leaving it half written: writeFileAtomically.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "files/Failure.h"
#include "files/NativeName.h"
#include "files/PosixFile.h"
#include "files/TemporaryFile.h"

namespace kx {
namespace {

Failure writeFailure(const QString& path, int err) {
    return Failure::ofSystem(QStringLiteral("%1: 書き込めません (%2)").arg(path, systemError(err)),
                             err);
}

// Pieces up to this size (headers) are copied when gathered; rows are written from where they lie.
constexpr std::size_t kCopiedPieceBytes = 64;
// Symbolic links followed before a path counts as a loop, as the kernel does.
constexpr int kMaxLinks = 40;

// Pieces gathered and written with writev(), so a picture written row by row costs a handful of
// system calls instead of one per row.
class GatheredWriter {
public:
    GatheredWriter(int fd, const QString& reportAs) : fd_(fd), reportAs_(reportAs) {
        pending_.reserve(IOV_MAX);
    }

    void add(const void* data, std::size_t bytes) {
        // An empty piece asks for what is gathered to be written now, so that a streaming
        // writer may reuse its buffer.
        if (bytes == 0) {
            flush();
            return;
        }
        // Headers are copied, so they may come from the writer's stack; rows are not.
        if (bytes <= kCopiedPieceBytes) {
            copies_.emplace_back(new std::uint8_t[bytes]);
            std::memcpy(copies_.back().get(), data, bytes);
            data = copies_.back().get();
        }
        pending_.push_back(iovec{const_cast<void*>(data), bytes});
        written_ += bytes;
        gathered_ += bytes;
        if (pending_.size() == IOV_MAX || gathered_ >= kWrittenTogetherBytes)
            flush();
    }

    void flush() {
        std::size_t first = 0;
        while (first < pending_.size()) {
            const int count = int(std::min<std::size_t>(pending_.size() - first, IOV_MAX));
            const ssize_t n = ::writev(fd_, pending_.data() + first, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw writeFailure(reportAs_, n < 0 ? errno : ENOSPC);
            fileChanged();
            // Skip what was written; a short write leaves part of one piece.
            std::size_t done = std::size_t(n);
            while (done > 0 && done >= pending_[first].iov_len)
                done -= pending_[first++].iov_len;
            if (done > 0) {
                pending_[first].iov_base = static_cast<char*>(pending_[first].iov_base) + done;
                pending_[first].iov_len -= done;
            }
        }
        pending_.clear();
        copies_.clear();
        gathered_ = 0;
    }

    std::int64_t written() const { return std::int64_t(written_); }

private:
    int fd_;
    const QString& reportAs_;
    std::vector<iovec> pending_;
    std::vector<std::unique_ptr<std::uint8_t[]>> copies_;
    std::size_t written_ = 0;
    std::size_t gathered_ = 0;
};

std::int64_t writeAll(int fd, const std::function<void(const ByteSink&)>& write,
                      const QString& reportAs) {
    GatheredWriter writer(fd, reportAs);
    write([&](const void* data, std::size_t bytes) { writer.add(data, bytes); });
    writer.flush();
    return writer.written();
}

// The file a user's path names, through every symbolic link on the way.
QString resolveLinks(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < kMaxLinks; ++i) {
        const QByteArray native = toNativeName(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buffer(std::size_t(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
        const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size() - 1);
        if (n < 0)
            throw writeFailure(path, errno);
        const QString link = fromNativeName(QByteArray(buffer.data(), int(n)));
        current = QDir::cleanPath(QDir::isAbsolutePath(link) ? link
                                                             : QFileInfo(current).absolutePath() +
                                                                   QLatin1Char('/') + link);
    }
    throw writeFailure(path, ELOOP);
}

// What is known of the file to be written before anything is written.
struct Target {
    QString path;
    QByteArray native;
    QString folder;
    bool exists = false;
    struct stat st {};
    mode_t mode = 0600; // of the new file before the umask
    bool keepMode = false;
};

Target inspect(const QString& path, const AtomicWriteOptions& options) {
    Target t;
    t.path = options.followSymlink ? resolveLinks(path) : path;
    t.native = toNativeName(t.path);
    t.folder = QFileInfo(t.path).absolutePath();
    t.exists = ::lstat(t.native.constData(), &t.st) == 0;
    if (t.exists && S_ISDIR(t.st.st_mode))
        throw writeFailure(path, EISDIR);
    if (!options.respectReadOnlyTarget)
        return t;
    if (t.exists && S_ISREG(t.st.st_mode)) {
        // access() tells a read-only file system apart from a file without permission.
        if (::access(t.native.constData(), W_OK) != 0)
            throw writeFailure(path, errno);
        if ((t.st.st_mode & 0222) == 0)
            throw writeFailure(path, EACCES);
        t.keepMode = true;
    } else {
        t.mode = 0666; // the usual permissions of a new file: the umask applies
    }
    return t;
}

// Whether a new file renamed over the target would fail or stop being the file the user knows.
bool renameLosesIdentity(const Target& t) {
    if (!t.exists || !S_ISREG(t.st.st_mode))
        return false;
    if (t.st.st_nlink > 1)
        return true;
    const QByteArray folder = toNativeName(t.folder);
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0 && errno != EROFS)
        return true;
    // In a sticky folder only the owners of the file or of the folder may rename over it.
    struct stat dir {};
    const uid_t me = ::geteuid();
    return ::stat(folder.constData(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && me != 0 &&
           t.st.st_uid != me && dir.st_uid != me;
}

enum class Kept { Yes, NotByRename };

// Gives the new file the owner, group and extended attributes of the one it replaces. Throws on
// a failure of the system; NotByRename when this user may not give them to a new file.
Kept keepIdentity(int fd, const Target& t, const QString& reportAs) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0)
        throw writeFailure(reportAs, errno);
    if (mine.st_uid != t.st.st_uid || mine.st_gid != t.st.st_gid) {
        if (::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
            if (errno == EPERM)
                return Kept::NotByRename;
            throw writeFailure(reportAs, errno);
        }
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, t.st.st_mode & 07777) != 0)
        throw writeFailure(reportAs, errno);

    // Attributes that cannot be read or given are kept by writing in place instead.
    ssize_t size = ::llistxattr(t.native.constData(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? Kept::Yes : Kept::NotByRename;
    std::vector<char> names(std::size_t(size) + 1);
    size = ::llistxattr(t.native.constData(), names.data(), names.size());
    if (size < 0)
        return Kept::NotByRename;
    for (const char* name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        const ssize_t valueSize = ::lgetxattr(t.native.constData(), name, nullptr, 0);
        if (valueSize < 0)
            return Kept::NotByRename;
        std::vector<char> value(std::size_t(valueSize) + 1);
        const ssize_t got =
            ::lgetxattr(t.native.constData(), name, value.data(), std::size_t(valueSize));
        if (got < 0 || ::fsetxattr(fd, name, value.data(), std::size_t(got), 0) != 0)
            return Kept::NotByRename;
    }
    return Kept::Yes;
}

// Makes a renamed file's new name survive a power cut, where the folder can be opened for it.
void syncFolder(const QString& folder) {
    const int fd = ::open(toNativeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // a folder the user may write but not list: the file itself is on disk
    ::fsync(fd);
    ::close(fd);
}

// `prefix` + `name` within NAME_MAX bytes whatever the user's name: a name too long keeps its
// beginning and its extension, with "…" for the middle, cut between UTF-8 characters.
QString fittedName(const QString& prefix, const QString& name) {
    const QByteArray head = QFile::encodeName(prefix);
    const QByteArray whole = QFile::encodeName(name);
    if (head.size() + whole.size() <= NAME_MAX)
        return prefix + name;
    const QByteArray ellipsis = QByteArrayLiteral("\xE2\x80\xA6");
    const qsizetype dot = whole.lastIndexOf('.');
    const QByteArray extension =
        dot > 0 && whole.size() - dot <= 16 ? whole.mid(dot) : QByteArray();
    qsizetype keep = NAME_MAX - head.size() - ellipsis.size() - extension.size();
    // Never inside a character: a continuation byte (10xxxxxx) goes with the one before it.
    while (keep > 0 && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80)
        --keep;
    return QFile::decodeName(head + whole.left(keep) + ellipsis + extension);
}

// Gives the complete staging copy a name no cleaner takes for a leftover, before the target is
// touched: should the program die while the target is half rewritten, the picture survives.
// Returns the new name; throws, with the target still untouched, when the folder refuses it.
QString keepStaging(TemporaryFile& staging, const Target& t, const QString& reportAs) {
    const QString digits =
        QFileInfo(staging.path()).fileName().mid(int(sizeof kTemporaryPrefix) - 1);
    const QString folder = QFileInfo(staging.path()).absolutePath();
    const QString kept =
        folder + QLatin1Char('/') +
        fittedName(QStringLiteral("%1%2-").arg(QLatin1String(kKeptCopyPrefix), digits),
                   QFileInfo(t.path).fileName());
    if (::rename(staging.nativePath().constData(), toNativeName(kept).constData()) != 0)
        throw writeFailure(reportAs, errno);
    fileChanged();
    staging.release();
    syncFolder(folder);
    return kept;
}

void copyInto(int to, int from, std::int64_t bytes) {
    std::vector<char> buffer(std::size_t(1) << 20);
    std::int64_t offset = 0;
    while (offset < bytes) {
        const ssize_t n = ::pread(
            from, buffer.data(),
            std::size_t(std::min<std::int64_t>(bytes - offset, std::int64_t(buffer.size()))),
            offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(to, buffer.data() + done, std::size_t(n - done), offset + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw w < 0 ? errno : ENOSPC;
            fileChanged();
            done += w;
        }
        offset += n;
    }
}

// Opens the target for a rewrite in place, checking that it is still the file inspected.
int openForRewrite(const Target& t, const QString& reportAs) {
    const int fd = ::open(t.native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw writeFailure(reportAs, errno);
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.st.st_dev &&
                      st.st_ino == t.st.st_ino;
    const int flags = ::fcntl(fd, F_GETFL);
    if (!same || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw Failure(QStringLiteral("%1: 書き込み中にファイルが置き換えられました").arg(reportAs));
    }
    return fd;
}

// The new bytes complete and flushed in the staging folder first; only then is the target
// overwritten, so a failure part way leaves the picture in the kept copy.
void writeInPlace(const QString& reportAs, const Target& t,
                  const std::function<void(const ByteSink&)>& write,
                  const AtomicWriteOptions& options,
                  const std::function<void()>& beforeTargetChanges) {
    const int fd = openForRewrite(t, reportAs);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};

    TemporaryFile staging = TemporaryFile::create(options.inPlaceStaging, 0600, reportAs);
    const std::int64_t bytes = writeAll(staging.fd(), write, reportAs);
    if (::fsync(staging.fd()) != 0)
        throw writeFailure(reportAs, errno);
    fileChanged();
    if (beforeTargetChanges)
        beforeTargetChanges();
    // Space reserved up front: a full disk then fails here, before a byte of the target changed.
    if (bytes > t.st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw writeFailure(reportAs, errno);
    const QString kept = keepStaging(staging, t, reportAs);
    try {
        copyInto(fd, staging.fd(), bytes);
        if (::ftruncate(fd, bytes) != 0 || ::fsync(fd) != 0)
            throw errno;
        fileChanged();
        closer.fd = -1;
        if (::close(fd) != 0)
            throw errno;
        fileChanged();
    } catch (int err) {
        throw Failure(
            QStringLiteral("%1: 書き込めません (%2)。保存する画像は %3 に残してあります。")
                .arg(reportAs, systemError(err), kept));
    }
    // The target holds the picture now; a copy that cannot be removed costs only its space.
    ::unlink(toNativeName(kept).constData());
    fileChanged();
}

void renameIntoPlace(TemporaryFile& temp, const Target& t, const QString& reportAs,
                     const AtomicWriteOptions& options) {
    const char* from = temp.nativePath().constData();
    const char* to = t.native.constData();
    if (options.replaceExisting) {
        if (::rename(from, to) != 0)
            throw writeFailure(reportAs, errno);
        fileChanged();
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL)
            throw writeFailure(reportAs, errno);
        // A file system without renameat2 flags: link() refuses an existing name as well.
        if (::link(from, to) != 0)
            throw writeFailure(reportAs, errno);
        if (::unlink(from) != 0) {
            const int err = errno;
            ::unlink(to); // the target is ours: both names are the new file
            throw writeFailure(reportAs, err);
        }
        fileChanged();
    } else {
        fileChanged();
    }
    temp.release();
}

} // namespace

void writeFileAtomically(const QString& path, const std::function<void(const ByteSink&)>& write,
                         const AtomicWriteOptions& options,
                         const std::function<void()>& beforeTargetChanges) {
    const Target t = inspect(path, options);
    const bool keepsIdentity =
        !options.inPlaceStaging.isEmpty() && t.exists && S_ISREG(t.st.st_mode);
    if (options.removeStaleTemporaries)
        removeStaleTemporaryFiles(t.folder);
    if (keepsIdentity && renameLosesIdentity(t))
        return writeInPlace(path, t, write, options, beforeTargetChanges);

    int err = 0;
    std::optional<TemporaryFile> created = TemporaryFile::tryCreate(t.folder, t.mode, err);
    if (!created) {
        // A folder that refuses new files while the file itself takes writes.
        if (keepsIdentity && (err == EACCES || err == EPERM))
            return writeInPlace(path, t, write, options, beforeTargetChanges);
        throw writeFailure(path, err);
    }
    TemporaryFile& temp = *created;
    if (keepsIdentity) {
        if (keepIdentity(temp.fd(), t, path) == Kept::NotByRename) {
            created.reset();
            return writeInPlace(path, t, write, options, beforeTargetChanges);
        }
    } else if (t.keepMode && ::fchmod(temp.fd(), t.st.st_mode & 07777) != 0) {
        throw writeFailure(path, errno);
    }
    writeAll(temp.fd(), write, path);
    if (options.sync && ::fsync(temp.fd()) != 0)
        throw writeFailure(path, errno);
    if (const int closeErr = temp.closeForWriting())
        throw writeFailure(path, closeErr);
    fileChanged();
    if (beforeTargetChanges)
        beforeTargetChanges();
    renameIntoPlace(temp, t, path, options);
    if (options.sync)
        syncFolder(t.folder);
}

} // namespace kx
