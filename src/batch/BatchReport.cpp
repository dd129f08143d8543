/*
 * Writes one compact JSON object a line to a file or standard output, and remembers the first
 * write error instead of throwing it. The constructor opens the target, add() writes and flushes a
 * line, and close() turns the remembered error into a message. An empty path leaves file_ null,
 * which makes add() do nothing.
 */
#include "batch/BatchReport.h"

#include <cerrno>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "batch/BatchFiles.h"
#include "files/Failure.h"
#include "files/NativeName.h"

namespace kx::batch {
namespace {

QString statusName(BatchReport::Status status) {
    switch (status) {
    case BatchReport::Status::Written:
        return QStringLiteral("written");
    case BatchReport::Status::Failed:
        return QStringLiteral("failed");
    case BatchReport::Status::Skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

} // namespace

BatchReport::BatchReport(const QString& path) : path_(path) {
    if (path.isEmpty())
        return;
    if (path == QLatin1String(kStandardStream)) {
        file_ = stdout;
        return;
    }
    file_ = std::fopen(toNativeName(path).constData(), "we");
    if (file_ == nullptr)
        throw Failure(QStringLiteral("%1: %2").arg(shownName(path), systemCause(errno)));
    owned_ = true;
}

// The message is lost here, so a caller that needs it calls close() first; the second call then
// finds file_ null.
BatchReport::~BatchReport() {
    close();
}

void BatchReport::failed(int err) {
    // error_ 0 means no failure, so a failure without an errno is stored as EIO.
    if (error_ == 0)
        error_ = err != 0 ? err : EIO;
}

void BatchReport::add(const BatchItem& item, Status status, const QString& reason, double seconds,
                      double start) {
    if (file_ == nullptr)
        return;
    // Times are rounded to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
    const QJsonObject line{{"input", shownName(item.input)},
                           {"output", shownName(item.output)},
                           {"status", statusName(status)},
                           {"reason", reason},
                           {"time", double(qRound64(seconds * 1000)) / 1000},
                           {"start", double(qRound64(start * 1000)) / 1000}};
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // Cleared so that an older error is not blamed.
    errno = 0;
    if (std::fwrite(text.constData(), 1, std::size_t(text.size()), file_) !=
            std::size_t(text.size()) ||
        std::fflush(file_) != 0)
        failed(errno);
}

QString BatchReport::close() {
    if (file_ != nullptr) {
        errno = 0;
        if (std::fflush(file_) != 0 || std::ferror(file_) != 0)
            failed(errno);
        // Standard output is flushed but left open.
        if (owned_ && std::fclose(file_) != 0)
            failed(errno);
        file_ = nullptr;
    }
    if (error_ == 0)
        return {};
    return QStringLiteral("%1: cannot write the report: %2")
        .arg(path_ == QLatin1String(kStandardStream) ? QStringLiteral("standard output")
                                                     : shownName(path_),
             systemCause(error_));
}

} // namespace kx::batch
