#include "document/History.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include <QFile>

#include "document/Snapshot.h"
#include "files/Failure.h"
#include "files/Logging.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

// The pixels of the snapshot at `path` read straight into `doc.pixels`, which it must match in
// size: for putting back what an operation left half-changed, with no second picture-sized
// buffer to allocate when memory may be what ran out.
void reloadPixels(Document& doc, const QString& path) {
    PosixFile file = PosixFile::openForReading(path);
    if (!file.isOwnFile())
        throw Failure(FailureCode::WorkingFileMalformed, path);
    std::uint8_t head[kPixelOffset];
    file.readExactly(head, kPixelOffset);
    BitmapFileHeader fileHeader;
    BitmapInfoHeader info;
    decodeHeaders(head, fileHeader, info);
    if (info.biWidth != doc.imageWidth || info.biHeight != doc.imageHeight ||
        info.biBitCount != 24 || std::int64_t(info.biSizeImage) != doc.pixelBytes ||
        file.size() < kPixelOffset + std::int64_t(doc.pixelBytes))
        throw Failure(FailureCode::WorkingFileMalformed, path);
    file.readExactlyAt(doc.pixels.data(), std::size_t(doc.pixelBytes), kPixelOffset);
}

} // namespace

void History::revertToCurrent(Refusal& why) {
    try {
        reloadPixels(doc_, SnapshotPath(doc_.undoLevel));
        pushPixels(doc_, surface_);
        surface_.refresh();
    } catch (const Failure& f) {
        why.causes.push_back(f);
    } catch (const std::bad_alloc&) {
        // Only the copy of a shared surface image can fail here, and a surface that still shares
        // its image has not been written since: it shows the current snapshot already.
    }
    writeRecord();
}

void History::setId(std::int16_t n, const SnapshotId& id) {
    if (ids_.size() <= std::size_t(n))
        ids_.resize(std::size_t(n) + 1);
    ids_[std::size_t(n)] = id;
}

RecoveryRecord History::record() const {
    RecoveryRecord r{doc_.docName,
                     fileName_ ? fileName_() : QString(),
                     doc_.undoLevel,
                     doc_.redoLevel,
                     doc_.isModified,
                     firstLevel_,
                     {}};
    const std::size_t last = std::size_t(r.lastLevel());
    if (ids_.size() > last)
        r.snapshots.assign(ids_.begin() + firstLevel_, ids_.begin() + std::ptrdiff_t(last) + 1);
    return r;
}

void History::writeRecord() const {
    if (!fileName_ || !doc_.hasPicture() || pending_)
        return;
    try {
        folder_.writeRecord(record());
    } catch (const Failure& f) {
        // Recovery is a second line: the record on disk still names snapshots that are there
        // (their ids say so), and the next step tries again.
        qCDebug(kestrixLog) << "recovery record not written:" << f.message();
    }
}

void History::resume(const RecoveryRecord& recovered) {
    ids_.assign(recovered.snapshots.size() + std::size_t(recovered.firstLevel), SnapshotId{});
    std::copy(recovered.snapshots.begin(), recovered.snapshots.end(),
              ids_.begin() + recovered.firstLevel);
    firstLevel_ = recovered.firstLevel;
}

Refusal History::abandonEdit(Refusal why) {
    revertToCurrent(why);
    return why;
}

History::~History() {
    if (pending_)
        pending_->ended.wait();
}

// Snapshot n of the surface as it is now, the edit after the current step: written here, or
// behind the screen. Behind the screen, the writer writes the record naming it as soon as it is
// in place, so the edit is recoverable without waiting for the window to settle it.
void History::writeSnapshot(std::int16_t n) {
    if (!writeBehind_) {
        setId(n, surface_.savePicture(SnapshotPath(n)));
        return;
    }
    // The record once the snapshot is written: the edit's counters, and the ids up to the
    // current step with the new one added by the writer.
    RecoveryRecord next = record();
    next.undoLevel = n;
    next.redoLevel = 0;
    next.isModified = true;
    next.snapshots.resize(std::size_t(doc_.undoLevel - firstLevel_ + 1));
    // The writer's own handle on the image: shared, and only read, until settle() drops it.
    PictureSurface source = surface_;
    source.setRefreshHandler({});
    auto write = [source = std::move(source), path = SnapshotPath(n), ended = writeEnded_,
                  record = next, recordPath = fileName_ ? folder_.recordPath() : QString()] {
        WriteResult result;
        try {
            result.id = source.savePicture(path);
        } catch (...) {
            result.failure = std::current_exception();
        }
        if (!result.failure && !recordPath.isEmpty()) {
            RecoveryRecord written = record;
            written.snapshots.push_back(result.id);
            try {
                writeRecoveryRecord(recordPath, written);
                result.recordWritten = true;
            } catch (const Failure& f) {
                // Left to the next step: the record on disk offers the state before this edit.
                qCDebug(kestrixLog) << "recovery record not written:" << f.message();
            } catch (...) {
                qCDebug(kestrixLog) << "recovery record not written";
            }
        }
        if (ended)
            ended();
        return result;
    };
    try {
        pending_ = PendingWrite{std::async(std::launch::async, std::move(write)),
                                doc_.undoLevel,
                                doc_.redoLevel,
                                doc_.isModified,
                                n,
                                std::move(next)};
    } catch (const std::system_error&) {
        // No thread to be had: written here and now instead.
        setId(n, surface_.savePicture(SnapshotPath(n)));
    }
}

StepOutcome History::settle() {
    if (!pending_)
        return std::nullopt;
    const WriteResult result = pending_->ended.get();
    PendingWrite was = std::move(*pending_);
    pending_.reset();
    const std::exception_ptr failure = result.failure;
    if (!failure) {
        setId(was.level, result.id);
        if (result.recordWritten) {
            was.record.snapshots.push_back(result.id);
            folder_.noteRecordWritten(was.record);
        }
        writeRecord();
        return std::nullopt;
    }
    Refusal why{Refusal::Reason::SnapshotNotWritten, {}};
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        why.causes = {f};
    } catch (const std::bad_alloc&) {
        why.reason = Refusal::Reason::OutOfMemory;
    } catch (...) {
        // Any other end of the writer is a snapshot that was not written, refused as such.
    }
    setLevels(was.undoLevel, was.redoLevel);
    doc_.isModified = was.isModified;
    revertToCurrent(why);
    return why;
}

StepOutcome History::CommitEdit(bool surfaceHoldsPixels) {
    // A caller that has not settled the edit before: its refusal undoes this one too.
    if (StepOutcome earlier = settle())
        return abandonEdit(*earlier);
    if (doc_.undoLevel >= kHistoryLimit)
        return abandonEdit({Refusal::Reason::HistoryFull, {}});
    try {
        if (!surfaceHoldsPixels)
            pushPixels(doc_, surface_);
        surface_.refresh();
        const auto next = static_cast<std::int16_t>(doc_.undoLevel + 1);
        if (fileName_ && doc_.redoLevel > 0) {
            // The redo steps go with this edit, and snapshot `next` is about to be replaced: no
            // record may pair them with the new one, so they leave the record first.
            RecoveryRecord kept = record();
            kept.redoLevel = 0;
            kept.snapshots.resize(std::size_t(doc_.undoLevel - firstLevel_ + 1));
            try {
                folder_.writeRecord(kept);
            } catch (const Failure& f) {
                // The old record stays; its id for snapshot `next` will no longer match.
                qCDebug(kestrixLog)
                    << "recovery record without the redo steps not written:" << f.message();
            }
        }
        writeSnapshot(next);
        setLevels(next, 0);
        doc_.isModified = true;
        writeRecord();
        return std::nullopt;
    } catch (const Failure& f) {
        return abandonEdit({Refusal::Reason::SnapshotNotWritten, {f}});
    } catch (const std::bad_alloc&) {
        return abandonEdit({Refusal::Reason::OutOfMemory, {}});
    }
}

StagedPicture History::stage(const QImage& picture) const {
    StagedPicture staged{
        PictureSurface(surface_.background()), Document{}, folder_.stagedPath(), {}};
    staged.surface.setPicture(picture);
    try {
        staged.id = staged.surface.savePicture(staged.snapshotPath);
        LoadSnapshot(staged.document, staged.snapshotPath);
    } catch (...) {
        QFile::remove(staged.snapshotPath);
        throw;
    }
    return staged;
}

void History::StartHistory(StagedPicture& staged, const QString& docName) {
    // The commands settle before they stage a picture; this only keeps a write in flight from
    // racing the files below. Whatever it refuses belongs to the history being replaced.
    if (pending_)
        (void)settle();
    // The old history's record goes before its snapshot 0 does: after a crash in between, a
    // record beside the new picture would offer the old edits on top of it. Until the next
    // record is written, a crash offers nothing.
    folder_.removeRecord();
    // rename() replaces an old snapshot 0 in one step, or fails and leaves everything in place.
    if (std::rename(QFile::encodeName(staged.snapshotPath).constData(),
                    QFile::encodeName(SnapshotPath(0)).constData()) != 0) {
        const int err = errno;
        QFile::remove(staged.snapshotPath);
        throw Failure::ofSystem(FailureCode::WorkingFileNotWritten, SnapshotPath(0), err);
    }
    // The new history's snapshot 0 is in place; from here on nothing can fail.
    doc_ = std::move(staged.document);
    doc_.docName = docName;
    setLevels(0, 0);
    doc_.isModified = false;
    surface_.adoptImage(staged.surface);
    ids_.assign(1, staged.id);
    firstLevel_ = 0;
    // The old history's files can no longer be reached. One that cannot be removed is only
    // clutter: nothing reads a file beyond the counters, and the next start or shut-down tries
    // again.
    try {
        folder_.deleteSnapshots(0);
    } catch (const Failure& f) {
        qCDebug(kestrixLog) << "old history's snapshots left:" << f.message();
    }
    writeRecord();
}

StepOutcome History::step(std::int16_t undoDelta) {
    const auto target = static_cast<std::int16_t>(doc_.undoLevel + undoDelta);
    try {
        // Made writable first, so that nothing can fail once the Document holds the new step.
        surface_.makeWritable();
        LoadSnapshot(doc_, SnapshotPath(target));
    } catch (const Failure& f) {
        return Refusal{Refusal::Reason::SnapshotNotRead, {f}};
    } catch (const std::bad_alloc&) {
        return Refusal{Refusal::Reason::OutOfMemory, {}};
    }
    pushPixels(doc_, surface_);
    surface_.refresh();
    setLevels(target, static_cast<std::int16_t>(doc_.redoLevel - undoDelta));
    writeRecord();
    return std::nullopt;
}

StepOutcome History::Undo() {
    if (StepOutcome earlier = settle())
        return earlier;
    if (!canUndo())
        return std::nullopt;
    return step(-1);
}

StepOutcome History::Redo() {
    if (StepOutcome earlier = settle())
        return earlier;
    if (doc_.redoLevel == 0)
        return std::nullopt;
    return step(+1);
}

} // namespace kx
