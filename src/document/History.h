#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>

#include "document/Document.h"
#include "document/PictureSurface.h"
#include "document/Recovery.h"
#include "document/Refusal.h"
#include "document/SnapshotFolder.h"

namespace kx {

// A new picture made ready to become the document: its Document taken from the picture as the
// surface shows it (the bytes its snapshot 0 holds) and snapshot 0, already written. Nothing of
// the current document has been touched to make it but its spare buffer.
struct StagedPicture {
    Document document;
    QString snapshotPath;
    SnapshotId id;
    // False when snapshot 0 is left to be written behind the screen by StartHistory.
    bool written = false;
};

// The edit history: the row of snapshot files and the two counters of the Document.
// A step that cannot be done whole is refused and leaves everything as it was; the refusal is
// returned for the command to tell the user. Nothing here shows anything or sets the pointer.
class History {
public:
    // From here on `surface` shows `doc`.
    History(Document& doc, PictureSurface& surface, const SnapshotFolder& folder)
        : doc_(doc), surface_(surface), folder_(folder) {
        surface_.show(doc_);
    }
    ~History();

    // From here on an edit's snapshot is written behind the screen, on a thread of its own, while
    // the user looks at the result; `writeEnded` is called on that thread when a write has ended.
    // Whoever reads or changes the document, the surface or the snapshot files first calls
    // settle() (every command does), except the steps that know which write they may pass:
    // an edit starts with beginEdit(), Undo and Redo take no write of their own. The writer reads
    // the Document's pixel buffer of its step until its bytes are with the system, and no one
    // writes that buffer before; the next edit's write may run beside it from the other buffer
    // (the pixels and the spare), and puts its snapshot in place only after it.
    void writeBehind(std::function<void()> writeEnded) {
        writeBehind_ = true;
        writeEnded_ = std::move(writeEnded);
    }
    bool hasPendingWrite() const { return !pending_.empty(); }

    // From here on every step writes the recovery record (Recovery.h) as part of itself, in an
    // order that leaves the old state or the new one to a later start whatever instant the run
    // ends at: the snapshot first, then the record naming it (an edit after Undo first takes the
    // redo steps out of the record, as one of their snapshots is about to be replaced).
    // `fileName` gives the file dialog's path for it.
    void keepRecord(std::function<QString()> fileName) { fileName_ = std::move(fileName); }
    // The record of the history as it stands (no write in flight).
    RecoveryRecord record() const;
    // Writes record() unless it is the one written last, when records are kept, a picture is
    // open and no write is in flight: for what changes outside the steps (a Save, a new file
    // name). A record that cannot be written is left for the next step: an older record only
    // offers an earlier state.
    void writeRecord() const;
    // Takes over the history of recovered work, whose snapshots `record` names and which the
    // Document already holds: Undo stops at its firstLevel.
    void resume(const RecoveryRecord& record);
    bool canUndo() const { return doc_.undoLevel > firstLevel_; }
    // Waits for the snapshot write in flight, if any. When it failed, its edit is refused whole,
    // as CommitEdit refuses one: the picture back to the snapshot before it, the counters, the
    // flag and the files as they were.
    [[nodiscard]] StepOutcome settle();
    // Settles the writes that have ended, waiting for none.
    [[nodiscard]] StepOutcome settleEnded();

    QString SnapshotPath(std::int16_t n) const { return folder_.snapshotPath(n); }
    void DeleteSnapshots() const { folder_.deleteSnapshots(); }
    const SnapshotFolder& folder() const { return folder_; }

    // The first step of every image operation, before it changes `pixels`: makes them the
    // operation's own while a write in flight reads the buffer they lie in (the step before is
    // kept in the spare buffer for Undo). `overwritesAll` says the operation writes every byte
    // without reading one, so nothing needs copying. When an earlier edit's write is refused here,
    // that refusal is returned and the operation must not run.
    [[nodiscard]] StepOutcome beginEdit(bool overwritesAll = false);
    // While an edit begun with beginEdit(true) runs, the bytes of the picture it starts from (the
    // current step's), for an operation that makes the pixels from them without changing them:
    // the spare buffer when the step was kept there, otherwise the pixels themselves.
    const std::uint8_t* stepPicture() const {
        return spareHolds(doc_.undoLevel) ? doc_.spare.data() : doc_.pixels.data();
    }
    // The last step of every image operation: shows `pixels`, writes the next snapshot and moves
    // the counters on. When refused, the current snapshot's picture is back on the surface and in
    // `pixels`. `fillBytesClear` says their fill bytes are 0 already (a kernel that writes every
    // byte of the rows has set them), so they need not be cleared again.
    [[nodiscard]] StepOutcome CommitEdit(bool fillBytesClear = false);
    // For an operation that could not finish (`why`): `pixels` and the surface back to the
    // current snapshot, as a refused CommitEdit leaves them.
    [[nodiscard]] Refusal abandonEdit(Refusal why);

    // Makes `picture` ready to become the document (the first half of Open and Paste): throws
    // PictureTooLarge when the surface cannot hold it, any other Failure when its snapshot cannot
    // be written, std::bad_alloc when memory runs out. Changes nothing, but may take the
    // Document's spare buffer for the new pixels. Behind the screen the snapshot is left to
    // StartHistory.
    // `rows`, when given, holds `picture` itself, decoded there top-down in the surface's layout
    // and exactly its pixel bytes long: it becomes the new pixels, turned over in place, with no
    // copy (what stays in it is for the caller to drop).
    StagedPicture stage(const QImage& picture, ByteBuffer* rows = nullptr);
    // The spare buffer, for the next picture to be decoded into, when no write reads it (else
    // nothing); a command settles the history first. takeBackSpare gives back what the picture
    // did not keep, `overwritten` when a decode wrote in it: then it no longer holds a step.
    ByteBuffer lendSpare();
    void takeBackSpare(ByteBuffer spare, bool overwritten);
    // Starts the new history `docName` from what stage() made. The staged snapshot is renamed to
    // snapshot 0 first; when that fails, a Failure leaves the current document, its files and the
    // surface as they were. After it nothing can fail: the Document, the surface, the name, the
    // counters and the flag are replaced, and the old history's files removed.
    // Behind the screen the new picture is the document at once, while snapshot 0 is written,
    // put in place and the old files removed on the writer's thread; the replaced document is
    // kept until then, and comes back whole when that fails (settled as StartNotWritten).
    void StartHistory(StagedPicture& staged, const QString& docName);

    // Nothing happens (and nothing is returned) when there is no step to walk. The picture comes
    // from the spare buffer when it holds the step (the one an edit or a walk left), otherwise
    // from its snapshot; neither waits for the write of the step it leaves, nor Redo for that of
    // the step it returns to when that picture is in memory. A snapshot read into the spare buffer
    // waits only until a write that reads that buffer has handed its bytes over.
    [[nodiscard]] StepOutcome Undo();
    [[nodiscard]] StepOutcome Redo();
    // Whether Undo (-1) or Redo (+1) would take its picture from memory and wait for no write:
    // such a step is over in a moment and needs no thread of its own.
    bool stepsAtOnce(std::int16_t undoDelta) const;

private:
    struct WriteResult {
        std::exception_ptr failure;
        // Not written, as a write before it was refused.
        bool skipped = false;
        SnapshotId id;
        // The ids of steps firstLevel to this one, with this write's and those before it.
        std::vector<SnapshotId> ids;
        bool recordWritten = false;
    };
    struct PendingWrite {
        std::shared_future<WriteResult> ended;
        // Set by the writer once the write has ended, just before it tells the window.
        std::shared_ptr<std::atomic<bool>> done;
        // The buffer the writer reads, until it sets `released`: once its bytes are with the
        // system, before the snapshot is put in place (which may wait for the write before).
        const std::uint8_t* source;
        std::shared_ptr<std::atomic<bool>> released;
        std::int16_t undoLevel;
        std::int16_t redoLevel;
        bool isModified;
        std::int16_t level;
        RecoveryRecord record;
        // Snapshot 0 of a new history.
        bool starts = false;
    };
    // The document a new history replaced while its snapshot 0 is written.
    struct Replaced {
        Document doc;
        std::vector<SnapshotId> ids;
        std::int16_t firstLevel;
        QString fileName;
    };
    StepOutcome putBack(const WriteResult& result);
    void writeSnapshot(std::int16_t n);
    RecoveryRecord recordAfterEdit(std::int16_t n) const;
    bool isHeld(const ByteBuffer& buffer) const;
    // Waits until no write reads `buffer`, whether or not those writes have ended.
    void waitForRelease(const ByteBuffer& buffer) const;
    std::function<void()> endedCall(std::shared_ptr<std::atomic<bool>> done) const;
    // Settles the writes in flight in order, all of them or all but one for step `keep`.
    StepOutcome settleAllBut(std::int16_t keep);
    // Whether settleAllBut(keep) lets `w` stay in flight.
    static bool passes(const PendingWrite& w, std::int16_t keep);
    // The step whose write an Undo (-1) or Redo (+1) lets stay in flight, or -1.
    std::int16_t passedWrite(std::int16_t undoDelta) const;
    // Whether the spare buffer holds the picture of step `level`.
    bool spareHolds(std::int16_t level) const {
        return spareLevel_ == level && doc_.spare.size() == doc_.pixels.size();
    }
    StepOutcome settleFront();
    // Takes the spare buffer made behind the screen for a new history, once it is ready.
    void collectSpare();
    void setId(std::int16_t n, const SnapshotId& id);
    StepOutcome step(std::int16_t undoDelta);
    void revertToCurrent(Refusal& why);
    // Every change of the counters passes here.
    void setLevels(std::int16_t undo, std::int16_t redo) {
        doc_.undoLevel = undo;
        doc_.redoLevel = redo;
    }

    Document& doc_;
    PictureSurface& surface_;
    const SnapshotFolder& folder_;
    bool writeBehind_ = false;
    std::function<void()> writeEnded_;
    std::deque<PendingWrite> pending_;
    // The step whose picture doc_.spare holds, or -1.
    std::int16_t spareLevel_ = -1;
    std::optional<Replaced> replaced_;
    std::future<ByteBuffer> spareMade_;
    std::function<QString()> fileName_;
    // The id of every snapshot from firstLevel_ to undoLevel + redoLevel, by level.
    std::vector<SnapshotId> ids_;
    std::int16_t firstLevel_ = 0;
};

inline constexpr std::int16_t kHistoryLimit = 32767;

} // namespace kx
