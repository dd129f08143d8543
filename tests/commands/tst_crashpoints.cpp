// The proof that no kill loses work: each path that changes the snapshot folder (an edit, Undo,
// Redo, Save, the take-over of a gone instance's work, a recovery) is run in a child process that
// is ended with SIGKILL right after its k-th file-system change, for every k until the path ends
// on its own. After each kill the folder is judged as the next start judges it: it must offer
// exactly the state before the path or the one after it, and a saved file must be whole.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "CommandRig.h"
#include "commands/HistoryCommands.h"
#include "commands/Recover.h"
#include "document/Recovery.h"

using namespace kx;
using kxtest::CommandRig;

namespace {

std::atomic<int> changesLeft{0};

void killAtTheChosenChange() {
    if (--changesLeft == 0)
        ::raise(SIGKILL);
}

// What a next start finds in `folder`, in words: "nothing", "saved", "lost", or the offered
// counters with the ids they name ("3/0 first 0 [ids]", "+ steps lost" when some were cut).
QString described(const FoundWork& found) {
    switch (found.kind) {
    case FoundWork::Kind::Nothing:
        return QStringLiteral("nothing");
    case FoundWork::Kind::Saved:
        return QStringLiteral("saved");
    case FoundWork::Kind::Lost:
        return QStringLiteral("lost");
    case FoundWork::Kind::Offered:
        break;
    }
    const RecoveryRecord& r = found.record;
    QString ids;
    for (const SnapshotId& id : r.snapshots)
        ids += QStringLiteral(" %1").arg(id.hash, 16, 16, QLatin1Char('0'));
    return QStringLiteral("%1 %2/%3 first %4 modified %5 [%6]%7")
        .arg(r.docName)
        .arg(r.undoLevel)
        .arg(r.redoLevel)
        .arg(r.firstLevel)
        .arg(r.isModified)
        .arg(ids)
        .arg(found.stepsLost ? QStringLiteral(" + steps lost") : QString());
}

QString judged(const QString& folder) {
    return described(findRecoverableWork(folder));
}

// One path: `prepare` lays out the folders and the state before (in this process), `run` is the
// path itself (in the child, armed), `judge` says what a next start finds afterwards.
struct CrashPath {
    std::function<void(QTemporaryDir&)> prepare;
    std::function<void()> run;
    std::function<QString()> judge;
    std::function<void()> finish;
};

// A run that opened a 7 x 5 picture and edited it three times: (3, 0), modified.
void editThreeTimes(CommandRig& rig) {
    rig.keepRecord();
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(7, 5)));
    for (std::uint8_t value : {10, 20, 30})
        rig.edit(value);
}

void undo(CommandRig& rig) {
    if (rig.history.Undo())
        qFatal("undo refused");
}

} // namespace

class TestCrashPoints : public QObject {
    Q_OBJECT

private slots:
    void everyKillLeavesTheOldOrTheNewState_data();
    void everyKillLeavesTheOldOrTheNewState();
    void cleanupTestCase();

private:
    // Runs `path` killed after change k for k = 1, 2, ... and once unkilled; returns the
    // outcome of each run by name (the unkilled one is the new state).
    std::map<QString, int> crashAtEveryStep(const CrashPath& path, QString& after);
    QStringList table_;
};

void TestCrashPoints::everyKillLeavesTheOldOrTheNewState_data() {
    QTest::addColumn<QString>("path");
    for (const char* path :
         {"Commit", "Commit after Undo", "Undo", "Redo", "Undo at once after an edit",
          "Commit at once after a commit", "Commit at once after an Undo at once", "Open", "Save",
          "Save in place (hard-linked file)", "take-over", "recovery", "recovery of damaged work"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestCrashPoints::everyKillLeavesTheOldOrTheNewState() {
    QFETCH(QString, path);
    std::unique_ptr<CommandRig> rig;
    QString program;
    QString gone;
    QString target;
    QByteArray targetBefore;
    CrashPath crash;
    crash.finish = [&] {
        rig.reset();
    };
    // The saved file is judged with the folder: whole old or whole new bytes, or (in place) a
    // kept copy beside the snapshots with the whole new picture.
    auto fileState = [&]() -> QString {
        if (target.isEmpty())
            return QString();
        const QByteArray now = kxtest::contents(target);
        if (now == targetBefore)
            return QStringLiteral("; file old");
        QByteArray fresh;
        rig->surface.writeSnapshot([&](const void* d, std::size_t n) {
            fresh.append(static_cast<const char*>(d), qsizetype(n));
        });
        if (now == fresh)
            return QStringLiteral("; file new");
        for (const QString& name : QDir(program).entryList({QStringLiteral("unsaved-*")}))
            if (kxtest::contents(program + QLatin1Char('/') + name) == fresh)
                return QStringLiteral("; file half, new picture kept");
        return QStringLiteral("; FILE HALF WRITTEN");
    };
    auto judgeOwn = [&] {
        return judged(program) + fileState();
    };
    // An edit as the filter frame makes it, its snapshot left in flight.
    auto edit = [&](std::uint8_t value) {
        if (rig->history.beginEdit())
            qFatal("edit refused");
        std::memset(rig->doc.pixels.data(), value, rig->doc.pixels.size());
        if (rig->history.CommitEdit())
            qFatal("edit refused");
    };

    if (path.startsWith(QLatin1String("Commit")) || path.startsWith(QLatin1String("Undo")) ||
        path == "Redo" || path == "Open" || path.startsWith(QLatin1String("Save"))) {
        crash.prepare = [&](QTemporaryDir& dir) {
            program = dir.path();
            rig = std::make_unique<CommandRig>(program);
            editThreeTimes(*rig);
            if (path == "Commit after Undo" || path == "Redo")
                undo(*rig);
            if (path.startsWith(QLatin1String("Save"))) {
                target = rig->cdlFile.FileName();
                targetBefore = kxtest::contents(target);
                if (path.contains(QLatin1String("hard-linked")))
                    QCOMPARE(::link(QFile::encodeName(target).constData(),
                                    QFile::encodeName(target + ".link").constData()),
                             0);
            }
            if (path == "Open") {
                // Saved first, so the Open asks nothing: the work is no longer offered.
                rig->doc.isModified = false;
                rig->history.writeRecord();
            }
            // Edits are written behind the screen, as in the window.
            rig->history.writeBehind({});
        };
        crash.run = [&] {
            if (path.contains(QLatin1String("Undo at once"))) {
                edit(40);
                Undo(rig->ws);
                if (path.startsWith(QLatin1String("Commit")))
                    edit(60);
                if (rig->history.settle())
                    qFatal("edit refused");
            } else if (path.startsWith(QLatin1String("Commit"))) {
                edit(40);
                if (path.contains(QLatin1String("at once")))
                    edit(50);
                if (rig->history.settle())
                    qFatal("edit refused");
            } else if (path == "Open") {
                OpenFile(rig->ws,
                         rig->writePicture(QStringLiteral("b.png"), kxtest::patternImage(4, 6, 3)));
                if (!settleHistory(rig->ws))
                    qFatal("open refused");
            } else if (path == "Undo") {
                Undo(rig->ws);
            } else if (path == "Redo") {
                Redo(rig->ws);
            } else {
                Save(rig->ws);
            }
        };
        crash.judge = judgeOwn;
    } else if (path == "take-over") {
        crash.prepare = [&](QTemporaryDir& dir) {
            program = dir.filePath(QStringLiteral("program"));
            const QString user = dir.filePath(QStringLiteral("user"));
            QVERIFY(QDir().mkpath(program));
            // The work of an instance that is gone, in a private folder of its own.
            gone = user + QStringLiteral("/instances/4242-0badcafe");
            QVERIFY(QDir().mkpath(gone));
            QCOMPARE(::chmod(QFile::encodeName(user).constData(), 0700), 0);
            {
                CommandRig run(dir.filePath(QStringLiteral("elsewhere")));
                editThreeTimes(run);
                undo(run);
                for (const QString& name :
                     QDir(run.folder->path()).entryList(QDir::Files | QDir::Hidden))
                    if (name.startsWith(QLatin1String("kx")) ||
                        name == QLatin1String(kRecoveryRecordName))
                        QVERIFY(QFile::copy(run.folder->path() + "/" + name, gone + "/" + name));
            }
        };
        // Started in the child: the start claims the gone instance's folder.
        crash.run = [&] {
            rig = std::make_unique<CommandRig>(program, QFileInfo(program).absolutePath() +
                                                            QStringLiteral("/user"));
            rig->ui.restoreAnswers = {true};
            OfferRecovery(rig->ws, *rig->folder);
        };
        // One complete set at least, and every set offered the same work.
        crash.judge = [&] {
            const QString own = judged(program);
            const QString theirs = judged(gone);
            if (own == theirs || own == QLatin1String("nothing"))
                return theirs;
            if (theirs == QLatin1String("nothing"))
                return own;
            return QStringLiteral("MIX: %1 | %2").arg(own, theirs);
        };
    } else {
        crash.prepare = [&](QTemporaryDir& dir) {
            program = dir.path();
            {
                CommandRig run(program);
                editThreeTimes(run);
                undo(run);
            }
            if (path == "recovery of damaged work") {
                const QString cut = snapshotPathIn(program, 3);
                QVERIFY(QFile::resize(cut, QFileInfo(cut).size() - 1));
            }
            rig = std::make_unique<CommandRig>(program);
            rig->ui.restoreAnswers = {true};
        };
        crash.run = [&] {
            if (!OfferRecovery(rig->ws, *rig->folder))
                qFatal("nothing restored");
        };
        crash.judge = judgeOwn;
    }

    QTemporaryDir first;
    crash.prepare(first);
    QVERIFY(!QTest::currentTestFailed());
    const QString before = crash.judge();
    // Besides the old and the new state, what a path passes through that loses nothing: an edit
    // after Undo discards the redo steps as it starts (they leave the record before the snapshot
    // that replaces one of them is written); a saved file already whole while the record still
    // offers the work.
    std::vector<std::pair<QString, QString>> accepted{{QStringLiteral("old"), before}};
    if (path == "Commit after Undo") {
        FoundWork dropped = findRecoverableWork(program);
        dropped.record.redoLevel = 0;
        dropped.record.snapshots.pop_back();
        accepted.emplace_back(QStringLiteral("old without its redo steps"), described(dropped));
    }
    // Steps in one path pass through the states after the first ones: the edit done and not
    // yet undone (and undone, before the edit that follows), or the first of the two edits done. An
    // Open passes through no record at all (the old history's goes before the new snapshot 0 takes
    // its place), which offers nothing, as the saved work before it did.
    if (path.contains(QLatin1String("at once"))) {
        QTemporaryDir mid;
        crash.prepare(mid);
        edit(40);
        QVERIFY(!rig->history.settle());
        accepted.emplace_back(QStringLiteral("the first step done"), crash.judge());
        if (path.startsWith(QLatin1String("Commit at once after an Undo"))) {
            Undo(rig->ws);
            QVERIFY(!rig->history.settle());
            accepted.emplace_back(QStringLiteral("the Undo done"), crash.judge());
        }
        crash.finish();
    }
    if (path == "Open")
        accepted.emplace_back(QStringLiteral("no record between the histories"),
                              QStringLiteral("nothing"));
    if (path.startsWith(QLatin1String("Save"))) {
        const QString work = judged(program);
        accepted.emplace_back(QStringLiteral("old with the file saved"),
                              work + QStringLiteral("; file new"));
        accepted.emplace_back(QStringLiteral("old with the file half and the new picture kept"),
                              work + QStringLiteral("; file half, new picture kept"));
    }
    QString after;
    const std::map<QString, int> outcomes = crashAtEveryStep(crash, after);
    rig.reset();
    accepted.emplace_back(QStringLiteral("new"), after);

    int points = 0;
    std::map<QString, int> byLabel;
    for (const auto& [outcome, count] : outcomes) {
        points += count;
        const auto found = std::find_if(accepted.begin(), accepted.end(),
                                        [&](const auto& a) { return a.second == outcome; });
        QVERIFY2(found != accepted.end(),
                 qPrintable(QStringLiteral("%1: after a kill the next start finds %2\n  old: %3\n"
                                           "  new: %4")
                                .arg(path, outcome, before, after)));
        byLabel[before == after && found->second == before ? QStringLiteral("old = new")
                                                           : found->first] += count;
    }
    QVERIFY(points > 0);
    QStringList seen;
    for (const auto& [label, count] : byLabel)
        seen << QStringLiteral("%1 %2").arg(count).arg(label);
    table_ << QStringLiteral("| %1 | %2 | %3 |").arg(path).arg(points).arg(seen.join(", "));
}

std::map<QString, int> TestCrashPoints::crashAtEveryStep(const CrashPath& path, QString& after) {
    std::map<QString, int> outcomes;
    for (int k = 1;; ++k) {
        QTemporaryDir dir;
        path.prepare(dir);
        if (QTest::currentTestFailed())
            return outcomes;
        const pid_t child = ::fork();
        if (child == 0) {
            changesLeft = k;
            afterFileChange = killAtTheChosenChange;
            path.run();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const QString outcome = path.judge();
        path.finish(); // before its folders go
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            // The path ended before change k: this is the state after it.
            after = outcome;
            return outcomes;
        }
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            qWarning("the child ended otherwise (status %d)", status);
            outcomes[QStringLiteral("child failed")]++;
            return outcomes;
        }
        outcomes[outcome]++;
        if (k > 10000)
            return outcomes;
    }
}

void TestCrashPoints::cleanupTestCase() {
    qInfo("| path | crash points | next start offers |");
    qInfo("|---|---|---|");
    for (const QString& line : table_)
        qInfo("%s", qPrintable(line));
}

QTEST_MAIN(TestCrashPoints)
#include "tst_crashpoints.moc"
