#include "batch/BatchInputs.h"

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>

#include "files/Failure.h"

namespace kx::batch {
namespace {

struct Named {
    QString path;
    QString subfolder; // below the folder it was found in, for -o
};

QStringList readList(const QString& listPath, bool nulSeparated) {
    QFile file;
    const bool opened = listPath == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(listPath), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Failure(QStringLiteral("%1: %2").arg(listPath, file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("%1: %2").arg(listPath, file.errorString()));
    QStringList names;
    for (const QByteArray& name : data.split(nulSeparated ? '\0' : '\n'))
        if (!name.isEmpty())
            names << QFile::decodeName(name);
    return names;
}

const QSet<QString>& pictureSuffixes() {
    static const QSet<QString> suffixes = [] {
        QSet<QString> s{"bmp", "dib",  "rle", "ico", "cur", "gif", "jpg",  "jpeg",
                        "jpe", "jfif", "wmf", "emf", "png", "tif", "tiff", "webp"};
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            s.insert(QString::fromLatin1(f).toLower());
        return s;
    }();
    return suffixes;
}

// The picture files below `folder`, hidden ones and linked folders left out.
void addFolder(const QString& folder, std::vector<Named>& out) {
    if (!QFileInfo(folder).isReadable())
        throw Failure(QStringLiteral("%1: cannot read the folder").arg(folder));
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (pictureSuffixes().contains(info.suffix().toLower()))
            out.push_back({info.filePath(), root.relativeFilePath(info.path())});
    }
}

} // namespace

QString outputPathFor(const QString& input, const QString& outputFolder, const QString& subfolder,
                      OutputFormat format) {
    const QFileInfo info(input);
    const QString name = info.completeBaseName() + QLatin1Char('.') + outputSuffix(format);
    if (outputFolder.isEmpty())
        return QDir(info.path()).filePath(name);
    const QString folder = subfolder.isEmpty() || subfolder == QLatin1String(".")
                               ? outputFolder
                               : QDir(outputFolder).filePath(subfolder);
    return QDir(folder).filePath(name);
}

std::vector<BatchItem> collectItems(const BatchOptions& o) {
    QStringList names = o.files;
    if (!o.filesFrom.isEmpty())
        names += readList(o.filesFrom, o.nulSeparated);
    std::vector<Named> found;
    for (const QString& name : names) {
        if (o.recursive && QFileInfo(name).isDir())
            addFolder(name, found);
        else
            found.push_back({name, {}});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Named& a, const Named& b) { return a.path < b.path; });

    std::vector<BatchItem> items;
    QHash<QString, QString> claimed; // output path -> the input that writes it
    for (std::size_t place = 0; place < found.size(); ++place) {
        BatchItem item{
            found[place].path,
            outputPathFor(found[place].path, o.outputFolder, found[place].subfolder, o.format),
            place,
            {}};
        const QString key = QFileInfo(item.output).absoluteFilePath();
        if (!o.recursive && QFileInfo(item.input).isDir())
            item.refusal = QStringLiteral("is a folder (--recursive takes the files below it)");
        else if (const auto first = claimed.constFind(key); first != claimed.constEnd())
            item.refusal = QStringLiteral("same output %1 as %2").arg(item.output, *first);
        else
            claimed.insert(key, item.input);
        if (place % std::size_t(o.shardCount) == std::size_t(o.shardIndex))
            items.push_back(std::move(item));
    }
    return items;
}

} // namespace kx::batch
