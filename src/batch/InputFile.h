#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>

namespace kx::batch {

// An input's bytes: a regular file's as a view of its mapping, standard input's read whole.
// A FIFO or a device is refused rather than waited for. Throws Failure.
class InputFile {
public:
    explicit InputFile(const QString& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    // The device the loader reads, from its start.
    QIODevice& device() { return file_.isOpen() ? static_cast<QIODevice&>(file_) : stream_; }

private:
    QFile file_;
    QBuffer stream_;
    uchar* map_ = nullptr;
    QByteArray bytes_;
};

} // namespace kx::batch
