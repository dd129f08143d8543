/*
 * Opens regular files for reading and reads exact byte counts from them, throwing a Failure when
 * the system refuses or the file ends early. openForReading yields an object that owns the
 * descriptor; readExactly keeps a running position on top of readExactlyAt, which takes its offset
 * from the caller. readExactlyAtInParts splits a large read among threads that share the one
 * descriptor, and reports a failure only after all of them have finished.
 */
#include "files/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "files/Failure.h"
#include "files/NativeName.h"
#include "files/SnapshotId.h"

namespace kx {

void (*afterFileChange)() = nullptr;
namespace {

QByteArray nativePath(const QString& path) {
    return toNativeName(path);
}

// The cause goes into the text only: the Failure has code Other and its errorNumber() stays 0.
Failure ioFailure(const QString& path, const QString& what, int err) {
    return Failure(QStringLiteral("%1: %2 (%3)").arg(path, what, systemError(err)));
}

} // namespace

bool PosixFile::isOwnFile() const {
    return isOwnOpenFile(fd_);
}

QString systemError(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("アクセスが許可されていません");
    case ENOSPC:
        return QStringLiteral("ディスクの空き領域が足りません");
    case EROFS:
        return QStringLiteral("読み取り専用のファイルシステムです");
    case ENOENT:
        return QStringLiteral("ファイルまたはフォルダーがありません");
    case EMLINK:
    case ELOOP:
        return QStringLiteral("リンクが多すぎます");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    default:
        break;
    }
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    return QString::fromLocal8Bit(::strerror_r(err, buffer, sizeof buffer));
}

PosixFile PosixFile::openForReading(const QString& path) {
    const QByteArray native = nativePath(path);
    // O_NONBLOCK: opening a pipe or a device must not wait before the check below refuses it.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes a path whose last component is a symbolic link fail here with ELOOP.
    if (fd < 0)
        throw ioFailure(path, QStringLiteral("ファイルを開けません"), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw ioFailure(path, QStringLiteral("ファイルを調べられません"), err);
    }
    // Tested on the open descriptor rather than the path, so the file checked is the very one that
    // will be read.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(QStringLiteral("%1: 通常のファイルではありません").arg(path));
    }
    // Reads of a regular file never wait anyway; cleared so the descriptor means what it says.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        throw ioFailure(path, QStringLiteral("ファイルを開けません"), err);
    }
    return PosixFile(fd, path, st.st_size);
}

PosixFile::PosixFile(PosixFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_),
      position_(other.position_) {
    // Marks the source as owning nothing; otherwise both destructors would close the same
    // descriptor.
    other.fd_ = -1;
}

PosixFile::~PosixFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void PosixFile::readExactly(void* buffer, std::size_t bytes) {
    // The position moves only after the whole read succeeds; a throw leaves it where it was.
    readExactlyAt(buffer, bytes, position_);
    position_ += std::int64_t(bytes);
}

void PosixFile::readExactlyAt(void* buffer, std::size_t bytes, std::int64_t offset) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (bytes > 0) {
        // pread may return fewer bytes than asked, hence the loop, and it leaves the descriptor's
        // own offset alone, so concurrent calls do not disturb each other.
        const ssize_t n = ::pread(fd_, p, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ioFailure(path_, QStringLiteral("読み込めません"), errno);
        // Zero means end of file while bytes are still wanted. A request for 0 bytes never gets
        // here.
        if (n == 0)
            throw Failure(QStringLiteral("%1: ファイルが短すぎます").arg(path_));
        p += n;
        offset += n;
        bytes -= std::size_t(n);
    }
}

void PosixFile::readExactlyAtInParts(void* buffer, std::size_t bytes, std::int64_t offset) {
    constexpr std::size_t kLeastPart = std::size_t(8) << 20;
    constexpr std::size_t kMostParts = 4;
    // 20 MiB on eight cores gives min(2, 8) = 2 parts, and 100 MiB gives min(12, 8), cut to 4.
    // hardware_concurrency may return 0 when unknown; the lower bound turns that into 1.
    const std::size_t parts = std::clamp<std::size_t>(
        std::min<std::size_t>(bytes / kLeastPart, std::thread::hardware_concurrency()), 1,
        kMostParts);
    if (parts == 1) {
        readExactlyAt(buffer, bytes, offset);
        return;
    }
    auto* p = static_cast<std::uint8_t*>(buffer);
    // Rounded up so that the parts cover every byte; the last one may be shorter, which the min in
    // readPart allows for.
    const std::size_t part = (bytes + parts - 1) / parts;
    // Each part writes only its own element, so no lock is needed. An exception that left a
    // thread's function would end the program, so it is carried over here instead.
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::thread> readers;
    auto readPart = [&](std::size_t i) {
        const std::size_t from = i * part;
        try {
            readExactlyAt(p + from, std::min(part, bytes - from), offset + std::int64_t(from));
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    // The first part is this thread's own; without a thread to be had, a part is read here too.
    for (std::size_t i = 1; i < parts; ++i) {
        try {
            readers.emplace_back(readPart, i);
        } catch (const std::system_error&) {
            readPart(i);
        }
    }
    readPart(0);
    // Joined before anything is rethrown: the readers use this function's locals and the caller's
    // buffer, and destroying a joinable thread ends the program.
    for (std::thread& t : readers)
        t.join();
    // When several parts failed, the one nearest the start of the range is reported.
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace kx
