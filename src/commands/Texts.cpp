/*
 * Builds the messages the commands show, from fixed sentences and the failures that caused them. A
 * Failure becomes words in failureText, which goes by its code; refusalText, the working-copy
 * texts and the save text put those words after a sentence naming the command's outcome. The
 * functions keep no state and show nothing themselves: the caller passes the result to the window.
 */
#include "commands/Texts.h"

#include "commands/FileCommands.h"
#include "document/History.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx {
namespace {

// An empty cause adds no line break, so the message doesn't end in a blank line.
QString withCause(const QString& text, const QString& cause) {
    return cause.isEmpty() ? text : text + QLatin1Char('\n') + cause;
}

// The cause without the path in front, when the failure names the file the message names too.
QString causeOf(const QString& path, const Failure& f) {
    // With the path /a/b.bmp, "/a/b.bmp: disk full" becomes "disk full". Only an exact match at
    // the start is cut, so a cause that names another file keeps its path.
    const QString prefix = path + QStringLiteral(": ");
    const QString text = failureText(f);
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString workingCopyText(const QString& what, const Failure& cause) {
    // Both values go into one arg call, which fills the markers in a single pass. With chained
    // calls, a path containing "%2" in the first value would be taken for a marker by the second.
    return QStringLiteral("作業用ファイルを書き込めないため、%1できませんでした。\n%2")
        .arg(what, failureText(cause));
}

// The words of every cause of a refusal, one a line.
QString causesText(const Refusal& refusal) {
    // No causes give an empty string, which withCause takes as nothing to add.
    QStringList lines;
    for (const Failure& f : refusal.causes)
        lines << failureText(f);
    return lines.join(QLatin1Char('\n'));
}

QString malformedText(const QString& path, const QString& what) {
    return QStringLiteral("%1: 作業用ファイルの形式が正しくありません (%2)").arg(path, what);
}

// The system's words for `err` after `text`, when the cause is known.
QString withSystemError(const QString& text, int err) {
    // An error number of 0 means the cause isn't known, and the text then stands without brackets.
    return err == 0 ? text : QStringLiteral("%1 (%2)").arg(text, systemError(err));
}

} // namespace

QString outOfMemoryText() {
    return QStringLiteral("メモリが不足しているため、この操作を実行できませんでした。");
}

QString refusalText(const Refusal& refusal) {
    const QString cause = causesText(refusal);
    switch (refusal.reason) {
    case Refusal::Reason::HistoryFull:
        return withCause(
            QStringLiteral("編集の履歴が上限 (%1 回) に達したため、この操作は取り消されました。")
                .arg(kHistoryLimit),
            cause);
    // The causes are appended after the sentence is complete, so percent signs in their paths are
    // never read as markers.
    case Refusal::Reason::SnapshotNotWritten:
        return withCause(
            QStringLiteral("作業用ファイルを書き込めないため、この操作は取り消されました。"),
            cause);
    case Refusal::Reason::SnapshotNotRead:
        return withCause(
            QStringLiteral("作業用ファイルを読み込めないため、この操作は取り消されました。"),
            cause);
    case Refusal::Reason::OutOfMemory:
        return withCause(outOfMemoryText(), cause);
    case Refusal::Reason::StartNotWritten:
        // The refused document's name tells a paste from an open: the clipboard's own name means a
        // paste. Only the first cause is told here, and the empty Failure keeps front() from being
        // called on an empty list.
        return workingCopyText(
            refusal.refusedName == clipboardDocName() ? QStringLiteral("画像を貼り付けることが")
                                                      : QStringLiteral("画像を開くことが"),
            refusal.causes.empty() ? Failure(QString()) : refusal.causes.front());
    }
    return cause;
}

QString failureText(const Failure& failure) {
    // For the working-file codes message() holds just the path, and the sentence is built around
    // it here. Codes without a case carry their whole text in message(), so a new code whose
    // message is only a path needs a case of its own.
    switch (failure.code()) {
    case FailureCode::WorkingFileNotWritten:
        return withSystemError(
            QStringLiteral("%1: 作業用ファイルを書き込めません").arg(failure.message()),
            failure.errorNumber());
    case FailureCode::WorkingFileMalformed:
        return QStringLiteral("%1: 作業用ファイルの形式が正しくありません").arg(failure.message());
    case FailureCode::SnapshotFieldMalformed:
        return malformedText(failure.message(), failure.detail());
    case FailureCode::SnapshotTooShort:
        return malformedText(failure.message(), QStringLiteral("短すぎます"));
    case FailureCode::SnapshotNotOwn:
        return malformedText(failure.message(), QStringLiteral("所有者またはリンク"));
    case FailureCode::WorkingFileNotRemoved:
        return withSystemError(
            QStringLiteral("%1: 作業用ファイルを削除できません").arg(failure.message()),
            failure.errorNumber());
    case FailureCode::WorkingFolderNotMade:
        return withSystemError(
            QStringLiteral("%1: 作業用フォルダーを作成できません").arg(failure.message()),
            failure.errorNumber());
    default:
        return failure.message();
    }
}

QString tooLargeText() {
    return QStringLiteral("ファイルが大きすぎます。");
}

QString notPictureText(const QString& fileName) {
    // The last three characters serve as the format's name: "photo.bmp" gives "bmp". A shorter
    // name is used whole.
    return fileName.right(3) + QStringLiteral(" 形式のファイルではありません。");
}

QString workingCopyOpenText(const Failure& cause) {
    return workingCopyText(QStringLiteral("画像を開くことが"), cause);
}

QString workingCopyPasteText(const Failure& cause) {
    return workingCopyText(QStringLiteral("画像を貼り付けることが"), cause);
}

QString saveFailedText(const QString& path, const Failure& cause) {
    // The sentence already names the file, so causeOf drops the same path from the front of the
    // cause.
    return QStringLiteral("%1 を保存できませんでした。\n%2").arg(path, causeOf(path, cause));
}

QString saveChangesQuestion(const QString& docName) {
    return docName + QStringLiteral(" は変更されています。保存しますか？");
}

QString noPrinterText(const QString& printerName) {
    return printerName.isEmpty()
               ? QStringLiteral("プリンタが見つかりません。")
               : QStringLiteral("プリンタ %1 が見つかりません。").arg(printerName);
}

QString printNotBegunText() {
    return QStringLiteral("印刷を始められません。");
}

QString printNotEndedText() {
    return QStringLiteral("印刷を終えられません。");
}

QString printFailedText(const QString& cause) {
    return QStringLiteral("印刷できませんでした。\n%1").arg(cause);
}

QString restoreWorkQuestion() {
    return QStringLiteral("前回終了しなかった作業が残っています。復元しますか？");
}

QString restoreWorkQuestion(const FoundWork& found) {
    // Tested first, so when both flags are set only the loss of the last picture is told, the one
    // that changes what the user gets back.
    if (found.currentLost)
        return restoreWorkQuestion() +
               QStringLiteral("\n最後の画像は復元できないため、その前の段階から復元します。");
    if (found.stepsLost)
        return restoreWorkQuestion() + QStringLiteral("\n一部の段階は復元できません。");
    return restoreWorkQuestion();
}

QString restoreFailedText(const QString& cause) {
    return QStringLiteral("作業を復元できませんでした。\n%1").arg(cause);
}

QString workLostText() {
    return QStringLiteral(
        "前回終了しなかった作業が残っていましたが、作業用ファイルが壊れているため復元できません。");
}

QString keptCopyText(const QString& path) {
    return QStringLiteral("前回、保存の途中で終了したため、保存する画像を %1 に残してあります。")
        .arg(path);
}

} // namespace kx
