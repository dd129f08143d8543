#include "batch/BatchReport.h"

#include <cerrno>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "files/Failure.h"
#include "files/PosixFile.h"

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

BatchReport::BatchReport(const QString& path) {
    if (path.isEmpty())
        return;
    if (path == QLatin1String("-")) {
        file_ = stdout;
        return;
    }
    file_ = std::fopen(QFile::encodeName(path).constData(), "we");
    if (file_ == nullptr)
        throw Failure(QStringLiteral("%1: %2").arg(path, systemError(errno)));
    owned_ = true;
}

BatchReport::~BatchReport() {
    if (owned_)
        std::fclose(file_);
}

void BatchReport::add(const BatchItem& item, Status status, const QString& reason, double seconds,
                      double start) {
    if (file_ == nullptr)
        return;
    const QJsonObject line{{"input", item.input},
                           {"output", item.output},
                           {"status", statusName(status)},
                           {"reason", reason},
                           {"time", double(qRound64(seconds * 1000)) / 1000},
                           {"start", double(qRound64(start * 1000)) / 1000}};
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace kx::batch
