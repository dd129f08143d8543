/*
 * Asks the user for a path to open or save and remembers it; an empty answer counts as a cancel
 * and throws before the remembered path changes.
 */
#include "io/FileDialog.h"

#include <QFileInfo>

#include "document/Failure.h"
#include "io/UserInterface.h"

namespace kx {

void FileDialog::ShowOpen() {
    const QString path = ui_.chooseOpenPath(fileName_);
    if (path.isEmpty())
        throw Failure::cancelled();
    fileName_ = path;
}

void FileDialog::ShowSave() {
    const QString path = ui_.chooseSavePath(fileName_);
    if (path.isEmpty())
        throw Failure::cancelled();
    fileName_ = path;
}

QString FileDialog::FileTitle() const {
    return QFileInfo(fileName_).fileName();
}

} // namespace kx
