/*
 * Names a file by its length and hash, and decides whether it belongs to the user. identifyOwnFile
 * joins the two: it opens the path, judges the descriptor, then lets readPieces feed a
 * ContentHasher and returns its id. The check by path and the check by descriptor share one rule,
 * isOwn.
 */
#include "files/SnapshotId.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <QFile>

namespace kx {
namespace {

// A file another user planted, linked in from elsewhere or may change is none of ours to read,
// offer or delete.
bool isOwn(const struct stat& st) {
    // Mode 0644 passes; 0664 fails on the group's write bit.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

struct ContentHasher::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
    if (state_->xxh == nullptr)
        throw std::bad_alloc();
    XXH3_64bits_reset(state_->xxh);
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::add(const void* data, std::size_t bytes) {
    XXH3_64bits_update(state_->xxh, data, bytes);
    size_ += std::int64_t(bytes);
}

// Taking the digest leaves the hash state as it was, so bytes may still be added afterwards.
SnapshotId ContentHasher::id() const {
    return {size_, XXH3_64bits_digest(state_->xxh)};
}

// One buffer of 1 MiB serves every read, so a piece is valid only during the call that receives
// it. A file of 2.5 MiB may come as 1, 1 and 0.5 MiB, though a read may also return less.
int readPieces(int fd, const std::function<void(const char* data, std::size_t bytes)>& piece) {
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        piece(buffer.data(), std::size_t(n));
    }
}

bool isOwnOpenFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && isOwn(st);
}

bool isOwnRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isOwn(st);
}

std::optional<SnapshotId> identifyOwnFile(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Judged on what was opened, so a name swapped after a check cannot slip through.
    if (!isOwnOpenFile(fd))
        return std::nullopt;
    ContentHasher hasher;
    if (readPieces(fd, [&](const char* data, std::size_t bytes) { hasher.add(data, bytes); }) != 0)
        return std::nullopt;
    return hasher.id();
}

} // namespace kx
