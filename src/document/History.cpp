#include "document/History.h"

#include <QFile>

#include "document/Failure.h"
#include "document/Snapshot.h"

namespace kx {
namespace {

const QString kStagedName = QStringLiteral("kxnew.part");

} // namespace

void History::pushToSurface() {
    surface_.setDIBits(0, doc_.imageHeight, doc_.pixels.data(), doc_.infoHeader);
}

bool History::CommitEdit() {
    // Nothing may depend on what an operation left in the fill bytes: snapshots hold 0 there.
    clearFillBytes(doc_.view());
    pushToSurface();
    surface_.refresh();

    QString refusal;
    if (doc_.undoLevel >= kHistoryLimit) {
        refusal =
            QStringLiteral("編集の履歴が上限 (%1 回) に達したため、この操作は取り消されました。")
                .arg(kHistoryLimit);
    } else {
        const auto next = static_cast<std::int16_t>(doc_.undoLevel + 1);
        try {
            surface_.savePicture(SnapshotPath(next));
            doc_.undoLevel = next;
            doc_.redoLevel = 0;
            doc_.isModified = true;
        } catch (const Failure& f) {
            refusal =
                QStringLiteral("作業用ファイルを書き込めないため、この操作は取り消されました。\n%1")
                    .arg(f.message());
        }
    }
    if (!refusal.isEmpty()) {
        // Back to the picture of the current snapshot, on screen and in `pixels`.
        try {
            LoadSnapshot(doc_, SnapshotPath(doc_.undoLevel));
            pushToSurface();
            surface_.refresh();
        } catch (const Failure& f) {
            refusal += QLatin1Char('\n') + f.message();
        }
    }
    feedback_.setMousePointer(MousePointer::Default);
    if (!refusal.isEmpty())
        feedback_.showMessage(refusal);
    return refusal.isEmpty();
}

StagedPicture History::stage(const QImage& picture) const {
    StagedPicture staged{PictureSurface(surface_.background()), Document{}, QString()};
    staged.surface.setPicture(picture);
    staged.snapshotPath = folder_.path() + QLatin1Char('/') + kStagedName;
    try {
        staged.surface.savePicture(staged.snapshotPath);
        LoadSnapshot(staged.document, staged.snapshotPath);
    } catch (...) {
        QFile::remove(staged.snapshotPath);
        throw;
    }
    return staged;
}

void History::showStaged(StagedPicture& staged) {
    surface_.adoptImage(staged.surface);
}

void History::StartHistory(StagedPicture& staged) {
    const QString docName = doc_.docName;
    doc_ = std::move(staged.document);
    doc_.docName = docName;
    doc_.undoLevel = 0;
    doc_.redoLevel = 0;
    doc_.isModified = false;
    // The old history is unreachable from here on; a file that cannot be removed is only clutter,
    // and the next start or shut-down tries again.
    try {
        DeleteSnapshots();
    } catch (const Failure&) {
    }
    if (!QFile::rename(staged.snapshotPath, SnapshotPath(0))) {
        // The same folder and no file in the way: only outside interference gets here.
        QFile::remove(SnapshotPath(0));
        if (!QFile::rename(staged.snapshotPath, SnapshotPath(0)))
            throw Failure(
                QStringLiteral("%1: 作業用ファイルを書き込めません").arg(SnapshotPath(0)));
    }
}

void History::step(std::int16_t undoDelta) {
    feedback_.setMousePointer(MousePointer::Hourglass);
    const std::int16_t undo = doc_.undoLevel;
    const std::int16_t redo = doc_.redoLevel;
    doc_.undoLevel = static_cast<std::int16_t>(undo + undoDelta);
    doc_.redoLevel = static_cast<std::int16_t>(redo - undoDelta);
    try {
        LoadSnapshot(doc_, SnapshotPath(doc_.undoLevel));
    } catch (const Failure& f) {
        doc_.undoLevel = undo;
        doc_.redoLevel = redo;
        feedback_.setMousePointer(MousePointer::Default);
        feedback_.showMessage(
            QStringLiteral("作業用ファイルを読み込めないため、この操作は取り消されました。\n%1")
                .arg(f.message()));
        return;
    }
    pushToSurface();
    surface_.refresh();
    feedback_.setMousePointer(MousePointer::Default);
}

void History::Undo() {
    if (doc_.undoLevel == 0)
        return;
    step(-1);
}

void History::Redo() {
    if (doc_.redoLevel == 0)
        return;
    step(+1);
}

} // namespace kx
