#pragma once

#include <cstdint>
#include <memory>

#include <QLockFile>
#include <QString>

namespace kx {

// The folder that holds this instance's snapshot files, and the claim on it.
//
// The program's own folder when it is writable and no other instance holds it; otherwise the
// per-user data folder; and when that too is held by another running instance, a private folder
// of this instance's own (owner-only), removed again at shut-down. So two windows never delete
// or read each other's history.
class SnapshotFolder {
public:
    // `programFolder` is where the program lies; `userFolder` the per-user data location.
    static std::unique_ptr<SnapshotFolder> acquire(const QString& programFolder,
                                                   const QString& userFolder);
    ~SnapshotFolder();

    const QString& path() const { return path_; }
    // Where a file that must outlive this instance may wait (a private folder goes at shut-down).
    const QString& lastingPath() const { return private_ ? lasting_ : path_; }
    bool isPrivate() const { return private_; }

    // "kx" + n + ".tmp" in the folder; the separator always added.
    QString snapshotPath(std::int16_t n) const;
    // Removes every file named "kx", decimal digits, ".tmp" (links themselves, never targets).
    void deleteSnapshots() const;

private:
    SnapshotFolder(QString path, std::unique_ptr<QLockFile> lock, bool isPrivate);
    static void removeAbandonedPrivateFolders(const QString& instancesRoot);

    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool private_ = false;
    QString lasting_;
};

// True for a file name of the snapshot form: "kx", one or more decimal digits, ".tmp".
bool isSnapshotFileName(const QString& name);

} // namespace kx
