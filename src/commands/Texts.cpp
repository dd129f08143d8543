#include "commands/Texts.h"

#include "commands/FileCommands.h"
#include "document/History.h"
#include "files/Failure.h"

namespace kx {
namespace {

QString withCause(const QString& text, const QString& cause) {
    return cause.isEmpty() ? text : text + QLatin1Char('\n') + cause;
}

} // namespace

QString outOfMemoryText() {
    return QStringLiteral("メモリが不足しているため、この操作を実行できませんでした。");
}

QString refusalText(const Refusal& refusal) {
    switch (refusal.reason) {
    case Refusal::Reason::HistoryFull:
        return withCause(
            QStringLiteral("編集の履歴が上限 (%1 回) に達したため、この操作は取り消されました。")
                .arg(kHistoryLimit),
            refusal.cause);
    case Refusal::Reason::SnapshotNotWritten:
        return withCause(
            QStringLiteral("作業用ファイルを書き込めないため、この操作は取り消されました。"),
            refusal.cause);
    case Refusal::Reason::SnapshotNotRead:
        return withCause(
            QStringLiteral("作業用ファイルを読み込めないため、この操作は取り消されました。"),
            refusal.cause);
    case Refusal::Reason::OutOfMemory:
        return withCause(outOfMemoryText(), refusal.cause);
    case Refusal::Reason::StartNotWritten:
        return workingCopyText(refusal.refusedName == clipboardDocName()
                                   ? QStringLiteral("画像を貼り付けることが")
                                   : QStringLiteral("画像を開くことが"),
                               Failure(refusal.cause));
    }
    return refusal.cause;
}

} // namespace kx
