/*
 * Takes the path to open from a drop's data, giving up at the first test that fails; later URLs
 * are not looked at.
 */
#include "app/DroppedFile.h"

#include <QMimeData>
#include <QUrl>

namespace kx {

std::optional<QString> droppedFile(const QMimeData& data) {
    if (!data.hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return std::nullopt;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace kx
