// The window while a long step runs off the GUI thread: it goes on processing events (timers,
// repaints), takes no input (a click on the menu bar or the toolbar, a key, a drop), keeps a close
// request for the step's end (or abandons a load), and the step's result is the one it always was.
#include <atomic>
#include <cstring>
#include <future>
#include <memory>

#include <QClipboard>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "Pictures.h"
#include "app/MainWindow.h"
#include "commands/Answering.h"
#include "commands/Clipboard.h"
#include "commands/FileCommands.h"
#include "commands/FilterFrame.h"
#include "filters/Operations.h"

using kx::MainWindow;

namespace {

// Calls `during` at every turn of the GUI thread's event loop until stopped.
class Ticker {
public:
    explicit Ticker(std::function<void()> during) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this, during] {
            ++ticks;
            if (during)
                during();
        });
        timer_.start();
    }
    int ticks = 0;

private:
    QTimer timer_;
};

// A close request to `window` at the loop's first turn during a step, then `then`.
std::unique_ptr<Ticker> closeDuringStep(QWidget* window, bool& asked,
                                        std::function<void()> then = {}) {
    return std::make_unique<Ticker>([window, &asked, then] {
        if (!kx::stepRunning() || asked)
            return;
        asked = true;
        window->close();
        if (then)
            then();
    });
}

} // namespace

class TestAnswering : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void inputWaitsWhileTheGuiThreadAnswers();
    void closeWaitsForTheStep();
    void operationAndOpenKeepTheirResults();
    void closeAbandonsALoad();
    void repaintDuringAStepShowsThePictureItBeganWith();

private:
    QAction* toolbarButton(const QString& key) const;
    void clickToolbar(const QString& key) const;
    QAction* fileMenu() const;
    void clickFileMenu() const;
    QString largePng(int width, int height);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MainWindow> window_;
};

void TestAnswering::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    window_ = std::make_unique<MainWindow>(kx::MainWindowSetup{
        dir_->filePath("program"), dir_->filePath("user"), dir_->filePath("Kestrix.conf")});
    window_->resize(480, 320);
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestAnswering::cleanup() {
    window_.reset();
    kx::joinAbandonedSteps();
    dir_.reset();
}

QAction* TestAnswering::toolbarButton(const QString& key) const {
    for (QAction* a : window_->findChild<QToolBar*>("tbrMenu")->actions())
        if (a->data().toString() == key)
            return a;
    return nullptr;
}

void TestAnswering::clickToolbar(const QString& key) const {
    QWidget* button = window_->findChild<QToolBar*>("tbrMenu")->widgetForAction(toolbarButton(key));
    QTest::mouseClick(button, Qt::LeftButton);
}

QAction* TestAnswering::fileMenu() const {
    return window_->findChild<QMenu*>("mnuFile")->menuAction();
}

void TestAnswering::clickFileMenu() const {
    QMenuBar* bar = window_->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileMenu()).center());
}

QString TestAnswering::largePng(int width, int height) {
    const QString path = dir_->filePath(QStringLiteral("large.png"));
    if (!kxtest::patternImage(width, height).save(path, "PNG", 100))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A step held on its thread until the GUI thread, answering, lets it go: the timers fire, and a
// click on the menu bar or the Undo button, a key, do nothing while it runs, nor after it.
void TestAnswering::inputWaitsWhileTheGuiThreadAnswers() {
    window_->workspace().doc.isModified = false;
    QGuiApplication::clipboard()->setImage(kxtest::patternImage(40, 30));
    kx::Paste(window_->workspace());
    RunOperation(window_->workspace(), *kx::findStep("invert"));
    QCOMPARE(window_->document().undoLevel, 1);
    // Outside a step the click opens the menu.
    clickFileMenu();
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QApplication::activePopupWidget()->close();

    std::promise<void> release;
    std::future<void> released = release.get_future();
    bool runningSeen = false;
    bool popupSeen = false;
    int undoLevelSeen = -1;
    Ticker ticker([&] {
        if (!kx::stepRunning() || runningSeen)
            return;
        runningSeen = true;
        clickFileMenu();
        clickToolbar(QStringLiteral("Undo"));
        QTest::keyClick(window_.get(), Qt::Key_F, Qt::AltModifier);
        popupSeen = popupSeen || QApplication::activePopupWidget() != nullptr;
        undoLevelSeen = window_->document().undoLevel;
        release.set_value();
    });
    kx::runAnswering([&] { released.wait(); });
    QVERIFY(runningSeen);
    QVERIFY(!kx::stepRunning());
    QVERIFY(!popupSeen);
    QCOMPARE(undoLevelSeen, 1);
    QTest::qWait(50);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QCOMPARE(window_->document().undoLevel, 1);
}

// A close request during a step closes the window once the step has ended, not before.
void TestAnswering::closeWaitsForTheStep() {
    std::promise<void> release;
    std::future<void> released = release.get_future();
    bool visibleAfterClose = false;
    bool asked = false;
    const auto ticker = closeDuringStep(window_.get(), asked, [&] {
        visibleAfterClose = window_->isVisible();
        release.set_value();
    });
    kx::runAnswering([&] { released.wait(); });
    QVERIFY(asked);
    QVERIFY(visibleAfterClose);
    QVERIFY(window_->isVisible());
    QTRY_VERIFY(!window_->isVisible());
}

// Soften and Open, run off the GUI thread while it answers and input is tried, give the same
// pixels and files as ever: Soften those of the kernel run on the same bytes, Open the picture.
void TestAnswering::operationAndOpenKeepTheirResults() {
    const QString png = largePng(3000, 2000);
    kx::Workspace& ws = window_->workspace();
    int ticks = 0;
    bool ranOff = false;
    {
        Ticker ticker([&] {
            ++ticks;
            ranOff = ranOff || kx::stepRunning();
            if (kx::stepRunning())
                clickToolbar(QStringLiteral("Open"));
        });
        kx::OpenFile(ws, png);
    }
    QVERIFY(ranOff);
    QVERIFY(ticks > 0);
    QCOMPARE(window_->document().imageWidth, 3000);
    QCOMPARE(window_->document().docName, QStringLiteral("large.png"));
    QCOMPARE(ws.cdlFile.FileName(), png);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(window_->surface().image().convertToFormat(QImage::Format_RGB888),
             QImage(png).convertToFormat(QImage::Format_RGB888));

    const kx::Step soften = *kx::findStep("soft");
    kx::ByteBuffer expected(window_->document().pixels.size());
    std::memcpy(expected.data(), window_->document().pixels.data(), expected.size());
    kx::PixelView view = window_->document().view();
    view.p = expected.data();
    soften.operation->kernel(view, soften.index, kx::SplitMix64(0));
    ranOff = false;
    {
        Ticker ticker([&] {
            ranOff = ranOff || kx::stepRunning();
            if (kx::stepRunning())
                clickToolbar(QStringLiteral("Undo"));
        });
        RunOperation(ws, soften);
    }
    QVERIFY(ranOff);
    QCOMPARE(window_->document().undoLevel, 1);
    QVERIFY(std::memcmp(window_->document().pixels.data(), expected.data(), expected.size()) == 0);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// A close request while a picture loads abandons the load: the window closes and nothing of the
// load has reached the document.
void TestAnswering::closeAbandonsALoad() {
    const QString png = largePng(6000, 4000);
    bool asked = false;
    const auto ticker = closeDuringStep(window_.get(), asked);
    kx::OpenFile(window_->workspace(), png);
    QVERIFY(asked);
    QVERIFY(!window_->document().hasPicture());
    QTRY_VERIFY(!window_->isVisible());
}

QTEST_MAIN(TestAnswering)
// A repaint while a step runs shows the picture as that step began, the second step too (the
// image it is painted from is kept between steps).
void TestAnswering::repaintDuringAStepShowsThePictureItBeganWith() {
    kx::Workspace& ws = window_->workspace();
    ws.doc.isModified = false;
    QGuiApplication::clipboard()->setImage(kxtest::patternImage(40, 30));
    kx::Paste(ws);
    QWidget* picDoc = window_->findChild<QWidget*>(QStringLiteral("picDoc"));
    QVERIFY(picDoc != nullptr);
    auto shownDuringAStep = [&] {
        QImage shown;
        std::atomic<bool> taken{false};
        Ticker ticker([&] {
            if (kx::stepRunning() && !taken) {
                shown = picDoc->grab().toImage();
                taken = true;
                taken.notify_all();
            }
        });
        kx::runAnswering([&] { taken.wait(false); });
        return shown;
    };
    const QImage pasted = picDoc->grab().toImage();
    QCOMPARE(shownDuringAStep(), pasted);
    RunOperation(ws, *kx::findStep("invert"));
    const QImage inverted = picDoc->grab().toImage();
    QVERIFY(inverted != pasted);
    QCOMPARE(shownDuringAStep(), inverted);
}

#include "tst_answering.moc"
