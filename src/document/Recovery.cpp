/*
 * Keeps a small JSON record beside a run's snapshots and uses it to decide what of that run can be
 * brought back. encodeRecoveryRecord() and decodeRecoveryRecord() are the two halves of the
 * format, and the decoder refuses a record whose counters and ids disagree, so later code can
 * index the ids by step. findRecoverableWork() reads the record, tests snapshots outward from the
 * current step and cuts the record to the intact run around it. copySnapshots() takes such a
 * record and copies its files, checking each against its id again, because they may have changed
 * since they were judged.
 */
#include "document/Recovery.h"

#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"
#include "files/Failure.h"
#include "files/PosixFile.h"
#include "files/TemporaryFile.h"

namespace kx {
namespace {

// Version 2 names every snapshot by its id and keeps isModified; a version 1 record is refused.
const QString kFormat = QStringLiteral("kestrix-recovery-2");
// A record is a few hundred bytes per thousand steps; anything much larger was not written by us.
constexpr qint64 kMaxRecordBytes = 4 * 1024 * 1024;
// The largest value of the std::int16_t counters.
constexpr int kCounterLimit = 32767;

// JSON numbers arrive as doubles. The range is tested before the cast to int, which would be
// undefined for a huge value; the comparison after it refuses fractions such as 2.5.
std::optional<std::int16_t> counter(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || d > kCounterLimit || d != double(int(d)))
        return std::nullopt;
    return static_cast<std::int16_t>(d);
}

QJsonObject encodeId(const SnapshotId& id) {
    QJsonObject o;
    o.insert(QStringLiteral("size"), double(id.size));
    // Written as 16 hex digits with leading zeros, because a JSON number read as a double holds
    // only 53 bits exactly and would damage a 64-bit hash.
    o.insert(QStringLiteral("xxh3"), QStringLiteral("%1").arg(id.hash, 16, 16, QLatin1Char('0')));
    return o;
}

std::optional<SnapshotId> decodeId(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    const QJsonValue size = o.value(QStringLiteral("size"));
    const QString hash = o.value(QStringLiteral("xxh3")).toString();
    bool ok = false;
    const std::uint64_t h = hash.toULongLong(&ok, 16);
    // The order matters: the bounds come before the cast to std::int64_t, which is defined only
    // for a value that fits. A missing field reads as undefined or as an empty string and is
    // refused here too.
    if (!v.isObject() || !size.isDouble() || size.toDouble() < 0 ||
        size.toDouble() > double(kPixelOffset) + double(kMaxPixelBytes) ||
        size.toDouble() != double(std::int64_t(size.toDouble())) || hash.size() != 16 || !ok)
        return std::nullopt;
    return SnapshotId{std::int64_t(size.toDouble()), h};
}

Failure copyFailure(const QString& path, int err) {
    return Failure::ofSystem(FailureCode::WorkingFileNotWritten, path, err);
}

// Copies `source` into a new file `target` through a temporary, checking the bytes against `id`.
void copyChecked(const QString& source, const QString& target, const SnapshotId& id) {
    // O_NONBLOCK keeps the open from waiting for a writer if the name turns out to be a FIFO.
    const int in = ::open(QFile::encodeName(source).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        throw copyFailure(source, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('/')));
    TemporaryFile copy = TemporaryFile::create(folder, 0600, target);
    ContentHasher hasher;
    // The hash is fed the very bytes that are written, so the check below holds for the copy even
    // if the source changes meanwhile.
    const int readErr = readPieces(in, [&](const char* data, std::size_t bytes) {
        hasher.add(data, bytes);
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t w = ::write(copy.fd(), data + done, bytes - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw copyFailure(target, w < 0 ? errno : ENOSPC);
            fileChanged();
            done += std::size_t(w);
        }
    });
    if (readErr != 0)
        throw copyFailure(source, readErr);
    // Compared before the rename, so bytes that do not match the id never appear under the target
    // name.
    if (!(hasher.id() == id))
        throw Failure(FailureCode::WorkingFileMalformed, source);
    if (const int err = copy.closeForWriting())
        throw copyFailure(target, err);
    fileChanged();
    if (::rename(copy.nativePath().constData(), QFile::encodeName(target).constData()) != 0)
        throw copyFailure(target, errno);
    fileChanged();
    copy.release();
}

} // namespace

// Checks nothing itself: a record whose id count does not fit its counters is written all the
// same, and decodeRecoveryRecord() will refuse it. The first id belongs to step firstLevel.
QByteArray encodeRecoveryRecord(const RecoveryRecord& record) {
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("docName"), record.docName);
    o.insert(QStringLiteral("fileName"), record.fileName);
    o.insert(QStringLiteral("undoLevel"), int(record.undoLevel));
    o.insert(QStringLiteral("redoLevel"), int(record.redoLevel));
    o.insert(QStringLiteral("isModified"), record.isModified);
    o.insert(QStringLiteral("firstLevel"), int(record.firstLevel));
    QJsonArray ids;
    for (const SnapshotId& id : record.snapshots)
        ids.append(encodeId(id));
    o.insert(QStringLiteral("snapshots"), ids);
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
    const QJsonValue modified = o.value(QStringLiteral("isModified"));
    const QJsonValue ids = o.value(QStringLiteral("snapshots"));
    const auto undo = counter(o, "undoLevel");
    const auto redo = counter(o, "redoLevel");
    const auto first = counter(o, "firstLevel");
    // The counters are tested for presence before they are dereferenced. Limiting their sum keeps
    // lastLevel() within std::int16_t. The id count covers both ends: undo 5, redo 2 and first 3
    // mean steps 3 to 7, so 5 + 2 - 3 + 1 = 5 ids.
    if (o.value(QStringLiteral("format")).toString() != kFormat || !docName.isString() ||
        !fileName.isString() || !modified.isBool() || !ids.isArray() || !undo || !redo || !first ||
        int(*undo) + int(*redo) > kCounterLimit || *first > *undo ||
        ids.toArray().size() != int(*undo) + int(*redo) - int(*first) + 1)
        return std::nullopt;
    RecoveryRecord record{
        docName.toString(), fileName.toString(), *undo, *redo, modified.toBool(), *first, {}};
    for (const QJsonValue& v : ids.toArray()) {
        const std::optional<SnapshotId> id = decodeId(v);
        if (!id)
            return std::nullopt;
        record.snapshots.push_back(*id);
    }
    return record;
}

void writeRecoveryRecord(const QString& path, const RecoveryRecord& record) {
    const QByteArray bytes = encodeRecoveryRecord(record);
    writeFileAtomically(path, [&](const ByteSink& sink) { sink(bytes.constData(), bytes.size()); });
}

std::optional<RecoveryRecord> readRecoveryRecord(const QString& folder) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // Once open() succeeds the QFile closes the descriptor; when it fails the descriptor is still
    // ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Judged on what was opened: a planted or linked record is none of ours.
    if (!isOwnOpenFile(fd) || file.size() > kMaxRecordBytes)
        return std::nullopt;
    return decodeRecoveryRecord(file.read(kMaxRecordBytes));
}

FoundWork findRecoverableWork(const QString& folder, bool verify) {
    FoundWork found;
    const std::optional<RecoveryRecord> record = readRecoveryRecord(folder);
    if (!record) {
        // An own record that is not one this version reads still stands for work left.
        found.kind =
            isOwnRegularFile(folder + QLatin1Char('/') + QLatin1String(kRecoveryRecordName))
                ? FoundWork::Kind::Lost
                : FoundWork::Kind::Nothing;
        return found;
    }
    // Saved work returns before any snapshot is read, whatever `verify` says.
    if (!record->isModified) {
        found.kind = FoundWork::Kind::Saved;
        return found;
    }
    found.kind = FoundWork::Kind::Offered;
    found.record = *record;
    if (!verify)
        return found;

    const int first = record->firstLevel;
    const int last = record->lastLevel();
    std::map<int, bool> known;
    // Set by the first snapshot that passes, which is the one chosen as current below. The other
    // steps must have its width and height to count as intact.
    std::optional<BitmapInfoHeader> size;
    auto intact = [&](int n) {
        if (const auto k = known.find(n); k != known.end())
            return k->second;
        const QString path = snapshotPathIn(folder, std::int16_t(n));
        // The ids start at step `first`, so step n is at index n - first. The headers are looked
        // at only when the id matches.
        bool ok = identifyOwnFile(path) == record->snapshots[std::size_t(n - first)];
        if (ok) {
            try {
                const BitmapInfoHeader info = CheckSnapshotFile(path);
                if (!size)
                    size = info;
                ok = info.biWidth == size->biWidth && info.biHeight == size->biHeight;
            } catch (const Failure&) {
                ok = false;
            }
        }
        known[n] = ok;
        return ok;
    };

    int current = record->undoLevel;
    // Falls back one step at a time from the recorded current picture; ending below `first` means
    // that nothing down to the lowest step is intact.
    while (current >= first && !intact(current))
        --current;
    if (current < first) {
        found.kind = FoundWork::Kind::Lost;
        found.record = {};
        return found;
    }
    int low = current;
    // Stops at the first damaged step, even if older ones are intact, because the kept steps must
    // follow one another without a gap.
    while (low > first && intact(low - 1))
        --low;
    int high = current;
    // Redo steps continue from the recorded current picture. When an older step takes its place
    // they are not tested, and `high` stays at `current`, which makes redoLevel 0.
    if (current == record->undoLevel)
        while (high < last && intact(high + 1))
            ++high;

    // With first 0, undo 4, redo 3 and snapshots 1 and 6 damaged, current is 4, low 2 and high 5.
    // The kept record has firstLevel 2, undoLevel 4, redoLevel 1 and the ids at indexes 2 to 5;
    // stepsLost is true and currentLost false.
    RecoveryRecord& kept = found.record;
    kept.undoLevel = std::int16_t(current);
    kept.redoLevel = std::int16_t(high - current);
    kept.firstLevel = std::int16_t(low);
    kept.snapshots.assign(record->snapshots.begin() + (low - first),
                          record->snapshots.begin() + (high - first) + 1);
    found.currentLost = current != record->undoLevel;
    found.stepsLost = low != first || high != last || found.currentLost;
    return found;
}

void copySnapshots(const QString& from, const QString& to, const RecoveryRecord& record) {
    // Declared outside the try block so the handler knows how far the copying came: on a throw it
    // names the step that failed, and the steps below it are the ones to remove. An int can also
    // pass 32767, which the loop needs in order to end when that is the last level.
    int placed = record.firstLevel;
    try {
        for (; placed <= record.lastLevel(); ++placed)
            copyChecked(snapshotPathIn(from, std::int16_t(placed)),
                        snapshotPathIn(to, std::int16_t(placed)),
                        record.snapshots[std::size_t(placed - record.firstLevel)]);
    } catch (...) {
        for (int n = record.firstLevel; n < placed; ++n)
            QFile::remove(snapshotPathIn(to, std::int16_t(n)));
        throw;
    }
}

} // namespace kx
