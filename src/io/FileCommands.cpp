#include "io/FileCommands.h"

#include "io/PictureLoader.h"

namespace kx {
namespace {

const QString kClipboardName = QStringLiteral("Clipboard");

// The cause without the path in front, when the failure names the file the message names too.
QString causeOf(const QString& path, const Failure& f) {
    const QString prefix = path + QStringLiteral(": ");
    return f.message().startsWith(prefix) ? f.message().mid(prefix.size()) : f.message();
}

// Writes picDoc's image to `path`; a failure is shown to the user, then passed on.
void writeReported(Workspace& ws, const QString& path) {
    try {
        ws.surface.savePicture(path, userFileWrite(ws.history.folder().lastingPath()));
    } catch (const Failure& f) {
        ws.ui.showMessage(saveFailedText(path, f));
        throw;
    }
}

// The end both saves share once the picture is on the screen; only a written file clears the flag.
void finishSave(Workspace& ws, bool askForName) {
    try {
        if (askForName)
            ws.cdlFile.ShowSave();
        writeReported(ws, ws.cdlFile.FileName());
        ws.doc.isModified = false;
    } catch (const Failure&) {
        // A cancel stays silent; a failed write has been shown.
    }
}

} // namespace

QString tooLargeText() {
    return QStringLiteral("ファイルが大きすぎます。");
}

QString notPictureText(const QString& fileName) {
    return fileName.right(3) + QStringLiteral(" 形式のファイルではありません。");
}

QString workingCopyText(const QString& what, const Failure& cause) {
    return QStringLiteral("作業用ファイルを書き込めないため、%1できませんでした。\n%2")
        .arg(what, cause.message());
}

QString saveFailedText(const QString& path, const Failure& cause) {
    return QStringLiteral("%1 を保存できませんでした。\n%2").arg(path, causeOf(path, cause));
}

bool PromptSaveChanges(Workspace& ws) {
    if (!ws.doc.isModified)
        return true;
    switch (ws.ui.askSaveChanges(ws.doc.docName +
                                 QStringLiteral(" は変更されています。保存しますか？"))) {
    case SaveChangesAnswer::Cancel:
        return false;
    case SaveChangesAnswer::No:
        return true;
    case SaveChangesAnswer::Yes:
        break;
    }
    ws.cdlFile.ShowSave();
    try {
        writeReported(ws, ws.cdlFile.FileName());
    } catch (const Failure& f) {
        throw Failure(FailureCode::Cancelled, f.message());
    }
    return true;
}

void BeginDocument(Workspace& ws, const QImage& picture, const QString& name) {
    StagedPicture staged = [&] {
        try {
            return ws.history.stage(picture);
        } catch (const Failure& f) {
            if (f.code() == FailureCode::PictureTooLarge)
                throw;
            throw WorkingCopyFailure(f);
        }
    }();
    // From here on the new picture replaces the old one. stage() has already written and read
    // its snapshot, so only interference from outside can still make StartHistory fail.
    ws.history.showStaged(staged);
    ws.ui.showDocument();
    ws.doc.docName = name;
    try {
        ws.history.StartHistory(staged);
    } catch (const Failure& f) {
        throw WorkingCopyFailure(f);
    }
}

namespace {

// Open's road: the prompt, `choose` puts the file's name into cdlFile (the dialog, or a name given
// another way), then the picture is read and becomes the document.
template <class Choose> void openChosen(Workspace& ws, Choose choose) {
    // A file that fails to open must not stay the dialog's last path: Save, which writes there
    // without asking, would then overwrite it (a text file, say) with the picture shown.
    QString previous;
    bool chosen = false;
    try {
        if (!PromptSaveChanges(ws))
            return;
        previous = ws.cdlFile.FileName();
        choose();
        chosen = true;
        const QImage picture = LoadPicture(ws.cdlFile.FileName());
        BeginDocument(ws, picture, ws.cdlFile.FileTitle());
        return;
    } catch (const WorkingCopyFailure& f) {
        ws.ui.showMessage(workingCopyText(QStringLiteral("画像を開くことが"), f));
    } catch (const Failure& f) {
        if (f.code() == FailureCode::PictureTooLarge)
            ws.ui.showMessage(tooLargeText());
        else if (f.code() != FailureCode::Cancelled)
            ws.ui.showMessage(notPictureText(ws.cdlFile.FileName()));
    }
    if (chosen)
        ws.cdlFile.restoreFileName(previous);
}

} // namespace

void Open(Workspace& ws) {
    openChosen(ws, [&] { ws.cdlFile.ShowOpen(); });
}

void OpenFile(Workspace& ws, const QString& path) {
    openChosen(ws, [&] { ws.cdlFile.choose(path); });
}

void Save(Workspace& ws) {
    if (!ws.ui.isDocumentShown())
        return;
    const QString& name = ws.doc.docName;
    finishSave(ws, name == kClipboardName || name.isEmpty());
}

void SaveAs(Workspace& ws) {
    if (!ws.ui.isDocumentShown())
        return;
    finishSave(ws, true);
}

} // namespace kx
