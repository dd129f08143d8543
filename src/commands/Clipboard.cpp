#include "commands/Clipboard.h"

#include <algorithm>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "commands/Answering.h"
#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "files/Failure.h"
#include "formats/PictureLoader.h"

namespace kx {
namespace {

// The encoded picture formats another program offers, lossless ones first.
QStringList encodedFormats(const QMimeData& mime) {
    static const QStringList preferred{QStringLiteral("image/png"), QStringLiteral("image/bmp"),
                                       QStringLiteral("image/tiff")};
    QStringList formats;
    for (const QString& f : preferred)
        if (mime.hasFormat(f))
            formats << f;
    for (const QString& f : mime.formats())
        if (f.startsWith(QLatin1String("image/")) && !formats.contains(f))
            formats << f;
    return formats;
}

// The clipboard's picture. Bytes offered by another program go through the program's own loader,
// which tells a picture too large for the surface (PictureTooLarge) from data that is no picture;
// a picture this process placed is taken as it is. Throws an ordinary Failure when nothing on the
// clipboard can be read as a picture. The bytes are fetched here and decoded off the GUI thread;
// the clipboard is asked again after each decode, as its contents may have changed meanwhile.
QImage clipboardPicture() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr)
        throw Failure(QStringLiteral("clipboard emptied"));
    for (const QString& format : encodedFormats(*mime)) {
        const QByteArray bytes = mime->data(format);
        if (bytes.isEmpty())
            continue;
        try {
            return answered<QImage>([bytes, format] {
                QBuffer buffer;
                buffer.setData(bytes);
                buffer.open(QIODevice::ReadOnly);
                return decodePicture(buffer, format.mid(6).toLatin1());
            });
        } catch (const Failure& f) {
            if (f.code() == FailureCode::PictureTooLarge)
                throw;
            // Not readable in this format: another format may still be.
        }
        mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr)
            throw Failure(QStringLiteral("clipboard emptied"));
    }
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull())
        throw Failure(QStringLiteral("clipboard picture unreadable"));
    return image;
}

// Whether the clipboard offers a picture in any form.
bool offersPicture(const QMimeData* mime) {
    return mime != nullptr && (mime->hasImage() || !encodedFormats(*mime).isEmpty());
}

} // namespace

void Copy(Workspace& ws) {
    if (!settleHistory(ws) || !ws.doc.hasPicture())
        return;
    try {
        // setImage replaces everything the clipboard held, so there is nothing to clear first.
        QGuiApplication::clipboard()->setImage(ws.surface.image());
    } catch (const std::bad_alloc&) {
        ws.ui.showMessage(outOfMemoryText());
    }
}

void Paste(Workspace& ws) {
    if (!settleHistory(ws) || !offersPicture(QGuiApplication::clipboard()->mimeData()))
        return;
    try {
        if (!PromptSaveChanges(ws))
            return;
        ws.ui.setMousePointer(MousePointer::Hourglass);
        // Asked again: the save dialog's event loop may have let the clipboard change.
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!offersPicture(mime))
            throw Failure(QStringLiteral("clipboard emptied"));
        BeginDocument(ws, clipboardPicture(), clipboardDocName());
    } catch (const WorkingCopyFailure& f) {
        ws.ui.showMessage(workingCopyPasteText(f));
    } catch (const Failure& f) {
        // Any other failure ends silently: a cancel, a save already reported, no readable picture.
        if (f.code() == FailureCode::PictureTooLarge)
            ws.ui.showMessage(tooLargeText());
    } catch (const std::bad_alloc&) {
        ws.ui.showMessage(outOfMemoryText());
    }
    ws.ui.setMousePointer(MousePointer::Default);
}

} // namespace kx
