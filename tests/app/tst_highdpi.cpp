// frmMain on a screen scaled to 200 % (QT_SCALE_FACTOR=2, set before the application starts):
// the picture is shown one picture pixel to one device pixel, and the layout counts the twips
// of what is shown. At ratio 1 the other app tests hold as they are.
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "Pictures.h"
#include "StartUpFrame.h"
#include "app/MainWindow.h"
#include "app/PictureBox.h"
#include "document/PictureSurface.h"

namespace {

// `picture` as the box paints the logical rectangle `exposed`, in device pixels.
QImage painted(kx::PictureBox& box, const QRect& exposed) {
    const qreal ratio = box.devicePixelRatioF();
    QImage target((QSizeF(exposed.size()) * ratio).toSize(), QImage::Format_RGB32);
    target.setDevicePixelRatio(ratio);
    target.fill(Qt::magenta);
    box.render(&target, QPoint(), QRegion(exposed), QWidget::RenderFlags());
    target.setDevicePixelRatio(1);
    return target;
}

} // namespace

class TestHighDpi : public QObject {
    Q_OBJECT
private slots:
    void ratioIsTwo();
    void sizeFor_data();
    void sizeFor();
    void onePicturePixelToOneDevicePixel();
    void layoutInTwipsOfWhatIsShown();
    void placementStoredAtAnotherScale_data();
    void placementStoredAtAnotherScale();
};

void TestHighDpi::ratioIsTwo() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpi::sizeFor_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("box");
    QTest::newRow("ratio 1: the picture's size") << QSize(301, 7) << 1.0 << QSize(301, 7);
    QTest::newRow("ratio 2") << QSize(300, 200) << 2.0 << QSize(150, 100);
    // An odd pixel takes a whole logical pixel, so that nothing of the picture is cut off.
    QTest::newRow("ratio 2, odd sides") << QSize(301, 1) << 2.0 << QSize(151, 1);
    QTest::newRow("ratio 1.5") << QSize(100, 99) << 1.5 << QSize(67, 66);
    QTest::newRow("no picture") << QSize(0, 0) << 2.0 << QSize(0, 0);
}

void TestHighDpi::sizeFor() {
    QFETCH(QSize, picture);
    QFETCH(double, ratio);
    QFETCH(QSize, box);
    QCOMPARE(kx::PictureBox::sizeFor(picture, ratio), box);
}

void TestHighDpi::onePicturePixelToOneDevicePixel() {
    kx::PictureSurface surface;
    const QImage picture = kxtest::patternImage(301, 200, 4);
    surface.setPicture(picture);
    kx::PictureBox box(surface);
    box.refreshFromSurface();
    QCOMPARE(box.size(), QSize(151, 100));
    // The whole picture, pixel for pixel; the half logical pixel beyond its odd width is the
    // box's background.
    const QImage whole = painted(box, box.rect());
    QCOMPARE(whole.size(), QSize(302, 200));
    QCOMPARE(kxtest::firstDifference(whole.copy(0, 0, 301, 200),
                                     picture.convertToFormat(QImage::Format_RGB32)),
             QString());
    QCOMPARE(whole.pixel(301, 0), box.palette().color(QPalette::Base).rgb());
    // An exposed part comes from the matching device pixels of the picture.
    const QRect exposed(20, 30, 60, 40);
    QCOMPARE(kxtest::firstDifference(
                 painted(box, exposed),
                 picture.copy(40, 60, 120, 80).convertToFormat(QImage::Format_RGB32)),
             QString());
}

void TestHighDpi::layoutInTwipsOfWhatIsShown() {
    QTemporaryDir dir;
    kx::MainWindow window(
        {dir.filePath("program"), dir.filePath("user"), dir.filePath("Kestrix.conf")});
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QGuiApplication::clipboard()->setImage(kxtest::patternImage(1501, 1201));
    for (QAction* a : window.findChild<QToolBar*>("tbrMenu")->actions())
        if (a->data().toString() == QLatin1String("Paste"))
            a->trigger();
    auto* picView = window.findChild<QFrame*>("picView");
    auto* picDoc = window.findChild<QWidget*>("picDoc");
    auto* hsb = window.findChild<QScrollBar*>("hsbDoc");
    auto* vsb = window.findChild<QScrollBar*>("vsbDoc");
    QCOMPARE(picDoc->size(), QSize(751, 601));
    QVERIFY(!hsb->isHidden() && !vsb->isHidden());
    QCOMPARE(hsb->maximum(), (751 - picView->contentsRect().width()) * 15);
    QCOMPARE(vsb->maximum(), (601 - picView->contentsRect().height()) * 15);
    // At the maximum the picture's right edge meets the viewport's inner right edge.
    hsb->setValue(hsb->maximum());
    QCOMPARE(picDoc->geometry().right(), picView->contentsRect().width() - 1);
    // A picture that fits at 200 % but not at 100 % needs no bar.
    QGuiApplication::clipboard()->setImage(kxtest::patternImage(
        picView->contentsRect().width() * 2, picView->contentsRect().height() * 2));
    for (QAction* a : window.findChild<QToolBar*>("tbrMenu")->actions())
        if (a->data().toString() == QLatin1String("Paste"))
            a->trigger();
    QVERIFY(hsb->isHidden());
    QCOMPARE(picDoc->pos(), QPoint(0, 0));
}

void TestHighDpi::placementStoredAtAnotherScale_data() {
    QTest::addColumn<QStringList>("stored"); // left, top, width, height in twips
    QTest::addColumn<QRect>("frame");        // in logical pixels on the 400 x 400 screen
    // The 800 x 800 screen whole, as a run at 100 % stores it: twice the screen at 200 %.
    QTest::newRow("the whole screen at 100 %")
        << QStringList{"0", "0", "12000", "12000"} << QRect(0, 0, 400, 400);
    QTest::newRow("too tall only, from lower down")
        << QStringList{"1500", "750", "3000", "9000"} << QRect(100, 0, 200, 400);
    QTest::newRow("a frame that fits stays")
        << QStringList{"1500", "750", "3000", "1500"} << QRect(100, 50, 200, 100);
}

// A placement stored by a run at another scale comes back inside the screen, so that the title
// bar's buttons can be reached.
void TestHighDpi::placementStoredAtAnotherScale() {
    QFETCH(QStringList, stored);
    QFETCH(QRect, frame);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 400, 400));
    QCOMPARE(kxtest::startUpFrame(stored), frame);
}

int main(int argc, char* argv[]) {
    // Before the application exists: Qt reads the scale factor once, at start.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
