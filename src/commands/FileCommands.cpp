#include "commands/FileCommands.h"

#include <optional>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "formats/PictureLoader.h"

namespace kx {
namespace {

// Writes picDoc's image to `path`; a failure is shown to the user, then passed on as
// AlreadyReported.
void writeReported(Workspace& ws, const QString& path) {
    try {
        const AtomicWriteOptions options = userFileWrite(ws.history.folder().lastingPath());
        runAnswering([&] { ws.surface.savePicture(path, options); });
    } catch (const Failure& f) {
        ws.ui.showMessage(saveFailedText(path, f));
        throw Failure(FailureCode::AlreadyReported, f.message());
    }
}

// The end both saves share once the picture is on the screen; only a written file clears the flag.
void finishSave(Workspace& ws, bool askForName) {
    try {
        if (askForName)
            ws.cdlFile.ShowSave();
        writeReported(ws, ws.cdlFile.FileName());
        ws.doc.isModified = false;
        // Saved work is no longer offered after a crash.
        ws.history.writeRecord();
    } catch (const Failure& f) {
        // A cancel stays silent and a failed write has been shown; nothing else fails here.
        if (!f.endsQuietly())
            ws.ui.showMessage(saveFailedText(ws.cdlFile.FileName(), f));
    } catch (const std::bad_alloc&) {
        ws.ui.showMessage(outOfMemoryText());
    }
}

} // namespace

QString clipboardDocName() {
    return QStringLiteral("Clipboard");
}

bool PromptSaveChanges(Workspace& ws) {
    if (!ws.doc.isModified)
        return true;
    switch (ws.ui.askSaveChanges(saveChangesQuestion(ws.doc.docName))) {
    case SaveChangesAnswer::Cancel:
        return false;
    case SaveChangesAnswer::No:
        return true;
    case SaveChangesAnswer::Yes:
        break;
    }
    ws.cdlFile.ShowSave();
    writeReported(ws, ws.cdlFile.FileName());
    return true;
}

void BeginDocument(Workspace& ws, QImage picture, const QString& name) {
    // A picture made from the staged one in place, as it cannot be moved.
    struct Stage {
        History& history;
        const QImage& picture;
        operator StagedPicture() const { return history.stage(picture); }
    };
    // Both halves off the GUI thread: the snapshot is written and read back, and putting it in
    // place may wait for the file system (an old history's large files removed).
    runAnswering([&] {
        std::optional<StagedPicture> staged;
        try {
            staged.emplace(Stage{ws.history, picture});
        } catch (const Failure& f) {
            if (f.code() == FailureCode::PictureTooLarge)
                throw;
            throw WorkingCopyFailure(f);
        }
        // The Document holds the pixels now; the decoded picture goes before the history
        // makes its spare buffer.
        picture = QImage();
        try {
            ws.history.StartHistory(*staged, name);
        } catch (const Failure& f) {
            throw WorkingCopyFailure(f);
        }
    });
    ws.ui.showDocument();
}

namespace {

// Open's road: the prompt, `choose` gives the file's name (the dialog, or a name given another
// way), then the picture is read and becomes the document; only then is the name FileName.
template <class Choose> void openChosen(Workspace& ws, Choose choose) {
    if (!settleHistory(ws))
        return;
    QString path;
    try {
        if (!PromptSaveChanges(ws))
            return;
        path = choose();
        // What the picture leaves transparent shows the surface's own background. The load
        // changes nothing until it has ended, so a close request meanwhile may abandon it.
        QImage picture = answered<QImage>(
            [path, background = ws.surface.background()] { return LoadPicture(path, background); },
            true);
        BeginDocument(ws, std::move(picture), FileDialog::titleOf(path));
        ws.cdlFile.setFileName(path);
    } catch (const WorkingCopyFailure& f) {
        ws.ui.showMessage(workingCopyOpenText(f));
    } catch (const Failure& f) {
        if (f.code() == FailureCode::PictureTooLarge)
            ws.ui.showMessage(tooLargeText());
        else if (!f.endsQuietly())
            ws.ui.showMessage(notPictureText(path));
    } catch (const std::bad_alloc&) {
        ws.ui.showMessage(outOfMemoryText());
    }
}

} // namespace

void Open(Workspace& ws) {
    openChosen(ws, [&] { return ws.cdlFile.ShowOpen(); });
}

void OpenFile(Workspace& ws, const QString& path) {
    openChosen(ws, [&] { return path; });
}

void Save(Workspace& ws) {
    if (!settleHistory(ws) || !ws.doc.hasPicture())
        return;
    const QString& name = ws.doc.docName;
    finishSave(ws, name == clipboardDocName() || name.isEmpty());
}

void SaveAs(Workspace& ws) {
    if (!settleHistory(ws) || !ws.doc.hasPicture())
        return;
    finishSave(ws, true);
}

} // namespace kx
