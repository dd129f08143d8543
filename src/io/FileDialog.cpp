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

QString FileDialog::nameFilter() {
    const QString filter = QString::fromUtf8(kFilter);
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    return filter.left(bar) + QStringLiteral(" (") +
           filter.mid(bar + 1).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
}

QString FileDialog::FileTitle() const {
    return QFileInfo(fileName_).fileName();
}

} // namespace kx
