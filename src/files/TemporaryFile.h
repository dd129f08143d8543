#pragma once

#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace kx {

// Every temporary file the program makes is named ".kx-tmp-" followed by 12 lowercase hex digits
// (".kx-tmp-3f09a1c2b7e4"), in the folder of the file it will become or in the snapshot folder.
// Its writer holds an exclusive flock() on it from creation until it has been renamed or
// removed, so a file of that name that nobody holds is the leftover of a process that died, and
// removeStaleTemporaryFiles() may delete it.
inline constexpr char kTemporaryPrefix[] = ".kx-tmp-";
inline constexpr int kTemporaryRandomDigits = 12;

// True for a name of the form above, and nothing else.
bool isTemporaryFileName(const QString& name);

// A new, locked temporary file in a folder; removed again unless release() was called.
class TemporaryFile {
public:
    // Creates the file with `mode` (less the umask); nothing, with the system's cause in `err`,
    // when the folder does not take it.
    static std::optional<TemporaryFile> tryCreate(const QString& folder, mode_t mode, int& err);
    // The same, throwing a Failure that names `reportAs`.
    static TemporaryFile create(const QString& folder, mode_t mode, const QString& reportAs);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    int fd() const { return fd_; }
    const QString& path() const { return path_; }
    const QByteArray& nativePath() const { return native_; }

    // Closes the descriptor that was written through and returns close()'s errno (0 when it
    // succeeded); the lock stays held until the object goes, so the file cannot be taken for a
    // leftover between this and its rename.
    int closeForWriting();
    // The file is no longer this object's to remove (renamed away, or kept on purpose).
    void release() { released_ = true; }

private:
    TemporaryFile(int fd, int lockFd, QString path, QByteArray native)
        : fd_(fd), lockFd_(lockFd), path_(std::move(path)), native_(std::move(native)) {}
    int fd_ = -1;
    int lockFd_ = -1;
    QString path_;
    QByteArray native_;
    bool released_ = false;
};

// Deletes the temporary files of the form above in `folder` that belong to this user and that no
// live process holds. Never fails: a file it cannot judge or remove is left where it is.
// Returns how many it removed.
int removeStaleTemporaryFiles(const QString& folder);

} // namespace kx
