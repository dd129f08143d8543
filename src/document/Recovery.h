#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "files/SnapshotId.h"

namespace kx {

// What the snapshot files alone do not tell about a run's work: the document's name, the file
// dialog's last path, the two history counters, whether the work was saved, and the id of every
// snapshot the counters reach. Kept in a small file beside the snapshots, so that the work of a
// run that ended abruptly can be brought back as it was, and only with the files it names.
struct RecoveryRecord {
    QString docName;
    QString fileName;
    std::int16_t undoLevel = 0;
    std::int16_t redoLevel = 0;
    bool isModified = true;
    // The lowest step Undo reaches: 0, unless earlier steps were lost before a recovery.
    std::int16_t firstLevel = 0;
    // Snapshots firstLevel to undoLevel + redoLevel, in order.
    std::vector<SnapshotId> snapshots;

    std::int16_t lastLevel() const { return std::int16_t(undoLevel + redoLevel); }
    bool operator==(const RecoveryRecord&) const = default;
};

// The record's name in a snapshot folder. Not of the snapshot form, so that only the folder's
// own deletion (which removes it with the snapshots) touches it.
inline constexpr const char* kRecoveryRecordName = ".kestrix.recovery";

QByteArray encodeRecoveryRecord(const RecoveryRecord& record);
// Nothing for bytes that are not a record this version writes: malformed text, missing or
// mistyped fields, counters outside the history's bounds, ids that do not match the counters.
std::optional<RecoveryRecord> decodeRecoveryRecord(const QByteArray& bytes);

// Writes the record atomically: a reader finds the old record or the new one, never a mix.
void writeRecoveryRecord(const QString& path, const RecoveryRecord& record);

// The record in `folder` when it is the user's own file (SnapshotId.h) and decodes.
std::optional<RecoveryRecord> readRecoveryRecord(const QString& folder);

// What a later start finds in a snapshot folder.
struct FoundWork {
    enum class Kind {
        Nothing, // no record of ours (a planted or foreign one counts as none)
        Saved,   // a record of work that was saved: nothing to offer, the files may go
        Lost,    // a record of unsaved work of which no step is intact
        Offered, // `record` can be brought back
    };
    Kind kind = Kind::Nothing;
    // For Offered, the part of the recorded work whose snapshots are intact: the current picture
    // (the recorded one, or when that is damaged the nearest intact step below it), the run of
    // intact steps below it and, above the recorded current picture, the redo steps up to the
    // first damaged one. Counters and ids cut to that part.
    RecoveryRecord record;
    // Some recorded steps are not in `record`; `currentLost` when the current picture is one.
    bool stepsLost = false;
    bool currentLost = false;
};

// Judges the work left in `folder`. A snapshot counts as intact when it is the user's own file
// and its size and hash are the recorded ones, so every snapshot reached is read whole. With
// `verify` false only the record is read (Offered then means "a record of unsaved work").
// Changes nothing.
FoundWork findRecoverableWork(const QString& folder, bool verify = true);

// Puts copies of the snapshots `record` names from folder `from` into folder `to`, each written
// whole under a temporary name and then renamed, and checked against its recorded id as it is
// copied. Copies, not links: a snapshot with a second link is never offered. All or nothing: on
// a failure the files placed so far are removed again and a Failure is thrown.
void copySnapshots(const QString& from, const QString& to, const RecoveryRecord& record);

} // namespace kx
