#pragma once

#include <QString>

namespace kx::batch {

// The file system by the bytes of each name (see document/NativeName.h): the names a user gives
// and a folder holds need not be valid UTF-8.

// The system's cause in the user's locale, as strerror gives it.
QString systemCause(int err);

// Whether `path` names something (a dangling link counts), a folder (through links).
bool pathExists(const QString& path);
bool isFolder(const QString& path);
// The absolute path without ".", "..", doubled slashes or symbolic links; empty, with errno
// set, when some part of it does not exist.
QString canonicalPath(const QString& path);
// "a/b/c.jpg" -> "a/b"; "c.jpg" -> "."
QString folderOf(const QString& path);
// "a/b/c.tar.jpg" -> "c.tar"
QString baseNameOf(const QString& path);
// "a/b/c.tar.JPG" -> "jpg"; "a.b/c" -> ""
QString suffixOf(const QString& path);
// `folder` and `name` joined by one slash.
QString joined(const QString& folder, const QString& name);
// Whether `path` is `folder` or lies below it; both canonical.
bool isWithin(const QString& path, const QString& folder);
// Creates `folder` and the folders above it that are missing; false, with errno, when one
// cannot be made.
bool makeFolders(const QString& folder);

} // namespace kx::batch
