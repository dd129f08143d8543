#include "document/History.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include <QFile>

#include "document/Snapshot.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

// The pixels of the snapshot at `path` read straight into `doc.pixels`, which it must match in
// size: for putting back what an operation left half-changed, with no second picture-sized
// buffer to allocate when memory may be what ran out.
void reloadPixels(Document& doc, const QString& path) {
    PosixFile file = PosixFile::openForReading(path);
    std::uint8_t head[kPixelOffset];
    file.readExactly(head, kPixelOffset);
    BitmapFileHeader fileHeader;
    BitmapInfoHeader info;
    decodeHeaders(head, fileHeader, info);
    if (info.biWidth != doc.imageWidth || info.biHeight != doc.imageHeight ||
        info.biBitCount != 24 || std::int64_t(info.biSizeImage) != doc.pixelBytes ||
        file.size() < kPixelOffset + std::int64_t(doc.pixelBytes))
        throw Failure(QStringLiteral("%1: 作業用ファイルの形式が正しくありません").arg(path));
    file.readExactlyAt(doc.pixels.data(), std::size_t(doc.pixelBytes), kPixelOffset);
}

} // namespace

void History::revertToCurrent(Refusal& why) {
    try {
        reloadPixels(doc_, SnapshotPath(doc_.undoLevel));
        pushPixels(doc_, surface_);
        surface_.refresh();
    } catch (const Failure& f) {
        why.cause += (why.cause.isEmpty() ? QString() : QStringLiteral("\n")) + f.message();
    } catch (const std::bad_alloc&) {
        // Only the copy of a shared surface image can fail here, and a surface that still shares
        // its image has not been written since: it shows the current snapshot already.
    }
}

Refusal History::abandonEdit(Refusal why) {
    revertToCurrent(why);
    return why;
}

History::~History() {
    if (pending_)
        pending_->ended.wait();
}

// Snapshot n of the surface as it is now: written here, or behind the screen.
void History::writeSnapshot(std::int16_t n) {
    if (!writeBehind_) {
        surface_.savePicture(SnapshotPath(n));
        return;
    }
    // The writer's own handle on the image: shared, and only read, until settle() drops it.
    PictureSurface source = surface_;
    source.setRefreshHandler({});
    auto write = [source = std::move(source), path = SnapshotPath(n), ended = writeEnded_] {
        std::exception_ptr failure;
        try {
            source.savePicture(path);
        } catch (...) {
            failure = std::current_exception();
        }
        if (ended)
            ended();
        return failure;
    };
    try {
        pending_ = PendingWrite{std::async(std::launch::async, std::move(write)), doc_.undoLevel,
                                doc_.redoLevel, doc_.isModified};
    } catch (const std::system_error&) {
        // No thread to be had: written here and now instead.
        surface_.savePicture(SnapshotPath(n));
    }
}

StepOutcome History::settle() {
    if (!pending_)
        return std::nullopt;
    const std::exception_ptr failure = pending_->ended.get();
    const PendingWrite was{{}, pending_->undoLevel, pending_->redoLevel, pending_->isModified};
    pending_.reset();
    if (!failure)
        return std::nullopt;
    Refusal why{Refusal::Reason::SnapshotNotWritten, QString()};
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        why.cause = f.message();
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
        return abandonEdit({Refusal::Reason::HistoryFull, QString()});
    try {
        if (!surfaceHoldsPixels)
            pushPixels(doc_, surface_);
        surface_.refresh();
        const auto next = static_cast<std::int16_t>(doc_.undoLevel + 1);
        writeSnapshot(next);
        setLevels(next, 0);
        doc_.isModified = true;
        return std::nullopt;
    } catch (const Failure& f) {
        return abandonEdit({Refusal::Reason::SnapshotNotWritten, f.message()});
    } catch (const std::bad_alloc&) {
        return abandonEdit({Refusal::Reason::OutOfMemory, QString()});
    }
}

StagedPicture History::stage(const QImage& picture) const {
    StagedPicture staged{PictureSurface(surface_.background()), Document{}, folder_.stagedPath()};
    staged.surface.setPicture(picture);
    try {
        staged.surface.savePicture(staged.snapshotPath);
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
        throw Failure(QStringLiteral("%1: 作業用ファイルを書き込めません (%2)")
                          .arg(SnapshotPath(0), systemError(err)));
    }
    // The new history's snapshot 0 is in place; from here on nothing can fail.
    doc_ = std::move(staged.document);
    doc_.docName = docName;
    setLevels(0, 0);
    doc_.isModified = false;
    surface_.adoptImage(staged.surface);
    // The old history's files can no longer be reached. One that cannot be removed is only
    // clutter: nothing reads a file beyond the counters, and the next start or shut-down tries
    // again.
    try {
        folder_.deleteSnapshots(0);
    } catch (const Failure&) {
    }
}

StepOutcome History::step(std::int16_t undoDelta) {
    const auto target = static_cast<std::int16_t>(doc_.undoLevel + undoDelta);
    try {
        // Made writable first, so that nothing can fail once the Document holds the new step.
        surface_.makeWritable();
        LoadSnapshot(doc_, SnapshotPath(target));
    } catch (const Failure& f) {
        return Refusal{Refusal::Reason::SnapshotNotRead, f.message()};
    } catch (const std::bad_alloc&) {
        return Refusal{Refusal::Reason::OutOfMemory, QString()};
    }
    pushPixels(doc_, surface_);
    surface_.refresh();
    setLevels(target, static_cast<std::int16_t>(doc_.redoLevel - undoDelta));
    return std::nullopt;
}

StepOutcome History::Undo() {
    if (StepOutcome earlier = settle())
        return earlier;
    if (doc_.undoLevel == 0)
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
