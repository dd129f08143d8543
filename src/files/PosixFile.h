#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <QString>

namespace kx {

// A file descriptor with the few operations the snapshot and picture files need, each throwing
// a Failure that names the file and the system's cause.
class PosixFile {
public:
    // Never creates the file and never follows a symbolic link; only regular files.
    static PosixFile openForReading(const QString& path);

    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&&) = delete;
    ~PosixFile();

    std::int64_t size() const { return size_; }
    // Whether the open file is one of this user's own snapshot files (SnapshotId.h).
    bool isOwnFile() const;
    void readExactly(void* buffer, std::size_t bytes);
    void readExactlyAt(void* buffer, std::size_t bytes, std::int64_t offset);
    // The same for a large read from the page cache, which one thread copies at well below the
    // memory's speed: the parts are read by a few threads at once.
    void readExactlyAtInParts(void* buffer, std::size_t bytes, std::int64_t offset);

private:
    PosixFile(int fd, QString path, std::int64_t size)
        : fd_(fd), path_(std::move(path)), size_(size) {}
    int fd_ = -1;
    QString path_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

// Gathered bytes are written once they reach this much: a piece its writer has just made (and
// hashed) is still in the cache, and a large file's first bytes need not wait for its last.
inline constexpr std::size_t kWrittenTogetherBytes = std::size_t(1) << 20;

struct AtomicWriteOptions {
    // Snapshot files replace whatever lies under their name, a planted link included; a user's
    // file that is a link is saved through the link, as editors do.
    bool followSymlink = false;
    // Flush to disk before the rename, for files whose loss would lose the user's work.
    bool sync = false;
    // Refuse to replace a file the user cannot write (root would otherwise replace anything),
    // and give a replaced file the permissions of the one it replaces.
    bool respectReadOnlyTarget = false;
    // When false, an existing file of the target's name is left alone and the write fails.
    bool replaceExisting = true;
    // A user's file stays the file the user knows: the rename keeps its owner, group and extended
    // attributes, and where it cannot (the folder is not writable by the user, the file has more
    // than one link, its owner or group cannot be given to a new file) the file is rewritten in
    // place from a complete, flushed copy made in this folder first. Empty: always renamed.
    QString inPlaceStaging;
    // Removes the leftovers of earlier writes that died (see TemporaryFile.h) from the target's
    // folder first.
    bool removeStaleTemporaries = false;
};

// Writes a file through a temporary beside it that is renamed over the target only once it is
// complete, so a failure never leaves a half-written file or destroys the one it replaces.
// `write` is called with a function that appends bytes. Pieces are gathered and written together:
// a piece must stay valid until writeFileAtomically returns, except one of up to 64 bytes, or
// until an empty piece is given, which writes everything gathered before it.
// When a rewrite in place fails part way, the copy is kept and the failure's message names it.
// The name an in-place rewrite gives its complete copy in the staging folder, before the target
// is touched: "unsaved-", the temporary's digits, "-", the target's name (shortened to fit).
inline constexpr char kKeptCopyPrefix[] = "unsaved-";

// `beforeTargetChanges`, when given, is called once every byte has been handed to the system,
// before the target is touched: the pieces are not read after it. It may wait; when it throws,
// the target is left as it was, the new bytes are removed and the exception goes on.
using ByteSink = std::function<void(const void* data, std::size_t bytes)>;
void writeFileAtomically(const QString& path, const std::function<void(const ByteSink&)>& write,
                         const AtomicWriteOptions& options = {},
                         const std::function<void()>& beforeTargetChanges = {});

// Called after each file-system call that changes what a later start finds (a file created,
// written, flushed, closed, renamed, linked or removed). Null in the program: a test sets it to
// end the process at a chosen call and then look at what is left, as a next start would.
extern void (*afterFileChange)();
inline void fileChanged() {
    if (afterFileChange)
        afterFileChange();
}

// The system's cause in words: in Japanese for the causes a user meets when saving, otherwise the
// system's own text.
QString systemError(int err);

} // namespace kx
