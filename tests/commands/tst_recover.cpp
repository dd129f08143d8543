#include <algorithm>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "CommandRig.h"
#include "Tmpfs.h"
#include "commands/Recover.h"

using namespace kx;
using kxtest::CommandRig;

namespace {

// Every file of a folder with its bytes, to show that nothing was touched; the instance lock
// aside, which names whichever instance holds the folder.
QMap<QString, QByteArray> folderContents(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name != QLatin1String(".kestrix.lock"))
            files.insert(name, kxtest::contents(folder + QLatin1Char('/') + name));
    return files;
}

// Whether every pixel byte of the document and of the surface is `value`.
bool holds(const CommandRig& rig, std::uint8_t value) {
    const Document& d = rig.doc;
    for (int r = 0; r < d.imageHeight; ++r)
        for (int k = 0; k < 3 * d.imageWidth; ++k)
            if (d.pixels[std::size_t(r * d.rowStride + k)] != value)
                return false;
    const QImage shown = rig.surface.image();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != qRgb(value, value, value))
                return false;
    return !shown.isNull();
}

// A run that opens a.png, edits three times (10, 20, 30), undoes once and then ends abruptly:
// its snapshots and record stay in its folder. Returns the picture as it was opened.
QImage runThatEndsAbruptly(CommandRig& run, const QSize& size = QSize(7, 5)) {
    const QString picture = run.writePicture(QStringLiteral("a.png"),
                                             kxtest::patternImage(size.width(), size.height()));
    run.open(picture);
    const QImage opened = run.surface.image().copy();
    for (std::uint8_t value : {10, 20, 30})
        run.edit(value);
    if (run.history.Undo())
        qFatal("undo refused");
    run.folder->writeRecord({run.doc.docName, run.cdlFile.FileName(), 2, 1});
    return opened;
}

} // namespace

class TestRecover : public QObject {
    Q_OBJECT

private slots:
    void yesBringsTheWorkBackAsItWas() {
        QTemporaryDir program;
        QString fileName;
        QImage opened;
        {
            CommandRig run(program.path());
            opened = runThatEndsAbruptly(run);
            fileName = run.cdlFile.FileName();
        }
        CommandRig next(program.path());
        next.ui.restoreAnswers = {true};
        QVERIFY(OfferRecovery(next.ws, *next.folder));
        QCOMPARE(next.ui.prompts, QStringList{restoreWorkQuestion()});
        QCOMPARE(next.ui.prompts.first(),
                 QStringLiteral("前回終了しなかった作業が残っています。復元しますか？"));
        QVERIFY(next.ui.messages.isEmpty());
        QVERIFY(next.ui.shown);
        QCOMPARE(qMakePair(int(next.doc.undoLevel), int(next.doc.redoLevel)), qMakePair(2, 1));
        QCOMPARE(next.doc.docName, QStringLiteral("a.png"));
        QCOMPARE(next.cdlFile.FileName(), fileName);
        QVERIFY(next.doc.isModified);
        QVERIFY(holds(next, 20));
        QCOMPARE(next.ui.pointers.back(), MousePointer::Default);

        // Undo and redo walk the files as they were.
        QVERIFY(!next.history.Redo());
        QVERIFY(holds(next, 30));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!next.history.Undo());
        QCOMPARE(kxtest::firstDifference(next.surface.image(), opened), QString());
        QVERIFY(next.doc.isModified);
    }

    void noLeavesEverythingAsItWas() {
        QTemporaryDir program;
        {
            CommandRig run(program.path());
            runThatEndsAbruptly(run);
        }
        const auto files = folderContents(program.path());
        CommandRig next(program.path());
        const kxtest::DocumentState before(next);
        next.ui.restoreAnswers = {false};
        QVERIFY(!OfferRecovery(next.ws, *next.folder));
        QCOMPARE(next.ui.prompts.size(), 1);
        QCOMPARE(kxtest::stateDifference(before, kxtest::DocumentState(next)), QString());
        QVERIFY(next.cdlFile.FileName().isEmpty());
        QCOMPARE(folderContents(program.path()), files);
    }

    void nothingIsAskedWithoutWork() {
        CommandRig fresh;
        QVERIFY(!OfferRecovery(fresh.ws, *fresh.folder));
        QVERIFY(fresh.ui.events.isEmpty());
    }

    // A second instance that ended abruptly: the next start brings its work into its own
    // folder and removes the gone instance's; the running instance's files are never offered.
    void workOfAGoneInstanceMovesIntoThisOne() {
        QTemporaryDir program;
        QTemporaryDir user;
        CommandRig first(program.path(), user.path());
        first.open(first.writePicture(QStringLiteral("first.png"), kxtest::patternImage(3, 3)));
        first.edit(99);
        first.folder->writeRecord({first.doc.docName, first.cdlFile.FileName(), 1, 0});
        const auto firstFiles = folderContents(program.path());
        QString gone;
        {
            CommandRig second(program.path(), user.path());
            QVERIFY(second.folder->isPrivate());
            runThatEndsAbruptly(second);
            second.folder->keepForRecovery();
            gone = second.folder->path();
        }
        CommandRig third(program.path(), user.path());
        third.ui.restoreAnswers = {true};
        QVERIFY(OfferRecovery(third.ws, *third.folder));
        QCOMPARE(third.ui.prompts.size(), 1);
        QVERIFY(holds(third, 20));
        QCOMPARE(third.doc.docName, QStringLiteral("a.png"));
        QCOMPARE(third.snapshotNumbers(), (QList<int>{0, 1, 2, 3}));
        QVERIFY(!QFileInfo::exists(gone));
        QCOMPARE(folderContents(program.path()), firstFiles);
        QVERIFY(!third.history.Redo());
        QVERIFY(holds(third, 30));
    }

    // The work cannot be brought into this instance's folder (a full disk): a message, the
    // window as it was, and the gone instance's folder keeps the work for another try.
    void failedRestoreKeepsTheWork() {
        kxtest::Tmpfs disk(96);
        if (!disk.available())
            QSKIP(qPrintable(disk.reason()));
        QTemporaryDir user;
        QString gone;
        {
            CommandRig holder(disk.path(), user.path());
            CommandRig second(disk.path(), user.path());
            runThatEndsAbruptly(second, QSize(160, 100)); // 48 KB a snapshot, four of them
            second.folder->keepForRecovery();
            gone = second.folder->path();
        }
        const auto work = folderContents(gone);
        CommandRig next(disk.path(), user.path());
        QVERIFY(!next.folder->isPrivate());
        const kxtest::DocumentState before(next);
        next.ui.restoreAnswers = {true};
        QVERIFY(!OfferRecovery(next.ws, *next.folder));
        QCOMPARE(next.ui.messages.size(), 1);
        QVERIFY2(
            next.ui.messages.first().startsWith(QStringLiteral("作業を復元できませんでした。")),
            qPrintable(next.ui.messages.first()));
        QCOMPARE(kxtest::stateDifference(before, kxtest::DocumentState(next)), QString());
        QCOMPARE(folderContents(gone), work);
        QVERIFY(next.snapshotNumbers().isEmpty());
    }
};

QTEST_MAIN(TestRecover)
#include "tst_recover.moc"
