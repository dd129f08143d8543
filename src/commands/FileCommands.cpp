#include "commands/FileCommands.h"

#include <exception>
#include <memory>
#include <optional>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "formats/PictureLoader.h"
#include "formats/PictureMemory.h"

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

namespace {

// BeginDocument; `rows`, when given, holds `picture` itself as History::stage takes it.
void beginDocument(Workspace& ws, QImage& picture, ByteBuffer* rows, const QString& name) {
    // A picture made from the staged one in place, as it cannot be moved.
    struct Stage {
        History& history;
        const QImage& picture;
        ByteBuffer* rows;
        operator StagedPicture() const { return history.stage(picture, rows); }
    };
    // Both halves off the GUI thread: the snapshot is written and read back, and putting it in
    // place may wait for the file system (an old history's large files removed).
    runAnswering([&] {
        std::optional<StagedPicture> staged;
        try {
            staged.emplace(Stage{ws.history, picture, rows});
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

// A picture decoded off the GUI thread. Our decoders make it in memory the Document can keep:
// the spare buffer lent by the history when it has the size, else a buffer of its own.
struct Decoded {
    QImage picture;
    ByteBuffer rows; // what the decoder was given, when it asked
    bool rowsAreSpare = false;
    bool inRows = false; // `picture` is made in `rows`, in the surface's layout
    ByteBuffer lent;     // the spare buffer, when the decoder was not given it
    // What goes back to the history as its spare, and whether the decoder wrote in it.
    ByteBuffer back;
    bool backOverwritten = false;
    std::exception_ptr failure;
};

Decoded decodeFile(const QString& path, QColor background, ByteBuffer& lent) {
    Decoded d;
    d.lent.swap(lent);
    try {
        ProvidedPictureMemory into([&d](int, int, std::size_t bytes) {
            if (d.lent.size() == bytes) {
                d.rows.swap(d.lent);
                d.rowsAreSpare = true;
            } else {
                d.rows = ByteBuffer(bytes);
            }
            return d.rows.data();
        });
        d.picture = LoadPicture(path, background);
        // A decoder that composited a picture with alpha in wider memory left it at the start.
        const std::size_t bytes =
            std::size_t(paddedRowBytes(d.picture.width())) * std::size_t(d.picture.height());
        d.inRows = into.holds(d.picture) && bytes <= d.rows.size();
        if (d.inRows)
            d.rows.shrink(bytes);
    } catch (...) {
        d.picture = QImage();
        d.failure = std::current_exception();
    }
    // What the picture does not keep goes back, the spare written in or not; a picture made in
    // the spare without being its rows is copied out of it first.
    if (!d.inRows && d.rowsAreSpare) {
        if (!d.picture.isNull() && d.picture.constBits() >= d.rows.data() &&
            d.picture.constBits() < d.rows.data() + d.rows.size())
            d.picture = d.picture.copy();
        d.back.swap(d.rows);
        d.backOverwritten = true;
    } else {
        d.back.swap(d.lent);
    }
    return d;
}

} // namespace

void BeginDocument(Workspace& ws, QImage picture, const QString& name) {
    beginDocument(ws, picture, nullptr, name);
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
        auto lent = std::make_shared<ByteBuffer>(ws.history.lendSpare());
        Decoded d = answered<Decoded>([path, background = ws.surface.background(),
                                       lent] { return decodeFile(path, background, *lent); },
                                      true);
        ws.history.takeBackSpare(std::move(d.back), d.backOverwritten);
        if (d.failure)
            std::rethrow_exception(d.failure);
        beginDocument(ws, d.picture, d.inRows ? &d.rows : nullptr, FileDialog::titleOf(path));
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
