#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QLockFile>
#include <QString>

#include "document/Recovery.h"

namespace kx {

// The folder that holds this instance's snapshot files, and the claim on it.
//
// The program's own folder when it is writable, no other user may write to it (the user's own,
// not group- or other-writable) and no other instance holds it; otherwise the
// per-user data folder; and when that too is held by another running instance, a private folder
// of this instance's own (owner-only), removed again at shut-down unless it is kept for
// recovery. So two windows never delete or read each other's history.
//
// Beside the snapshots lies the recovery record (Recovery.h); it goes with them.
class SnapshotFolder {
public:
    // `programFolder` is where the program lies; `userFolder` the per-user data location.
    // Private folders of instances that have gone are claimed on the way: those that hold work
    // to recover are kept for abandonedWork(), the others are removed.
    static std::unique_ptr<SnapshotFolder> acquire(const QString& programFolder,
                                                   const QString& userFolder);
    ~SnapshotFolder();

    const QString& path() const { return path_; }
    // Where a file that must outlive this instance may wait (a private folder goes at shut-down).
    const QString& lastingPath() const { return private_ ? lasting_ : path_; }
    bool isPrivate() const { return private_; }

    // "kx" + n + ".tmp" in the folder; the separator always added.
    QString snapshotPath(std::int16_t n) const;
    // Where the first snapshot of a new picture is staged before it becomes snapshot 0.
    QString stagedPath() const;
    // Removes the recovery record, then every file named "kx", decimal digits, ".tmp" that is
    // the user's own regular file (SnapshotId.h), except snapshot `keep` when one is named.
    // Files of other users, links and files linked elsewhere are left where they are.
    void deleteSnapshots(int keep = -1) const;

    QString recordPath() const;
    // Removes the recovery record (written again at the next writeRecord).
    void removeRecord() const;
    // Writes the recovery record, unless it is the one this instance wrote last.
    void writeRecord(const RecoveryRecord& record) const;
    // `record` was written to recordPath() by another thread.
    void noteRecordWritten(const RecoveryRecord& record) const;

    // The copies an in-place Save keeps while it rewrites a file (PosixFile.h), left by runs
    // that died and not yet reported: the user's own files in this folder and lastingPath()
    // that no live Save holds.
    std::vector<QString> unreportedKeptCopies() const;
    // Remembers (in a small note beside the copy) that the user has been told of `copy`.
    void noteReported(const QString& copy) const;

    // A private folder is kept at shut-down, lock released, for a later start to offer.
    void keepForRecovery() { keep_ = true; }

    // Folders of instances that have gone, whose work a later start can offer; this instance
    // holds them (no other start offers them meanwhile) until it drops them or ends.
    const std::vector<QString>& abandonedWork() const { return abandonedPaths_; }
    // Removes an abandoned folder whose work has been offered.
    void dropAbandoned(const QString& path);
    // Lets go of the abandoned folders not dropped, which stay for a later start.
    void releaseAbandoned();

private:
    SnapshotFolder(QString path, std::unique_ptr<QLockFile> lock, bool isPrivate);
    void claimAbandonedPrivateFolders(const QString& instancesRoot);

    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool private_ = false;
    QString lasting_;
    bool keep_ = false;
    mutable std::optional<RecoveryRecord> written_;
    std::vector<QString> abandonedPaths_;
    std::vector<std::unique_ptr<QLockFile>> abandonedLocks_;
};

// True for a file name of the snapshot form: "kx", one or more decimal digits, ".tmp".
bool isSnapshotFileName(const QString& name);

// SnapshotPath(n) in any snapshot folder.
QString snapshotPathIn(const QString& folder, std::int16_t n);

} // namespace kx
