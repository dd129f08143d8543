// frmMain moved between two screens of device-pixel ratios 1 and 2 (the offscreen platform's
// screens from a configuration written before the application starts): the picture keeps one
// picture pixel to one device pixel, and the layout follows.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "Pictures.h"
#include "StartUpFrame.h"
#include "app/MainWindow.h"

class TestScreenChange : public QObject {
    Q_OBJECT
private slots:
    void pictureFollowsTheScreensRatio();
    void placementFitsItsOwnScreen_data();
    void placementFitsItsOwnScreen();
};

void TestScreenChange::pictureFollowsTheScreensRatio() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[0]->devicePixelRatio(), 1.0);
    QCOMPARE(screens[1]->devicePixelRatio(), 2.0);
    QTemporaryDir dir;
    kx::MainWindow window(
        {dir.filePath("program"), dir.filePath("user"), dir.filePath("Kestrix.conf")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(400, 300);
    QTRY_COMPARE(window.size(), QSize(400, 300));
    QGuiApplication::clipboard()->setImage(kxtest::patternImage(600, 400));
    for (QAction* a : window.findChild<QToolBar*>("tbrMenu")->actions())
        if (a->data().toString() == QLatin1String("Paste"))
            a->trigger();
    auto* picDoc = window.findChild<QWidget*>("picDoc");
    auto* picView = window.findChild<QFrame*>("picView");
    auto* hsb = window.findChild<QScrollBar*>("hsbDoc");
    QCOMPARE(picDoc->size(), QSize(600, 400));
    QVERIFY(!hsb->isHidden());

    // At ratio 2 the picture takes half the logical pixels and now fits the viewport.
    window.setScreen(screens[1]);
    QTRY_COMPARE(picDoc->size(), QSize(300, 200));
    QVERIFY(picView->contentsRect().width() >= 300);
    QVERIFY(hsb->isHidden());

    window.setScreen(screens[0]);
    QTRY_COMPARE(picDoc->size(), QSize(600, 400));
    QVERIFY(!hsb->isHidden());
    QCOMPARE(hsb->maximum(), (600 - picView->contentsRect().width()) * 15);
}

void TestScreenChange::placementFitsItsOwnScreen_data() {
    QTest::addColumn<QStringList>("stored"); // left, top, width, height in twips
    QTest::addColumn<QRect>("frame");
    // The second screen is 600 x 400 logical pixels at 1200, 0.
    QTest::newRow("larger than the second screen")
        << QStringList{"19500", "1500", "15000", "9000"} << QRect(1200, 0, 600, 400);
    QTest::newRow("too wide for the second screen only")
        << QStringList{"19500", "1500", "15000", "3000"} << QRect(1200, 100, 600, 200);
    // Its top edge starts on the first screen, which is large enough.
    QTest::newRow("reaching into the second screen")
        << QStringList{"15000", "1500", "15000", "9000"} << QRect(1000, 100, 1000, 600);
    QTest::newRow("larger than the first screen")
        << QStringList{"1500", "1500", "30000", "15000"} << QRect(0, 0, 1200, 800);
}

// A frame larger than a screen is shrunk to the screen its title bar is on, in that screen's
// logical pixels.
void TestScreenChange::placementFitsItsOwnScreen() {
    QFETCH(QStringList, stored);
    QFETCH(QRect, frame);
    QCOMPARE(QGuiApplication::screens()[1]->availableGeometry(), QRect(1200, 0, 600, 400));
    QCOMPARE(kxtest::startUpFrame(stored), frame);
}

int main(int argc, char* argv[]) {
    // Two screens side by side; the second's logical DPI makes its device-pixel ratio 2.
    QTemporaryDir dir;
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(R"({"screens": [
            {"name": "one", "x": 0, "y": 0, "width": 1200, "height": 800,
             "logicalDpi": 96, "logicalBaseDpi": 96},
            {"name": "two", "x": 1200, "y": 0, "width": 1200, "height": 800,
             "logicalDpi": 192, "logicalBaseDpi": 96}]})") < 0)
        return 2;
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    TestScreenChange test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenchange.moc"
