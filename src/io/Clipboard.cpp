#include "io/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "document/Failure.h"
#include "io/FileCommands.h"

namespace kx {

void Copy(Workspace& ws) {
    if (!ws.ui.isDocumentShown())
        return;
    // setImage replaces everything the clipboard held, so there is nothing to clear first.
    QGuiApplication::clipboard()->setImage(ws.surface.image());
}

void Paste(Workspace& ws) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard->mimeData();
    if (mime == nullptr || !mime->hasImage())
        return;
    try {
        if (!PromptSaveChanges(ws))
            return;
        ws.ui.setMousePointer(MousePointer::Hourglass);
        const QImage picture = clipboard->image();
        // Offered as a picture but not decodable: an ordinary failure, which ends silently.
        if (picture.isNull())
            throw Failure(QStringLiteral("clipboard picture unreadable"));
        BeginDocument(ws, picture, QStringLiteral("Clipboard"));
    } catch (const WorkingCopyFailure& f) {
        ws.ui.showMessage(workingCopyText(QStringLiteral("画像を貼り付けることが"), f));
    } catch (const Failure& f) {
        if (f.code() == FailureCode::PictureTooLarge)
            ws.ui.showMessage(tooLargeText());
    }
    ws.ui.setMousePointer(MousePointer::Default);
}

} // namespace kx
