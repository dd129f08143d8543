/*
 * Passes the remembered name to the window's dialogs and turns the empty string they return for a
 * cancel into a thrown Failure.
 */
#include "commands/FileDialog.h"

#include <QFileInfo>

#include "commands/UserInterface.h"
#include "files/Failure.h"

namespace kx {

QString FileDialog::ShowOpen() {
    const QString path = ui_.chooseOpenPath(fileName_);
    if (path.isEmpty())
        throw Failure::cancelled();
    return path;
}

void FileDialog::ShowSave() {
    const QString path = ui_.chooseSavePath(fileName_);
    if (path.isEmpty())
        throw Failure::cancelled();
    fileName_ = path;
}

QString FileDialog::titleOf(const QString& path) {
    // Empty for an empty path or one that ends in a slash.
    return QFileInfo(path).fileName();
}

} // namespace kx
