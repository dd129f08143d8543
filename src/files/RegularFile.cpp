/*
 * Turns a path into a QFile in three steps: the system call opens it, fstat judges the descriptor,
 * and the QFile takes that descriptor over and closes it from then on, while a refusal before that
 * closes it here and throws.
 */
#include "files/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Failure.h"

namespace kx {

void openRegularFile(QFile& file, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK matters for the open alone; it is cleared below once the file is known to be
    // regular.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(statted && S_ISDIR(st.st_mode)
                          ? QStringLiteral("%1 is a folder").arg(path)
                          : QStringLiteral("%1 is not a regular file").arg(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: a reader of whole rows would have them copied twice by a buffer.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
}

} // namespace kx
