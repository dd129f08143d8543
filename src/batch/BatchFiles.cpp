/*
 * Some of these functions ask the file system, passing names in their native bytes; the others
 * only cut, join or compare strings and never touch the disk.
 */
#include "batch/BatchFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "files/NativeName.h"

namespace kx::batch {

QString systemCause(int err) {
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    return QString::fromLocal8Bit(::strerror_r(err, buffer, sizeof buffer));
}

bool pathExists(const QString& path) {
    struct stat st {};
    return ::lstat(toNativeName(path).constData(), &st) == 0;
}

bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(toNativeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString canonicalPath(const QString& path) {
    // Given a null buffer, realpath allocates the result itself, hence the free below.
    char* resolved = ::realpath(toNativeName(path).constData(), nullptr);
    if (resolved == nullptr)
        return {};
    const QString result = fromNativeName(QByteArray(resolved));
    std::free(resolved);
    return result;
}

QString folderOf(const QString& path) {
    QString p = path;
    // Trailing slashes go first, so "a/b/" gives "a" and not "a/b"; a lone "/" is kept.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

QString baseNameOf(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no suffix: ".jpg" is all base name.
    return dot > 0 ? name.left(dot) : name;
}

QString suffixOf(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

QString joined(const QString& folder, const QString& name) {
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isWithin(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The slash test keeps "/a/bc" out of "/a/b". Equality is ruled out first, so a path with this
    // prefix is longer and the index is valid.
    return path == folder ||
           (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

bool makeFolders(const QString& folder) {
    if (isFolder(folder))
        return true;
    const QString parent = folderOf(folder);
    // Parents are made first; the recursion ends at an existing folder or where folderOf returns
    // its argument, as for "/" and ".".
    if (parent != folder && !makeFolders(parent))
        return false;
    // EEXIST may mean that another process made the folder since the check above, or that a file
    // has the name; isFolder tells them apart, and the file case reports ENOTDIR.
    if (::mkdir(toNativeName(folder).constData(), 0777) == 0 || errno == EEXIST)
        return isFolder(folder) || (errno = ENOTDIR, false);
    return false;
}

} // namespace kx::batch
