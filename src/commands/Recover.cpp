#include "commands/Recover.h"

#include <new>
#include <utility>

#include "commands/FileCommands.h"
#include "commands/Texts.h"
#include "document/Snapshot.h"
#include "files/Failure.h"
#include "files/Logging.h"

namespace kx {

bool RestoreWork(Workspace& ws, SnapshotFolder& folder, const QString& from) {
    const bool elsewhere = from != folder.path();
    bool placed = false;
    ws.ui.setMousePointer(MousePointer::Hourglass);
    try {
        // Checked again: the files may have changed while the question was open.
        const FoundWork found = findRecoverableWork(from);
        if (found.kind != FoundWork::Kind::Offered)
            throw Failure(FailureCode::WorkingFileMalformed, from);
        const RecoveryRecord& record = found.record;
        if (elsewhere) {
            // Copies first and the record naming them next; `from` keeps its set whole until
            // then, and goes (its record first) only once this folder holds one.
            folder.deleteSnapshots();
            placed = true;
            copySnapshots(from, folder.path(), record);
        }
        // The recorded step read back; nothing of the window changes.
        Document restored;
        LoadSnapshot(restored, folder.snapshotPath(record.undoLevel));
        // The record of what is brought back, in this folder: a lost step no longer counted.
        folder.writeRecord(record);

        // From here on nothing can fail: the window takes the work over.
        restored.docName = record.docName;
        restored.undoLevel = record.undoLevel;
        restored.redoLevel = record.redoLevel;
        restored.isModified = true;
        ws.doc = std::move(restored);
        ws.history.resume(record);
        ws.surface.refresh();
        ws.ui.showDocument();
        ws.cdlFile.setFileName(record.fileName);
        ws.ui.setMousePointer(MousePointer::Default);
        return true;
    } catch (const Failure& f) {
        ws.ui.setMousePointer(MousePointer::Default);
        ws.ui.showMessage(f.code() == FailureCode::PictureTooLarge
                              ? tooLargeText()
                              : restoreFailedText(failureText(f)));
    } catch (const std::bad_alloc&) {
        ws.ui.setMousePointer(MousePointer::Default);
        ws.ui.showMessage(outOfMemoryText());
    }
    if (placed) {
        // Only copies of the work, which `from` still holds.
        try {
            folder.deleteSnapshots();
        } catch (const Failure& f) {
            qCDebug(kestrixLog) << "copies of a failed restore left:" << failureText(f);
        }
    }
    return false;
}

bool OfferRecovery(Workspace& ws, SnapshotFolder& folder) {
    // A picture an in-place Save kept when the run died: told once where it is.
    for (const QString& copy : folder.unreportedKeptCopies()) {
        ws.ui.showMessage(keptCopyText(copy));
        try {
            folder.noteReported(copy);
        } catch (const Failure& f) {
            // Told again at the next start.
            qCDebug(kestrixLog) << "kept copy not noted as reported:" << f.message();
        }
    }

    std::vector<QString> sources;
    if (!folder.isPrivate())
        sources.push_back(folder.path());
    for (const QString& abandoned : folder.abandonedWork())
        sources.push_back(abandoned);

    bool restored = false;
    std::vector<SnapshotId> restoredIds;
    for (const QString& source : sources) {
        const bool abandoned = source != folder.path();
        const FoundWork found = findRecoverableWork(source);
        bool done = true;
        switch (found.kind) {
        case FoundWork::Kind::Nothing:
            done = abandoned; // its work went since start-up
            break;
        case FoundWork::Kind::Saved:
            break;
        case FoundWork::Kind::Lost:
            // Told before anything is removed.
            ws.ui.showMessage(workLostText());
            break;
        case FoundWork::Kind::Offered:
            if (restored) {
                // A take-over cut short leaves the same work in both folders: that copy goes.
                // Other work waits for a later start (there is one document).
                done = abandoned && found.record.snapshots == restoredIds;
                break;
            }
            if (ws.ui.askRestoreWork(restoreWorkQuestion(found))) {
                done = restored = RestoreWork(ws, folder, source);
                restoredIds = found.record.snapshots;
            } else {
                done = abandoned; // asking deletes nothing of this instance's own
            }
            break;
        }
        if (!done)
            continue;
        if (abandoned) {
            folder.dropAbandoned(source);
        } else if (!restored) {
            // Saved or lost work: nothing of it stays behind.
            try {
                folder.deleteSnapshots();
            } catch (const Failure& f) {
                qCDebug(kestrixLog) << "saved or lost work's snapshots left:" << failureText(f);
            }
        }
    }
    folder.releaseAbandoned();
    return restored;
}

} // namespace kx
