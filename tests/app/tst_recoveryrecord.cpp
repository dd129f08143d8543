#include <memory>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "Pictures.h"
#include "app/MainWindow.h"
#include "document/Recovery.h"

using namespace kx;

// The window keeps the record beside the snapshots current as its commands change the document
// (through any door: here a dropped file), and a close that cannot ask keeps or cleans the work.
class TestRecoveryRecord : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(program()));
        window_ = std::make_unique<MainWindow>(
            MainWindowSetup{program(), dir_->filePath("user"), dir_->filePath("Kestrix.conf")});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        picture_ = dir_->filePath("a.png");
        QVERIFY(kxtest::patternImage(6, 4).save(picture_));
    }
    // The window goes first, while the folder holding its files still exists. After the close test
    // window_ is already null, and resetting it again does nothing.
    void cleanup() {
        window_.reset();
        dir_.reset();
    }

    void recordFollowsTheCommands() {
        QVERIFY(!QFileInfo::exists(recordPath()));
        drop(picture_);
        QVERIFY(recordBecomes(0, 0, false));
        trigger("mnuProcessInvert");
        trigger("mnuProcessGray");
        QVERIFY(recordBecomes(2, 0, true));
        trigger("mnuEditUndo");
        QVERIFY(recordBecomes(1, 1, true));
        // After Undo, a new edit replaces snapshot 2: the record never pairs the redo counter
        // with it, and names the new one.
        trigger("mnuProcessInvert");
        QVERIFY(recordBecomes(2, 0, true));
    }

    void closeThatCannotAskKeepsOnlyUnsavedWork_data() {
        QTest::addColumn<bool>("edited");
        QTest::newRow("unsaved edit") << true;
        QTest::newRow("nothing unsaved") << false;
    }
    void closeThatCannotAskKeepsOnlyUnsavedWork() {
        QFETCH(bool, edited);
        drop(picture_);
        QTRY_VERIFY(window_->document().hasPicture());
        if (edited)
            trigger("mnuProcessInvert");
        window_->closeWithoutAsking();
        window_.reset();
        const FoundWork work = findRecoverableWork(program());
        QCOMPARE(work.kind == FoundWork::Kind::Offered, edited);
        if (edited)
            QCOMPARE(work.record, record());
        else
            QVERIFY(!QFileInfo::exists(program() + "/kx0.tmp"));
    }

private:
    QString program() const { return dir_->filePath("program"); }
    QString recordPath() const { return program() + "/" + QLatin1String(kRecoveryRecordName); }
    RecoveryRecord record() const {
        QFile f(recordPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return decodeRecoveryRecord(f.readAll()).value_or(RecoveryRecord{});
    }
    // Whether the record is of a.png at these counters, naming the snapshot files as they are.
    bool recordIs(int undo, int redo, bool modified) const {
        const RecoveryRecord r = record();
        if (r.docName != QStringLiteral("a.png") || r.fileName != picture_ || r.undoLevel != undo ||
            r.redoLevel != redo || r.isModified != modified || r.firstLevel != 0 ||
            int(r.snapshots.size()) != undo + redo + 1)
            return false;
        for (int n = 0; n <= undo + redo; ++n)
            if (identifyOwnFile(program() + QStringLiteral("/kx%1.tmp").arg(n)) !=
                r.snapshots[std::size_t(n)])
                return false;
        return true;
    }
    // Runs the event loop as the program does (it falls idle between events) until the record
    // is as expected, for up to five seconds.
    bool recordBecomes(int undo, int redo, bool modified) {
        for (int i = 0; i < 250 && !recordIs(undo, redo, modified); ++i) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return recordIs(undo, redo, modified);
    }
    void trigger(const char* name) {
        QAction* item = window_->findChild<QAction*>(QLatin1String(name));
        QVERIFY2(item != nullptr, name);
        item->trigger();
    }
    void drop(const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(100, 100);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &dropped);
        QVERIFY(dropped.isAccepted());
    }

    // Members are destroyed in reverse order, so even without cleanup the window goes before its
    // folder.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MainWindow> window_;
    QString picture_;
};

QTEST_MAIN(TestRecoveryRecord)
#include "tst_recoveryrecord.moc"
