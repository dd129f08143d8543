#include "document/History.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include <QFile>

#include "document/PixelView.h"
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
        clearFillBytes(doc_.view());
        surface_.refresh();
    } catch (const Failure& f) {
        why.causes.push_back(f);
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
    if (!fileName_ || !doc_.hasPicture() || !pending_.empty())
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
    // The Document is the recovered one: its spare buffer holds no step.
    spareLevel_ = -1;
}

Refusal History::abandonEdit(Refusal why) {
    revertToCurrent(why);
    return why;
}

History::~History() {
    if (spareMade_.valid())
        spareMade_.wait();
    for (PendingWrite& w : pending_)
        w.ended.wait();
}

std::function<void()> History::endedCall(std::shared_ptr<std::atomic<bool>> done) const {
    // The flag is set before the window is told, so that the write the window settles on hearing
    // of it counts as ended although its thread has not yet returned.
    return [done = std::move(done), ended = writeEnded_] {
        done->store(true);
        if (ended)
            ended();
    };
}

bool History::isHeld(const ByteBuffer& buffer) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const PendingWrite& w) {
        return w.source == buffer.data() && !w.released->load();
    });
}

void History::waitForRelease(const ByteBuffer& buffer) const {
    for (const PendingWrite& w : pending_)
        if (w.source == buffer.data())
            w.released->wait(false);
}

namespace {

// The pixels' buffer is no longer read by the writer; set on the writer's every way out.
void release(std::atomic<bool>& released) {
    released.store(true);
    released.notify_all();
}

// The write before failed: this one puts nothing in place.
struct WriteSkipped {};

// A record written behind the screen; one that cannot be written leaves the one on disk, which
// offers an earlier state (or names an id that no longer matches).
bool recordWritten(const QString& path, const RecoveryRecord& record) {
    try {
        writeRecoveryRecord(path, record);
        return true;
    } catch (const Failure& f) {
        qCDebug(kestrixLog) << "recovery record not written:" << f.message();
    } catch (...) {
        qCDebug(kestrixLog) << "recovery record not written";
    }
    return false;
}

} // namespace

// The record once snapshot n of an edit is written: the edit's counters, and the ids up to the
// current step (those of writes still in flight filled in by the writer) with the new one.
RecoveryRecord History::recordAfterEdit(std::int16_t n) const {
    RecoveryRecord next = record();
    next.undoLevel = n;
    next.redoLevel = 0;
    next.isModified = true;
    next.snapshots.resize(std::size_t(doc_.undoLevel - firstLevel_ + 1));
    return next;
}

// Snapshot n of `pixels` as they are now, the edit after the current step: written here, or
// behind the screen. Behind the screen, the writer writes the record naming it as soon as it is
// in place, so the edit is recoverable without waiting for the window to settle it. A write
// behind another writes its bytes once that one has handed over its own, but waits for it to end
// before it changes the snapshot or the record, and is skipped when that one fails, so the files
// and records keep the order of the steps; the buffer it reads is free for the next step as soon as
// its bytes are with the system.
void History::writeSnapshot(std::int16_t n) {
    const std::int32_t width = doc_.imageWidth;
    const std::int32_t height = doc_.imageHeight;
    const std::uint8_t* source = doc_.pixels.data();
    if (!writeBehind_) {
        setId(n, writeSnapshotFile(SnapshotPath(n), width, height, source));
        return;
    }
    RecoveryRecord next = recordAfterEdit(n);
    std::shared_future<WriteResult> before;
    std::shared_ptr<std::atomic<bool>> beforeHandedOver;
    if (!pending_.empty()) {
        before = pending_.back().ended;
        beforeHandedOver = pending_.back().released;
    }
    // An edit after Undo while the undone step's snapshot is still being written: the redo
    // steps leave the record here, once that write (and its record) is done.
    const bool dropsRedo = doc_.redoLevel > 0 && before.valid();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto write = [width, height, source, before, dropsRedo, n, modified = doc_.isModified,
                  path = SnapshotPath(n), ended = endedCall(done), record = next,
                  recordPath = fileName_ ? folder_.recordPath() : QString(), released,
                  beforeHandedOver] {
        WriteResult result;
        result.ids = record.snapshots;
        bool handedOver = false;
        // Between the bytes written and the snapshot put in place: the write before must have
        // put its own in place (it may be the snapshot of the same step, replaced by this one).
        auto beforeReplacing = [&] {
            handedOver = true;
            release(*released);
            if (before.valid()) {
                const WriteResult& earlier = before.get();
                if (earlier.failure || earlier.skipped)
                    throw WriteSkipped{};
                std::copy_n(earlier.ids.begin(), std::min(earlier.ids.size(), result.ids.size()),
                            result.ids.begin());
            }
            if (dropsRedo && !recordPath.isEmpty()) {
                RecoveryRecord kept = record;
                kept.undoLevel = std::int16_t(n - 1);
                kept.isModified = modified;
                kept.snapshots = result.ids;
                recordWritten(recordPath, kept);
            }
        };
        // Its bytes go to the disk after those of the write before, which has then taken its room
        // there: this one never makes it fail for want of space.
        if (beforeHandedOver)
            beforeHandedOver->wait(false);
        try {
            try {
                result.id = writeSnapshotFile(path, width, height, source, beforeReplacing);
            } catch (const Failure&) {
                // Written beside the write before, this one may have found no room that it
                // would have had after it (a full disk): tried again once that one has ended.
                if (handedOver || !before.valid() ||
                    before.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    throw;
                before.wait();
                result.id = writeSnapshotFile(path, width, height, source, beforeReplacing);
            }
        } catch (const WriteSkipped&) {
            result.skipped = true;
        } catch (...) {
            result.failure = std::current_exception();
        }
        release(*released);
        if (result.skipped) {
            ended();
            return result;
        }
        if (!result.failure) {
            result.ids.push_back(result.id);
            if (!recordPath.isEmpty()) {
                // Left to the next step when it fails.
                RecoveryRecord written = record;
                written.snapshots = result.ids;
                result.recordWritten = recordWritten(recordPath, written);
            }
        }
        ended();
        return result;
    };
    try {
        pending_.push_back(PendingWrite{std::async(std::launch::async, std::move(write)).share(),
                                        done, source, released, doc_.undoLevel, doc_.redoLevel,
                                        doc_.isModified, n, std::move(next)});
    } catch (const std::system_error&) {
        // No thread to be had: written here and now instead, once those before it are.
        if (StepOutcome earlier = settle())
            throw earlier->causes.empty() ? Failure(QString()) : earlier->causes.front();
        setId(n, writeSnapshotFile(SnapshotPath(n), width, height, source));
    }
}

StepOutcome History::settleFront() {
    const WriteResult result = pending_.front().ended.get();
    PendingWrite was = std::move(pending_.front());
    pending_.pop_front();
    if (was.starts && result.failure) {
        for (PendingWrite& later : pending_)
            later.ended.wait();
        pending_.clear();
        return putBack(result);
    }
    if (was.starts)
        replaced_.reset();
    if (!result.failure && !result.skipped) {
        setId(was.level, result.id);
        if (result.recordWritten) {
            was.record.snapshots = result.ids;
            folder_.noteRecordWritten(was.record);
        }
        writeRecord();
        return std::nullopt;
    }
    // The writes behind it were skipped and go with it.
    for (PendingWrite& later : pending_)
        later.ended.wait();
    pending_.clear();
    Refusal why{Refusal::Reason::SnapshotNotWritten, {}};
    try {
        if (result.failure)
            std::rethrow_exception(result.failure);
    } catch (const Failure& f) {
        why.causes = {f};
    } catch (const std::bad_alloc&) {
        why.reason = Refusal::Reason::OutOfMemory;
    } catch (...) {
        // Any other end of the writer is a snapshot that was not written, refused as such.
    }
    setLevels(was.undoLevel, was.redoLevel);
    doc_.isModified = was.isModified;
    spareLevel_ = -1;
    revertToCurrent(why);
    return why;
}

bool History::passes(const PendingWrite& w, std::int16_t keep) {
    // A new history's snapshot 0 may stay in flight too: when it fails, the whole history goes.
    return keep >= 0 && (w.starts || w.level == keep);
}

StepOutcome History::settleAllBut(std::int16_t keep) {
    auto allPass = [&] {
        return std::all_of(pending_.begin(), pending_.end(),
                           [&](const PendingWrite& w) { return passes(w, keep); });
    };
    while (!pending_.empty() && !allPass())
        if (StepOutcome refused = settleFront())
            return refused;
    return std::nullopt;
}

StepOutcome History::settle() {
    return settleAllBut(-1);
}

void History::collectSpare() {
    if (!spareMade_.valid())
        return;
    ByteBuffer made = spareMade_.get();
    if (doc_.spare.empty() && made.size() == doc_.pixels.size()) {
        doc_.spare.swap(made);
        spareLevel_ = -1;
    }
}

StepOutcome History::settleEnded() {
    while (!pending_.empty() && pending_.front().done->load())
        if (StepOutcome refused = settleFront())
            return refused;
    return std::nullopt;
}

StepOutcome History::beginEdit(bool overwritesAll) {
    collectSpare();
    // An edit after Undo replaces the snapshot of the first redo step, which may be in flight:
    // its write waits behind that one.
    if (!isHeld(doc_.pixels)) {
        // Nothing reads the pixels: changed in place. An operation that reads none keeps the
        // current step in the spare buffer at no cost. The spare buffer may be read by the write
        // of the step an Undo at once left: it stays that write's until its bytes are with the
        // system, and the edit neither waits for it nor takes a fresh buffer.
        if (overwritesAll && doc_.spare.size() == doc_.pixels.size() && !isHeld(doc_.spare)) {
            doc_.pixels.swap(doc_.spare);
            spareLevel_ = doc_.undoLevel;
        } else if (spareLevel_ > doc_.undoLevel) {
            // A redo step's picture: the step of that number is about to be replaced.
            spareLevel_ = -1;
        }
        return std::nullopt;
    }
    // The write of the current step reads the pixels: the operation works on a copy in the spare
    // buffer, once the write before (which may read that one) has handed its bytes over. A
    // refusal of that write comes when it settles, and takes this edit with it.
    waitForRelease(doc_.spare);
    if (doc_.spare.size() != doc_.pixels.size())
        doc_.spare = ByteBuffer(doc_.pixels.size());
    if (!overwritesAll)
        std::memcpy(doc_.spare.data(), doc_.pixels.data(), doc_.pixels.size());
    doc_.pixels.swap(doc_.spare);
    spareLevel_ = doc_.undoLevel;
    return std::nullopt;
}

StepOutcome History::CommitEdit(bool fillBytesClear) {
    // A caller that has not settled the edit before: its refusal undoes this one too. Writes may
    // be in flight before this one's without waiting for them: at most one of them still reads a
    // buffer (the spare; beginEdit saw to it), the others only put their snapshots and records in
    // place, in order. Those that have ended are settled here. An edit after Undo replaces a redo
    // step's snapshot.
    if (isHeld(doc_.pixels))
        if (StepOutcome earlier = settle())
            return abandonEdit(*earlier);
    if (StepOutcome earlier = settleEnded())
        return abandonEdit(*earlier);
    if (doc_.undoLevel >= kHistoryLimit)
        return abandonEdit({Refusal::Reason::HistoryFull, {}});
    try {
        if (!fillBytesClear)
            clearFillBytes(doc_.view());
        surface_.refresh();
        const auto next = static_cast<std::int16_t>(doc_.undoLevel + 1);
        if (fileName_ && doc_.redoLevel > 0 && pending_.empty()) {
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

ByteBuffer History::lendSpare() {
    collectSpare();
    ByteBuffer lent;
    if (!isHeld(doc_.spare))
        lent.swap(doc_.spare);
    return lent;
}

void History::takeBackSpare(ByteBuffer spare, bool overwritten) {
    if (spare.empty() || !doc_.spare.empty())
        return;
    doc_.spare.swap(spare);
    if (overwritten)
        spareLevel_ = -1;
}

StagedPicture History::stage(const QImage& picture, ByteBuffer* rows) {
    StagedPicture staged{Document{}, folder_.stagedPath(), {}};
    QImage flat;
    if (rows == nullptr)
        flat = surfaceImage(picture, surface_.background());
    else
        checkSurfaceLimit(picture.width(), picture.height());
    // The document's spare buffer, when it has the size, takes the new pixels; it comes back
    // when the staging fails.
    staged.document.spare = lendSpare();
    try {
        if (rows != nullptr)
            adoptPicture(staged.document, *rows, picture.width(), picture.height());
        else
            takePicture(staged.document, flat);
        if (!writeBehind_) {
            staged.id =
                writeSnapshotFile(staged.snapshotPath, staged.document.imageWidth,
                                  staged.document.imageHeight, staged.document.pixels.data());
            staged.written = true;
        }
    } catch (...) {
        QFile::remove(staged.snapshotPath);
        if (doc_.spare.empty()) {
            if (!staged.document.spare.empty()) {
                doc_.spare.swap(staged.document.spare);
            } else if (staged.document.pixels.size() == doc_.pixels.size()) {
                doc_.spare.swap(staged.document.pixels);
                spareLevel_ = -1;
            }
        }
        throw;
    }
    return staged;
}

namespace {

// Snapshot 0 of a new history put in place from `staged`, the old history's record gone first:
// after a crash in between, a record beside the new picture would offer the old edits on top of
// it. Until the next record is written, a crash offers nothing. rename() replaces an old
// snapshot 0 in one step, or fails and leaves everything in place.
void placeSnapshotZero(const SnapshotFolder& folder, const QString& staged) {
    folder.removeRecord();
    const QString zero = folder.snapshotPath(0);
    if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(zero).constData()) !=
        0) {
        const int err = errno;
        QFile::remove(staged);
        throw Failure::ofSystem(FailureCode::WorkingFileNotWritten, zero, err);
    }
}

// The old history's files can no longer be reached. One that cannot be removed is only clutter:
// nothing reads a file beyond the counters, and the next start or shut-down tries again.
void removeOldSnapshots(const SnapshotFolder& folder) {
    try {
        folder.deleteSnapshots(0);
    } catch (const Failure& f) {
        qCDebug(kestrixLog) << "old history's snapshots left:" << f.message();
    }
}

} // namespace

void History::StartHistory(StagedPicture& staged, const QString& docName) {
    // The commands settle before they stage a picture; this only keeps a write in flight from
    // racing the files below. Whatever it refuses belongs to the history being replaced.
    if (!pending_.empty())
        (void)settle();
    if (spareMade_.valid())
        (void)spareMade_.get();
    if (staged.written)
        placeSnapshotZero(folder_, staged.snapshotPath);
    // From here on nothing can fail.
    if (!staged.written) {
        // Kept to come back whole should snapshot 0 fail; its spare buffer is not needed for it.
        doc_.spare = ByteBuffer();
        replaced_ = Replaced{std::move(doc_), std::move(ids_), firstLevel_,
                             fileName_ ? fileName_() : QString()};
    } else if (staged.document.spare.empty() &&
               doc_.pixels.size() == staged.document.pixels.size()) {
        // The old pixels become the new spare when they have its size.
        staged.document.spare.swap(doc_.pixels);
    }
    doc_ = std::move(staged.document);
    spareLevel_ = -1;
    doc_.docName = docName;
    setLevels(0, 0);
    doc_.isModified = false;
    surface_.refresh();
    ids_.assign(1, staged.id);
    firstLevel_ = 0;
    if (staged.written) {
        removeOldSnapshots(folder_);
        writeRecord();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto write = [width = doc_.imageWidth, height = doc_.imageHeight, source = doc_.pixels.data(),
                  path = staged.snapshotPath, folder = &folder_, ended = endedCall(done),
                  released] {
        WriteResult result;
        try {
            result.id =
                writeSnapshotFile(path, width, height, source, [&released] { release(*released); });
            placeSnapshotZero(*folder, path);
            result.ids.assign(1, result.id);
        } catch (...) {
            QFile::remove(path);
            result.failure = std::current_exception();
        }
        release(*released);
        if (!result.failure)
            removeOldSnapshots(*folder);
        ended();
        return result;
    };
    // The spare buffer is made and its pages faulted in meanwhile, so that the first edit and
    // its Undo find it ready.
    if (doc_.spare.empty()) {
        try {
            spareMade_ = std::async(std::launch::async, [bytes = doc_.pixels.size()] {
                ByteBuffer made(bytes);
                std::memset(made.data(), 0, bytes);
                return made;
            });
        } catch (const std::system_error&) {
            // Made when it is first needed instead.
        }
    }
    PendingWrite pending{{}, done, doc_.pixels.data(), released, 0, 0, false, 0, {}, true};
    try {
        pending.ended = std::async(std::launch::async, write).share();
    } catch (const std::system_error&) {
        // No thread to be had: done here and now, and settled at once.
        std::promise<WriteResult> now;
        now.set_value(write());
        pending.ended = now.get_future().share();
    }
    pending_.push_back(std::move(pending));
}

// The document a new history replaced, back as it was, when its snapshot 0 failed.
StepOutcome History::putBack(const WriteResult& result) {
    Refusal why{Refusal::Reason::StartNotWritten, {}, doc_.docName, replaced_->fileName};
    try {
        std::rethrow_exception(result.failure);
    } catch (const Failure& f) {
        why.causes = {f};
    } catch (...) {
        // Out of memory, or any other end of the writer: refused with no cause of its own.
    }
    doc_ = std::move(replaced_->doc);
    surface_.refresh();
    ids_ = std::move(replaced_->ids);
    firstLevel_ = replaced_->firstLevel;
    spareLevel_ = -1;
    replaced_.reset();
    // Its record may have gone before the rename that failed; it names the file it had.
    if (fileName_ && doc_.hasPicture()) {
        RecoveryRecord back = record();
        back.fileName = why.fileNameBack;
        try {
            folder_.writeRecord(back);
        } catch (const Failure&) {
            // Left to the next step, as any record that cannot be written.
        }
    }
    return why;
}

std::int16_t History::passedWrite(std::int16_t undoDelta) const {
    // Undo passes the write of the step it leaves; Redo that of the step it returns to, when it
    // has the picture in memory.
    const auto target = static_cast<std::int16_t>(doc_.undoLevel + undoDelta);
    return undoDelta < 0 ? doc_.undoLevel : spareHolds(target) ? target : std::int16_t(-1);
}

StepOutcome History::step(std::int16_t undoDelta) {
    const auto target = static_cast<std::int16_t>(doc_.undoLevel + undoDelta);
    const std::int16_t left = doc_.undoLevel;
    collectSpare();
    // Any write but the one the step passes is settled first, so that a refused write never
    // finds the counters beyond the step before it.
    if (StepOutcome earlier = settleAllBut(passedWrite(undoDelta)))
        return earlier;
    try {
        if (spareHolds(target)) {
            doc_.pixels.swap(doc_.spare);
        } else {
            // Read into the spare buffer once no write reads it (an edit at once after Undo
            // leaves it to the write of the step that Undo left, until its bytes are with the
            // system): the writes stay in flight, and a refusal of theirs comes when they settle.
            waitForRelease(doc_.spare);
            LoadSnapshot(doc_, SnapshotPath(target));
        }
    } catch (const Failure& f) {
        return Refusal{Refusal::Reason::SnapshotNotRead, {f}};
    } catch (const std::bad_alloc&) {
        return Refusal{Refusal::Reason::OutOfMemory, {}};
    }
    spareLevel_ = left;
    // The bytes are a snapshot's, fill bytes 0, and may be the ones a write in flight reads.
    surface_.refresh();
    setLevels(target, static_cast<std::int16_t>(doc_.redoLevel - undoDelta));
    writeRecord();
    return std::nullopt;
}

bool History::stepsAtOnce(std::int16_t undoDelta) const {
    if (undoDelta < 0 ? !canUndo() : doc_.redoLevel == 0)
        return false;
    if (spareMade_.valid() &&
        spareMade_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    if (!spareHolds(static_cast<std::int16_t>(doc_.undoLevel + undoDelta)))
        return false;
    // step() settles the writes in order up to the last one it does not pass: each of them must
    // have ended well, or settling it would wait, or read a picture back.
    const std::int16_t passed = passedWrite(undoDelta);
    auto last = std::find_if(pending_.rbegin(), pending_.rend(),
                             [&](const PendingWrite& w) { return !passes(w, passed); });
    return std::all_of(last, pending_.rend(), [](const PendingWrite& w) {
        if (w.ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        const WriteResult& result = w.ended.get();
        return !result.failure && !result.skipped;
    });
}

StepOutcome History::Undo() {
    if (!canUndo())
        return settle();
    return step(-1);
}

StepOutcome History::Redo() {
    if (doc_.redoLevel == 0)
        return settle();
    return step(+1);
}

} // namespace kx
