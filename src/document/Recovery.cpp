#include "document/Recovery.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

const QString kFormat = QStringLiteral("kestrix-recovery-1");
// A record is a few hundred bytes; anything much larger was not written by us.
constexpr qint64 kMaxRecordBytes = 64 * 1024;
constexpr int kCounterLimit = 32767;

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::int16_t> counter(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || d > kCounterLimit || d != double(int(d)))
        return std::nullopt;
    return static_cast<std::int16_t>(d);
}

} // namespace

QByteArray encodeRecoveryRecord(const RecoveryRecord& record) {
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("docName"), record.docName);
    o.insert(QStringLiteral("fileName"), record.fileName);
    o.insert(QStringLiteral("undoLevel"), int(record.undoLevel));
    o.insert(QStringLiteral("redoLevel"), int(record.redoLevel));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<RecoveryRecord> decodeRecoveryRecord(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonObject o = json.object();
    const QJsonValue docName = o.value(QStringLiteral("docName"));
    const QJsonValue fileName = o.value(QStringLiteral("fileName"));
    const auto undo = counter(o, "undoLevel");
    const auto redo = counter(o, "redoLevel");
    if (o.value(QStringLiteral("format")).toString() != kFormat || !docName.isString() ||
        !fileName.isString() || !undo || !redo || int(*undo) + int(*redo) > kCounterLimit)
        return std::nullopt;
    return RecoveryRecord{docName.toString(), fileName.toString(), *undo, *redo};
}

void writeRecoveryRecord(const QString& path, const RecoveryRecord& record) {
    const QByteArray bytes = encodeRecoveryRecord(record);
    writeFileAtomically(path, [&](const ByteSink& sink) { sink(bytes.constData(), bytes.size()); });
}

std::optional<RecoveryRecord> findRecoverableWork(const QString& folder) {
    const QString recordPath = folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
    if (!isRegularFile(recordPath))
        return std::nullopt;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecordBytes)
        return std::nullopt;
    const std::optional<RecoveryRecord> record = decodeRecoveryRecord(file.read(kMaxRecordBytes));
    if (!record)
        return std::nullopt;

    std::optional<BitmapInfoHeader> first;
    const int last = record->undoLevel + record->redoLevel;
    for (int n = 0; n <= last; ++n) {
        const QString path = snapshotPathIn(folder, std::int16_t(n));
        // Undo and redo would refuse such a step later; better not to offer the work at all.
        if (!isRegularFile(path))
            return std::nullopt;
        BitmapInfoHeader info;
        try {
            info = CheckSnapshotFile(path);
        } catch (const Failure&) {
            return std::nullopt;
        }
        if (!first)
            first = info;
        else if (info.biWidth != first->biWidth || info.biHeight != first->biHeight)
            return std::nullopt;
    }
    return record;
}

void copySnapshots(const QString& from, const QString& to, int last) {
    int placed = 0;
    try {
        for (; placed <= last; ++placed) {
            const QString source = snapshotPathIn(from, std::int16_t(placed));
            const QString target = snapshotPathIn(to, std::int16_t(placed));
            if (::link(QFile::encodeName(source).constData(),
                       QFile::encodeName(target).constData()) == 0)
                continue;
            if (errno != EXDEV && errno != EPERM && errno != EMLINK)
                throw Failure(QStringLiteral("%1: 作業用ファイルを書き込めません (%2)")
                                  .arg(target, systemError(errno)));
            if (!QFile::copy(source, target))
                throw Failure(QStringLiteral("%1: 作業用ファイルを書き込めません").arg(target));
        }
    } catch (...) {
        for (int n = 0; n < placed; ++n)
            QFile::remove(snapshotPathIn(to, std::int16_t(n)));
        throw;
    }
}

} // namespace kx
