#pragma once

#include <QFile>
#include <QString>

namespace kx {

// Opens `path` into `file` for reading, unbuffered, without blocking (a FIFO would wait for a
// writer), and refuses what is not a regular file on the descriptor itself, so nothing can be
// swapped in between the check and the open. Throws Failure ("<path> is a folder", "... is not a
// regular file", or the system's words).
void openRegularFile(QFile& file, const QString& path);

} // namespace kx
