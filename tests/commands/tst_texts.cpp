// The words the user reads for what the document reports as codes.
#include <cerrno>

#include <unistd.h>

#include <QTest>

#include "CommandRig.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "files/PosixFile.h"

using namespace kx;
using kxtest::CommandRig;

// Pins the Japanese sentences the user sees when working files fail. One table of codes goes
// through failureText, and a refusal built by hand goes through refusalText, which sets the causes
// under its own sentence. The last test takes the long way round: it damages a real snapshot on
// disk, runs the Redo command and compares the messages the rig's UI recorded.
class TextsTest : public QObject {
    Q_OBJECT

private slots:
    void failureWords_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("words");
        // The expected words call systemError too, so the rows check where the system's cause
        // stands, in parentheses at the end, and not how it is worded.
        const QString full = systemError(ENOSPC);
        QTest::newRow("not written")
            << int(FailureCode::WorkingFileNotWritten) << QString() << ENOSPC
            << QStringLiteral("/w/kx0.tmp: 作業用ファイルを書き込めません (") + full +
                   QLatin1Char(')');
        QTest::newRow("malformed")
            << int(FailureCode::WorkingFileMalformed) << QString() << 0
            << QStringLiteral("/w/kx0.tmp: 作業用ファイルの形式が正しくありません");
        QTest::newRow("header field")
            << int(FailureCode::SnapshotFieldMalformed) << QStringLiteral("biPlanes") << 0
            << QStringLiteral("/w/kx0.tmp: 作業用ファイルの形式が正しくありません (biPlanes)");
        QTest::newRow("too short")
            << int(FailureCode::SnapshotTooShort) << QString() << 0
            << QStringLiteral("/w/kx0.tmp: 作業用ファイルの形式が正しくありません (短すぎます)");
        QTest::newRow("not own") << int(FailureCode::SnapshotNotOwn) << QString() << 0
                                 << QStringLiteral(
                                        "/w/kx0.tmp: 作業用ファイルの形式が正しくありませ"
                                        "ん (所有者またはリンク)");
        QTest::newRow("not removed")
            << int(FailureCode::WorkingFileNotRemoved) << QString() << EACCES
            << QStringLiteral("/w/kx0.tmp: 作業用ファイルを削除できません (") +
                   systemError(EACCES) + QLatin1Char(')');
        // With neither a detail nor an error number the sentence ends without parentheses, not
        // with an empty pair.
        QTest::newRow("folder, cause unknown")
            << int(FailureCode::WorkingFolderNotMade) << QString() << 0
            << QStringLiteral("/w/kx0.tmp: 作業用フォルダーを作成できません");
        QTest::newRow("folder, system's cause")
            << int(FailureCode::WorkingFolderNotMade) << QString() << EROFS
            << QStringLiteral("/w/kx0.tmp: 作業用フォルダーを作成できません (") +
                   systemError(EROFS) + QLatin1Char(')');
        // This code adds no sentence of its own: the message given to the Failure comes back
        // unchanged, with no colon after it.
        QTest::newRow("other: its own message")
            << int(FailureCode::Other) << QString() << 0 << QStringLiteral("/w/kx0.tmp");
    }
    void failureWords() {
        QFETCH(int, code);
        QFETCH(QString, detail);
        QFETCH(int, err);
        QFETCH(QString, words);
        Failure f(FailureCode(code), QStringLiteral("/w/kx0.tmp"), detail);
        // A non-zero err replaces the Failure built above, and its detail with it, so a row can
        // test a detail or a system error but not both.
        if (err != 0)
            f = Failure::ofSystem(FailureCode(code), QStringLiteral("/w/kx0.tmp"), err);
        QCOMPARE(failureText(f), words);
    }

    // Each cause of a refusal on a line of its own under the refusal's sentence.
    void refusalWithTwoCauses() {
        const Refusal refusal{
            Refusal::Reason::SnapshotNotWritten,
            {Failure::ofSystem(FailureCode::WorkingFileNotWritten, QStringLiteral("/w/kx2.tmp"),
                               ENOSPC),
             Failure(FailureCode::WorkingFileMalformed, QStringLiteral("/w/kx1.tmp"))}};
        // Causes keep the order they were given in, and no newline follows the last one.
        QCOMPARE(refusalText(refusal),
                 QStringLiteral("作業用ファイルを書き込めないため、この操作は取り消されました。\n"
                                "/w/kx2.tmp: 作業用ファイルを書き込めません (") +
                     systemError(ENOSPC) +
                     QStringLiteral(")\n/w/kx1.tmp: 作業用ファイルの形式が正しくありません"));
        QCOMPARE(refusalText({Refusal::Reason::OutOfMemory, {}}), outOfMemoryText());
    }

    // A Redo onto a snapshot that is not what the program wrote: the user reads why.
    void redoOntoABadSnapshot_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("why");
        QTest::newRow("header") << QStringLiteral("bfType") << QStringLiteral("bfType");
        QTest::newRow("short") << QStringLiteral("short") << QStringLiteral("短すぎます");
        QTest::newRow("hard link")
            << QStringLiteral("hard link") << QStringLiteral("所有者またはリンク");
    }
    void redoOntoABadSnapshot() {
        QFETCH(QString, damage);
        QFETCH(QString, why);
        CommandRig rig;
        rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(4, 4)));
        rig.edit(0x10);
        rig.edit(0x20);
        // Back to step 1 by way of step 0, so that step 2 is no longer held in memory and Redo
        // reads its file.
        Undo(rig.ws);
        Undo(rig.ws);
        Redo(rig.ws);
        // The document now stands at step 1 with step 2 to redo, so this is the file the next Redo
        // needs.
        const QString two = rig.history.SnapshotPath(2);
        QByteArray bytes = kxtest::contents(two);
        // The name must be free, because link() fails on one that exists.
        QVERIFY(QFile::remove(two));
        if (damage == QLatin1String("hard link")) {
            // Step 1's file is itself well formed, so only its link count, now two, can give the
            // swap away.
            QCOMPARE(::link(QFile::encodeName(rig.history.SnapshotPath(1)).constData(),
                            QFile::encodeName(two).constData()),
                     0);
        } else {
            if (damage == QLatin1String("bfType"))
                bytes[0] = 'X';
            else
                bytes.chop(1);
            // The file is closed at the end of this block, which flushes the buffered bytes before
            // Redo reads them.
            QFile f(two);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        // Drops what the earlier steps recorded, so the list compared below holds only this Redo's
        // message.
        rig.ui.clearRecords();
        Redo(rig.ws);
        QCOMPARE(
            rig.ui.messages,
            QStringList(
                QStringLiteral("作業用ファイルを読み込めないため、この操作は取り消されました。\n") +
                two + QStringLiteral(": 作業用ファイルの形式が正しくありません (") + why +
                QLatin1Char(')')));
        // A refused Redo leaves the document on the step it was on.
        QCOMPARE(rig.doc.undoLevel, 1);
    }
};

QTEST_GUILESS_MAIN(TextsTest)
#include "tst_texts.moc"
