#include "batch/BatchInputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QSet>

#include "batch/BatchFiles.h"
#include "files/Failure.h"
#include "files/NativeName.h"

namespace kx::batch {
namespace {

struct Named {
    QString path;
    QString below;   // the folders between the -r folder and the file, for -o
    QString refusal; // a file below a folder that could not be taken
};

QStringList readList(const QString& listPath, bool nulSeparated) {
    QFile file;
    const bool fromStdin = listPath == QLatin1String(kStandardStream);
    int fd =
        fromStdin ? STDIN_FILENO : ::open(toNativeName(listPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 ||
        !file.open(fd, QIODevice::ReadOnly,
                   fromStdin ? QFileDevice::DontCloseHandle : QFileDevice::AutoCloseHandle)) {
        const int err = errno;
        if (fd >= 0 && !fromStdin)
            ::close(fd);
        throw Failure(QStringLiteral("%1: %2").arg(shownName(listPath), systemCause(err)));
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("%1: %2").arg(shownName(listPath), file.errorString()));
    QStringList names;
    for (QByteArray name : data.split(nulSeparated ? '\0' : '\n')) {
        // A list written on another system ends its lines in CR LF.
        if (!nulSeparated && name.endsWith('\r'))
            name.chop(1);
        if (!name.isEmpty())
            names << fromNativeName(name);
    }
    return names;
}

const QSet<QString>& pictureSuffixes() {
    // Built once, on the first call: a fixed list plus whatever the installed Qt image plugins
    // read, in lower case because addFolder looks suffixes up that way.
    static const QSet<QString> suffixes = [] {
        QSet<QString> s{"bmp", "dib",  "rle", "ico", "cur", "gif", "jpg",  "jpeg",
                        "jpe", "jfif", "wmf", "emf", "png", "tif", "tiff", "webp"};
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            s.insert(QString::fromLatin1(f).toLower());
        return s;
    }();
    return suffixes;
}

bool isPictureName(const QString& name) {
    const QString suffix = suffixOf(name);
    return !suffix.isEmpty() && pictureSuffixes().contains(suffix);
}

// The picture files below the folder `shown` (read through `real`, its canonical path), hidden
// ones and linked folders left out; one that cannot be looked at is named with the cause, and
// so is anything of a picture's name that is no picture file.
void addFolder(const QString& shown, const QString& real, const QString& below,
               std::vector<Named>& out) {
    DIR* dir = ::opendir(toNativeName(joined(real, below)).constData());
    if (dir == nullptr) {
        const int err = errno;
        if (below.isEmpty())
            throw Failure(QStringLiteral("%1: cannot read the folder: %2")
                              .arg(shownName(shown), systemCause(err)));
        out.push_back({joined(shown, below),
                       {},
                       QStringLiteral("cannot read the folder: %1").arg(systemCause(err))});
        return;
    }
    QStringList folders;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = fromNativeName(QByteArray(entry->d_name));
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString inside = joined(below, name);
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.push_back({joined(shown, inside), below, systemCause(errno)});
        } else if (S_ISDIR(st.st_mode)) {
            folders << inside;
        } else if (isPictureName(name) &&
                   !(S_ISLNK(st.st_mode) && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 &&
                     S_ISDIR(st.st_mode))) {
            // Whatever is not a regular file (a dangling link, a FIFO) the worker refuses by name.
            out.push_back({joined(shown, inside), below, {}});
        }
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        out.push_back({joined(shown, below),
                       {},
                       QStringLiteral("cannot read the folder: %1").arg(systemCause(readError))});
    for (const QString& folder : folders)
        addFolder(shown, real, folder, out);
}

// Where an output goes and how the report names it.
struct Output {
    QString shown, target;
};

Output outputFor(const Named& input, const BatchOptions& o, const QString& realOutputFolder) {
    if (o.outputFolder == QLatin1String(kStandardStream))
        return {o.outputFolder, o.outputFolder};
    const QString name = baseNameOf(input.path) + QLatin1Char('.') + outputSuffix(o.format);
    if (o.outputFolder.isEmpty()) {
        const QString folder = folderOf(input.path);
        const QString real = canonicalPath(folder);
        return {input.path.contains(QLatin1Char('/')) ? joined(folder, name) : name,
                joined(real.isEmpty() ? folder : real, name)};
    }
    const QString below = joined(input.below, name);
    return {joined(o.outputFolder, below), joined(realOutputFolder, below)};
}

// Why `item` is not processed, or empty when it is: its output is then claimed for it.
QString claim(const BatchItem& item, const BatchOptions& o, QHash<QString, QString>& claimed) {
    if (!o.recursive && item.input != QLatin1String(kStandardStream) && isFolder(item.input))
        return QStringLiteral("is a folder (--recursive takes the files below it)");
    if (const auto first = claimed.constFind(item.target); first != claimed.constEnd())
        return QStringLiteral("same output %1 as %2")
            .arg(shownName(item.output), shownName(*first));
    claimed.insert(item.target, item.input);
    return {};
}

} // namespace

std::vector<BatchItem> collectItems(const BatchOptions& o) {
    QStringList names = o.files;
    if (!o.filesFrom.isEmpty())
        names += readList(o.filesFrom, o.nulSeparated);
    std::vector<Named> found;
    for (const QString& name : names) {
        if (o.recursive && name != QLatin1String(kStandardStream) && isFolder(name)) {
            // The files are found below the canonical folder, so however the folder is written
            // (relative, absolute, through a link, with "." or ".."), what lies below it is the
            // same, and so is the layout under -o.
            QString shown = name;
            while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
                shown.chop(1);
            addFolder(shown, canonicalPath(name), {}, found);
        } else {
            found.push_back({name, {}, {}});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Named& a, const Named& b) { return a.path < b.path; });

    // Before --mkdir has made it (a dry run makes nothing), the folder as given.
    QString realOutputFolder = canonicalPath(o.outputFolder);
    if (realOutputFolder.isEmpty())
        realOutputFolder = o.outputFolder;
    std::vector<BatchItem> items;
    QHash<QString, QString> claimed; // target -> the input that writes it
    for (std::size_t place = 0; place < found.size(); ++place) {
        const Output output = outputFor(found[place], o, realOutputFolder);
        BatchItem item{found[place].path, output.shown, output.target, place, found[place].refusal};
        if (item.refusal.isEmpty())
            item.refusal = claim(item, o, claimed);
        if (place % std::size_t(o.shardCount) == std::size_t(o.shardIndex))
            items.push_back(std::move(item));
    }
    return items;
}

} // namespace kx::batch
