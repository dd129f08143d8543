#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "CommandRig.h"
#include "Tmpfs.h"
#include "commands/Recover.h"
#include "commands/Texts.h"
#include "files/PosixFile.h"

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

void writeText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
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
    run.keepRecord();
    run.open(picture);
    const QImage opened = run.surface.image().copy();
    for (std::uint8_t value : {10, 20, 30})
        run.edit(value);
    if (run.history.Undo())
        qFatal("undo refused");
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
        first.keepRecord();
        first.open(first.writePicture(QStringLiteral("first.png"), kxtest::patternImage(3, 3)));
        first.edit(99);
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
    void plantedWorkIsNeverOffered_data();
    void plantedWorkIsNeverOffered();
    void damagedWorkOffersWhatIsIntact_data();
    void damagedWorkOffersWhatIsIntact();
    void lostWorkIsToldBeforeItGoes();
    void savedWorkIsNotOffered();
    void keptCopyIsToldOnce();
    void aTakeOverCutShortIsOfferedOnce();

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
        // The copy that found the disk full, in the words of the working files.
        const QString copyFailed = QStringLiteral("^作業を復元できませんでした。\n/.+: "
                                                  "作業用ファイルを書き込めません \\(%1\\)$")
                                       .arg(QRegularExpression::escape(systemError(ENOSPC)));
        QVERIFY2(QRegularExpression(copyFailed).match(next.ui.messages.first()).hasMatch(),
                 qPrintable(next.ui.messages.first()));
        QCOMPARE(kxtest::stateDifference(before, kxtest::DocumentState(next)), QString());
        QCOMPARE(folderContents(gone), work);
        QVERIFY(next.snapshotNumbers().isEmpty());
    }
};

void TestRecover::plantedWorkIsNeverOffered_data() {
    QTest::addColumn<bool>("inUserFolder");
    QTest::newRow("in a 1777 program folder") << false;
    QTest::newRow("in the per-user folder") << true;
}

// Another user plants a record naming the victim's file and a valid snapshot: nothing is offered,
// the planted snapshot is never removed, and the victim's file stays as it was through a whole
// session. (In the per-user folder, the planted record's name is the record's own, which the
// session then writes.)
void TestRecover::plantedWorkIsNeverOffered() {
    QFETCH(bool, inUserFolder);
    QTemporaryDir root;
    const QString program = root.filePath("program");
    const QString user = root.filePath("user");
    QVERIFY(QDir().mkpath(program));
    QVERIFY(QDir().mkpath(user));
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(user).constData(), 0700), 0);
    const QString victim = root.filePath("notes.txt");
    writeText(victim, "the victim's notes\n");
    const QString planted = inUserFolder ? user : program;
    PictureSurface surface;
    surface.setPicture(kxtest::patternImage(4, 4));
    RecoveryRecord record{QStringLiteral("notes.txt"), victim, 7, 0, true, 7, {}};
    record.snapshots.push_back(surface.savePicture(snapshotPathIn(planted, 7)));
    writeRecoveryRecord(planted + QStringLiteral("/.kestrix.recovery"), record);
    for (const QString& name : {QStringLiteral("kx7.tmp"), QStringLiteral(".kestrix.recovery")})
        QCOMPARE(::chown(QFile::encodeName(planted + "/" + name).constData(), 65534, 65534), 0);
    const QByteArray plantedSnapshot = kxtest::contents(planted + "/kx7.tmp");

    CommandRig next(program, user);
    QCOMPARE(next.folder->path(), user);
    QVERIFY(!OfferRecovery(next.ws, *next.folder));
    QVERIFY(next.ui.events.isEmpty());
    // A session: open, edit, save, and the clean-up of shut-down.
    next.keepRecord();
    next.open(next.writePicture(QStringLiteral("b.png"), kxtest::patternImage(3, 3)));
    next.edit(50);
    Save(next.ws);
    next.folder->deleteSnapshots();
    QVERIFY(next.ui.messages.isEmpty());
    QCOMPARE(kxtest::contents(planted + "/kx7.tmp"), plantedSnapshot);
    if (!inUserFolder)
        QVERIFY(QFileInfo::exists(planted + "/.kestrix.recovery"));
    QCOMPARE(kxtest::contents(victim), QByteArray("the victim's notes\n"));
}

// One damaged or missing snapshot: the intact part is offered, with a word on what was lost.
void TestRecover::damagedWorkOffersWhatIsIntact_data() {
    QTest::addColumn<int>("damaged");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("undo");
    QTest::addColumn<int>("redo");
    QTest::newRow("the redo step cut short") << 3 << "一部の段階は復元できません。" << 20 << 2 << 0;
    QTest::newRow("the current picture cut short")
        << 2 << "最後の画像は復元できないため、その前の段階から復元します。" << 10 << 1 << 0;
    QTest::newRow("snapshot 0 cut short") << 0 << "一部の段階は復元できません。" << 20 << 2 << 1;
}
void TestRecover::damagedWorkOffersWhatIsIntact() {
    QFETCH(int, damaged);
    QFETCH(QString, sentence);
    QFETCH(int, value);
    QFETCH(int, undo);
    QFETCH(int, redo);
    QTemporaryDir program;
    {
        CommandRig run(program.path());
        runThatEndsAbruptly(run);
    }
    const QString cut = snapshotPathIn(program.path(), std::int16_t(damaged));
    QVERIFY(QFile::resize(cut, QFileInfo(cut).size() - 5));
    CommandRig next(program.path());
    next.keepRecord();
    next.ui.restoreAnswers = {true};
    QVERIFY(OfferRecovery(next.ws, *next.folder));
    QCOMPARE(next.ui.prompts, QStringList{restoreWorkQuestion() + "\n" + sentence});
    QVERIFY(holds(next, std::uint8_t(value)));
    QCOMPARE(qMakePair(int(next.doc.undoLevel), int(next.doc.redoLevel)), qMakePair(undo, redo));
    // Undo goes down the intact steps and stops before the damaged one.
    int steps = 0;
    while (next.history.canUndo()) {
        QVERIFY(!next.history.Undo());
        ++steps;
    }
    QCOMPARE(steps, damaged == 0 ? 1 : undo);
    QVERIFY(!next.history.Undo());
    // The record now counts only the intact steps: the next start offers them whole.
    QCOMPARE(int(findRecoverableWork(program.path()).kind), int(FoundWork::Kind::Offered));
    QVERIFY(!findRecoverableWork(program.path()).stepsLost);
}

// Nothing intact: the user is told, and only then are the files removed.
void TestRecover::lostWorkIsToldBeforeItGoes() {
    QTemporaryDir program;
    {
        CommandRig run(program.path());
        runThatEndsAbruptly(run);
    }
    for (int n = 0; n <= 2; ++n)
        QVERIFY(QFile::remove(snapshotPathIn(program.path(), std::int16_t(n))));
    CommandRig next(program.path());
    bool filesWhenTold = false;
    next.ui.onMessage = [&] {
        filesWhenTold = QFileInfo::exists(snapshotPathIn(program.path(), 3));
    };
    QVERIFY(!OfferRecovery(next.ws, *next.folder));
    QVERIFY(next.ui.prompts.isEmpty());
    QCOMPARE(next.ui.messages, QStringList{workLostText()});
    QVERIFY(filesWhenTold);
    QVERIFY(next.snapshotNumbers().isEmpty());
    QVERIFY(!QFileInfo::exists(next.folder->recordPath()));
}

// Saved, then the run ends abruptly: nothing is offered and nothing stays behind.
void TestRecover::savedWorkIsNotOffered() {
    QTemporaryDir program;
    {
        CommandRig run(program.path());
        runThatEndsAbruptly(run);
        Save(run.ws);
        QVERIFY(run.ui.messages.isEmpty());
    }
    QVERIFY(QFileInfo::exists(snapshotPathIn(program.path(), 3)));
    CommandRig next(program.path());
    QVERIFY(!OfferRecovery(next.ws, *next.folder));
    QVERIFY(next.ui.events.isEmpty());
    QVERIFY(next.snapshotNumbers().isEmpty());
    QVERIFY(!QFileInfo::exists(next.folder->recordPath()));
}

// The copy an in-place Save keeps, left by a run killed during the Save: the next start names
// it, once, and leaves it where it is. Someone else's file of that name is not mentioned.
void TestRecover::keptCopyIsToldOnce() {
    QTemporaryDir program;
    const QString kept = program.filePath("unsaved-0123456789ab-t.bmp");
    const QString foreign = program.filePath("unsaved-ba9876543210-x.bmp");
    writeText(kept, "BM the picture");
    writeText(foreign, "BM another user's");
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    {
        CommandRig next(program.path());
        QVERIFY(!OfferRecovery(next.ws, *next.folder));
        QCOMPARE(next.ui.messages, QStringList{keptCopyText(kept)});
        QVERIFY2(next.ui.messages.first().contains(kept), qPrintable(next.ui.messages.first()));
    }
    CommandRig again(program.path());
    QVERIFY(!OfferRecovery(again.ws, *again.folder));
    QVERIFY(again.ui.messages.isEmpty());
    QCOMPARE(kxtest::contents(kept), QByteArray("BM the picture"));
    QCOMPARE(kxtest::contents(foreign), QByteArray("BM another user's"));
}

// A take-over killed after the record was written in this folder and before the gone
// instance's folder went: the same work in both. It is offered once, and the copy goes.
void TestRecover::aTakeOverCutShortIsOfferedOnce() {
    QTemporaryDir root;
    const QString program = root.filePath("program");
    const QString user = root.filePath("user");
    const QString gone = user + "/instances/4242-0badcafe";
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(gone));
    {
        CommandRig run(program, user);
        runThatEndsAbruptly(run);
    }
    for (const QString& name : QDir(program).entryList(QDir::Files | QDir::Hidden))
        if (name != QLatin1String(".kestrix.lock"))
            QVERIFY(QFile::copy(program + "/" + name, gone + "/" + name));
    CommandRig next(program, user);
    QCOMPARE(next.folder->abandonedWork(), std::vector<QString>{gone});
    next.ui.restoreAnswers = {true};
    QVERIFY(OfferRecovery(next.ws, *next.folder));
    QCOMPARE(next.ui.prompts.size(), 1);
    QVERIFY(holds(next, 20));
    QVERIFY(!QFileInfo::exists(gone));
}

QTEST_MAIN(TestRecover)
#include "tst_recover.moc"
