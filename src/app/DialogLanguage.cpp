/*
 * Puts a Qt file dialog into the window's locale. speakWindowLanguage lays a proxy over the
 * dialog's file model, and the proxy rewrites the displayed size, folder type and date while other
 * requests go to the source model.
 */
#include "app/DialogLanguage.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

namespace kx {
namespace {

// The columns of the file system model behind Qt's file dialog.
enum Column { kName, kSize, kType, kModified };

class FileListInLocale : public QIdentityProxyModel {
public:
    FileListInLocale(const QLocale& locale, QObject* parent)
        : QIdentityProxyModel(parent), locale_(locale) {}

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Other roles, such as icons, keep the source's answer, and the columns below need a
        // QFileSystemModel to query.
        if (role != Qt::DisplayRole || files == nullptr)
            return QIdentityProxyModel::data(index, role);
        // The file system model accepts only its own indexes, so the proxy's index is mapped
        // first.
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case kSize:
            if (!files->isDir(source))
                return locale_.formattedDataSize(files->size(source));
            break;
        case kType:
            // The dialog's own translations name folders and drives (a file's type comes from
            // the MIME database, in the default locale).
            if (files->isDir(source))
                return QCoreApplication::translate(
                    "QFileDialog", files->fileInfo(source).isRoot() ? "Drive" : "Folder");
            break;
        case kModified:
            return locale_.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QLocale locale_;
};

} // namespace

QLocale windowLocale() {
    return QLocale(QLocale::Japanese, QLocale::Japan);
}

void speakWindowLanguage(QFileDialog& dialog) {
    // Qt ignores a proxy model on a native dialog, so this option comes first.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLocale(windowLocale());
    // The proxy copies the locale just set, and the dialog, as its parent, deletes it.
    dialog.setProxyModel(new FileListInLocale(dialog.locale(), &dialog));
}

} // namespace kx
