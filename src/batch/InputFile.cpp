/*
 * Gives an input as bytes and as a device over the same content. Standard input is put in a buffer
 * with the file member left closed, which is how device() chooses between them. Other paths are
 * opened, checked through the descriptor, then mapped, so bytes() is a view that must not outlive
 * the object.
 */
#include "batch/InputFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/BatchFiles.h"
#include "batch/BatchInputs.h"
#include "files/Failure.h"
#include "files/NativeName.h"

namespace kx::batch {
namespace {

// Read once: a run takes standard input as its one input.
const QByteArray& standardInput() {
    static const QByteArray bytes = [] {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        return in.readAll();
    }();
    return bytes;
}

} // namespace

InputFile::InputFile(const QString& path) {
    if (path == QLatin1String(kStandardStream)) {
        bytes_ = standardInput();
        stream_.setData(bytes_);
        stream_.open(QIODevice::ReadOnly);
        return;
    }
    // Without O_NONBLOCK, opening a FIFO would wait here for a writer, before the type check could
    // refuse it.
    const int fd = ::open(toNativeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(systemCause(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The mode is still zero only when fstat failed; errno is saved before close can change
        // it.
        const int err = st.st_mode == 0 ? errno : 0;
        ::close(fd);
        throw Failure(S_ISDIR(st.st_mode) ? QStringLiteral("is a folder")
                      : err != 0          ? systemCause(err)
                                          : QStringLiteral("is not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: our BMP reader reads whole rows, which a buffer would only copy twice.
    if (!file_.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure(file_.errorString());
    }
    // An empty file cannot be mapped, so its bytes stay empty.
    if (st.st_size > 0)
        map_ = file_.map(0, st.st_size);
    if (map_ != nullptr)
        bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(map_), st.st_size);
}

InputFile::~InputFile() {
    if (map_ != nullptr)
        file_.unmap(map_);
}

} // namespace kx::batch
