#include "commands/Recover.h"

#include <new>
#include <utility>

#include <QImage>

#include "commands/FileCommands.h"
#include "commands/Texts.h"
#include "document/Snapshot.h"
#include "files/Failure.h"

namespace kx {
namespace {

QString restoreFailedText(const QString& cause) {
    return QStringLiteral("作業を復元できませんでした。\n%1").arg(cause);
}

// The recorded step read back and put on a surface of its own; nothing of the window changes.
struct RestoredPicture {
    Document document;
    PictureSurface surface;
};

RestoredPicture readBack(const SnapshotFolder& folder, const RecoveryRecord& record,
                         QColor background) {
    RestoredPicture picture{Document{}, PictureSurface(background)};
    LoadSnapshot(picture.document, folder.snapshotPath(record.undoLevel));
    const Document& d = picture.document;
    QImage blank(d.imageWidth, d.imageHeight, QImage::Format_BGR888);
    if (blank.isNull())
        throw std::bad_alloc();
    blank.fill(background);
    picture.surface.setPicture(blank);
    picture.surface.setDIBits(0, d.imageHeight, d.pixels.data(), d.infoHeader);
    return picture;
}

} // namespace

QString restoreWorkQuestion() {
    return QStringLiteral("前回終了しなかった作業が残っています。復元しますか？");
}

bool RestoreWork(Workspace& ws, SnapshotFolder& folder, const QString& from) {
    const bool elsewhere = from != folder.path();
    bool placed = false;
    ws.ui.setMousePointer(MousePointer::Hourglass);
    try {
        // Checked again: the files may have changed while the question was open.
        const std::optional<RecoveryRecord> record = findRecoverableWork(from);
        if (!record)
            throw Failure(QStringLiteral("%1: 作業用ファイルの形式が正しくありません").arg(from));
        if (elsewhere) {
            folder.deleteSnapshots();
            copySnapshots(from, folder.path(), record->undoLevel + record->redoLevel);
            placed = true;
        }
        RestoredPicture picture = readBack(folder, *record, ws.surface.background());

        // From here on nothing can fail: the window takes the work over.
        picture.document.docName = record->docName;
        picture.document.undoLevel = record->undoLevel;
        picture.document.redoLevel = record->redoLevel;
        picture.document.isModified = true;
        ws.doc = std::move(picture.document);
        ws.surface.adoptImage(picture.surface);
        ws.ui.showDocument();
        ws.cdlFile.setFileName(record->fileName);
        ws.ui.setMousePointer(MousePointer::Default);
        return true;
    } catch (const Failure& f) {
        ws.ui.setMousePointer(MousePointer::Default);
        ws.ui.showMessage(f.code() == FailureCode::PictureTooLarge
                              ? tooLargeText()
                              : restoreFailedText(f.message()));
    } catch (const std::bad_alloc&) {
        ws.ui.setMousePointer(MousePointer::Default);
        ws.ui.showMessage(outOfMemoryText());
    }
    if (placed) {
        // Only copies of the work, which `from` still holds.
        try {
            folder.deleteSnapshots();
        } catch (const Failure&) {
        }
    }
    return false;
}

bool OfferRecovery(Workspace& ws, SnapshotFolder& folder) {
    std::vector<QString> sources;
    if (!folder.isPrivate())
        sources.push_back(folder.path());
    for (const QString& abandoned : folder.abandonedWork())
        sources.push_back(abandoned);

    bool restored = false;
    for (const QString& source : sources) {
        if (restored)
            break;
        const bool abandoned = source != folder.path();
        if (!findRecoverableWork(source)) {
            if (abandoned)
                folder.dropAbandoned(source); // its work went bad since start-up
            continue;
        }
        const bool yes = ws.ui.askRestoreWork(restoreWorkQuestion());
        if (yes)
            restored = RestoreWork(ws, folder, source);
        if (abandoned && (restored || !yes))
            folder.dropAbandoned(source);
    }
    folder.releaseAbandoned();
    return restored;
}

} // namespace kx
