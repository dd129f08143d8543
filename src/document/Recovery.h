#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

namespace kx {

// What the snapshot files alone do not tell about a run's work: the document's name, the file
// dialog's last path and the two history counters. Kept in a small file beside the snapshots,
// so that the work of a run that ended abruptly can be brought back as it was.
struct RecoveryRecord {
    QString docName;
    QString fileName;
    std::int16_t undoLevel = 0;
    std::int16_t redoLevel = 0;

    bool operator==(const RecoveryRecord&) const = default;
};

// The record's name in a snapshot folder. Not of the snapshot form, so that only the folder's
// own deletion (which removes it with the snapshots) touches it.
inline constexpr const char* kRecoveryRecordName = ".kestrix.recovery";

QByteArray encodeRecoveryRecord(const RecoveryRecord& record);
// Nothing for bytes that are not a record this program wrote: malformed text, missing or
// mistyped fields, counters outside the history's bounds.
std::optional<RecoveryRecord> decodeRecoveryRecord(const QByteArray& bytes);

// Writes the record atomically: a reader finds the old record or the new one, never a mix.
void writeRecoveryRecord(const QString& path, const RecoveryRecord& record);

// The work left in `folder` by a run that is gone, when it can be brought back whole: a record
// that decodes, and every snapshot file it reaches (0 to undoLevel + redoLevel) a regular file
// that passes the snapshot reader's checks, all of one picture size. Nothing otherwise. Reads
// only headers, so it is quick however long the history is; changes nothing.
std::optional<RecoveryRecord> findRecoverableWork(const QString& folder);

// Puts snapshots 0 to `last` of folder `from` into folder `to` (hard links where the file system
// allows, copies otherwise), leaving `from` as it was. All or nothing: on a failure the files
// placed so far are removed again and a Failure is thrown.
void copySnapshots(const QString& from, const QString& to, int last);

} // namespace kx
