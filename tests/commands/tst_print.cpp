/*
 * Checks printing from the placement arithmetic up to finished pages. printPlacement is tested
 * alone against worked rectangles; the other tests load a picture through a CommandRig, put a
 * callback in the place of the printer dialog and run Print on its workspace. That callback sets
 * up the QPrinter and its return value stands for accepting or cancelling, so it must be installed
 * before Print is called. The results are then read from the recorded messages and events, from a
 * rendered PDF page, or from the files a CUPS queue produces.
 */
#include <algorithm>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "CommandRig.h"
#include "commands/Print.h"
#include "commands/PrintGeometry.h"
#include "files/Failure.h"

using namespace kx;
using kxtest::CommandRig;

// Makes the type usable as a column of placement_data and in QFETCH. The macro has to stand at
// global scope, hence the qualified name.
Q_DECLARE_METATYPE(kx::PrintPlacement)

namespace {

// A picture of one colour, so that where it lands on the page can be measured.
QImage solid(int width, int height, QRgb colour) {
    // A new QImage has undefined pixels until fill() sets them; RGB32 has no alpha, so the colour
    // reaches the page unblended.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The bounding box of the pixels close to `colour`.
QRect boundsOf(const QImage& page, QRgb colour) {
    // Starts as a null rectangle, which the union below ignores, so the first match sets the box
    // by itself. With no match the result stays null, with width 0.
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            // The tolerance keeps out blended edge pixels: for red 220,20,20 a half mix with white
            // is about 237,137,137, whose green is 117 off.
            const QRgb p = page.pixel(x, y);
            if (qAbs(qRed(p) - qRed(colour)) < 40 && qAbs(qGreen(p) - qGreen(colour)) < 40 &&
                qAbs(qBlue(p) - qBlue(colour)) < 40)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// Builds a dialog callback that accepts and prints to a PDF file. The path is captured by copy, so
// the callback may outlive the caller's string. Callers that need more settings or another answer
// invoke it inside their own callback and ignore its result.
std::function<bool(QPrinter&)> toPdf(const QString& path) {
    return [path](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return true;
    };
}

} // namespace

// QtTest runs a slot ending in _data first and then the slot of the same name once for each row it
// added.
class PrintTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void placementRefusesZeroHeights();
    void printedPictureLandsWhereThePlacementSays_data();
    void printedPictureLandsWhereThePlacementSays();
    void cancelPrintsNothing();
    void failuresAreReported_data();
    void failuresAreReported();
    void jobsAreNamedAfterThePicture();
};

void PrintTest::placement_data() {
    QTest::addColumn<int>("paperW");
    QTest::addColumn<int>("paperH");
    QTest::addColumn<int>("picW");
    QTest::addColumn<int>("picH");
    QTest::addColumn<float>("scaleW");
    QTest::addColumn<float>("scaleH");
    QTest::addColumn<PrintPlacement>("expected");
    // The picture's 300/200 = 1.5 exceeds the paper's 900/1200 = 0.75, so the width fills 600; the
    // height is 600/1.5 = 400, and (800 - 400)/2 = 200 is left above.
    QTest::newRow("wider: fit to width")
        << 900 << 1200 << 300 << 200 << 600.f << 800.f << PrintPlacement{0, 200, 600, 400};
    // 200/400 = 0.5 is below 0.75, so the height fills 800; the width is 800 x 0.5 = 400, with
    // (600 - 400)/2 = 100 at the left.
    QTest::newRow("taller: fit to height")
        << 900 << 1200 << 200 << 400 << 600.f << 800.f << PrintPlacement{100, 0, 400, 800};
    QTest::newRow("equal proportions: fit to height")
        << 900 << 1200 << 300 << 400 << 600.f << 800.f << PrintPlacement{0, 0, 600, 800};
    // There is no cap at the picture's own size: 10 x 10 grows to 600 x 600.
    QTest::newRow("small picture scaled up")
        << 900 << 1200 << 10 << 10 << 600.f << 800.f << PrintPlacement{0, 100, 600, 600};
    // Q = 0.76 lies between the paper's 0.75 and the printable area's 0.769: the fit chosen on
    // the paper overshoots the printable area at top and bottom.
    QTest::newRow("between paper and printable area")
        << 900 << 1200 << 76 << 100 << 600.f << 780.f << PrintPlacement{0, -4.74f, 600, 789.47f};
    // A zero width is a valid input, unlike a zero height: the proportion is 0, so the height
    // fills 800 and the empty width is centred at 600/2 = 300.
    QTest::newRow("zero width") << 900 << 1200 << 0 << 10 << 600.f << 800.f
                                << PrintPlacement{300, 0, 0, 800};
}

void PrintTest::placement() {
    QFETCH(int, paperW);
    QFETCH(int, paperH);
    QFETCH(int, picW);
    QFETCH(int, picH);
    QFETCH(float, scaleW);
    QFETCH(float, scaleH);
    QFETCH(PrintPlacement, expected);
    const PrintPlacement p = printPlacement(paperW, paperH, picW, picH, scaleW, scaleH);
    // The worked examples are given to two decimals.
    const auto near = [](float a, float b) {
        // Half a unit of the second decimal: 600/0.76 = 789.4737 passes against 789.47, and its
        // offset (780 - 789.4737)/2 = -4.7368 against -4.74.
        return std::abs(a - b) < 0.005f;
    };
    QVERIFY2(
        near(p.x, expected.x) && near(p.y, expected.y) && near(p.width, expected.width) &&
            near(p.height, expected.height),
        qPrintable(QStringLiteral("%1, %2, %3 x %4").arg(p.x).arg(p.y).arg(p.width).arg(p.height)));
}

// The paper's height and the picture's height are the divisors of the two proportions, so either
// being 0 must throw.
void PrintTest::placementRefusesZeroHeights() {
    QVERIFY_THROWS_EXCEPTION(Failure, printPlacement(900, 0, 10, 10, 600, 800));
    QVERIFY_THROWS_EXCEPTION(Failure, printPlacement(900, 1200, 10, 0, 600, 800));
}

void PrintTest::printedPictureLandsWhereThePlacementSays_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("landscape");
    QTest::newRow("wide picture, portrait paper") << QSize(300, 100) << false;
    QTest::newRow("tall picture, portrait paper") << QSize(40, 200) << false;
    // 100/120 = 0.83 is narrower than landscape paper but wider than portrait A4 (0.71), so a
    // placement that ignored the orientation would choose the other fit.
    QTest::newRow("tall picture, landscape paper") << QSize(100, 120) << true;
}

void PrintTest::printedPictureLandsWhereThePlacementSays() {
    QFETCH(QSize, picture);
    QFETCH(bool, landscape);
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        QSKIP("pdftoppm (poppler-utils) is not installed");
    CommandRig rig;
    const QRgb red = qRgb(220, 20, 20);
    rig.open(
        rig.writePicture(QStringLiteral("p.png"), solid(picture.width(), picture.height(), red)));
    const QString pdf = rig.file(QStringLiteral("out.pdf"));
    // Filled inside the dialog callback, since only there is the printer at hand, and only after
    // the orientation is set, which swaps the paper's sides.
    QRectF paperPt, areaPt, areaPx;
    rig.ui.printerDialog = [&](QPrinter& printer) {
        toPdf(pdf)(printer);
        printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        paperPt = printer.paperRect(QPrinter::Point);
        areaPt = printer.pageRect(QPrinter::Point);
        areaPx = printer.pageRect(QPrinter::DevicePixel);
        return true;
    };
    Print(rig.ws);
    QCOMPARE(rig.ui.messages, QStringList());
    QVERIFY(kxtest::contents(pdf).startsWith("%PDF"));

    // At 72 dpi one pixel of the rendered page is one point, so pixels found on it compare
    // directly with the point rectangles. With -singlefile the output is page.png, with no page
    // number added.
    QProcess render;
    render.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                            QStringLiteral("-singlefile"), pdf, rig.file(QStringLiteral("page"))});
    QVERIFY(render.waitForFinished(30000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(rig.file(QStringLiteral("page.png")));
    // Confirms the scale of one pixel to a point, and that the orientation reached the PDF, before
    // any position is measured.
    QCOMPARE(page.size(), paperPt.size().toSize());

    // The paper is passed in twentieths of a point, 595 points giving 11900, so that rounding to
    // int barely changes its proportion. The printable area is in device pixels, and so is the
    // placement that comes back.
    const PrintPlacement p = printPlacement(
        int(std::lround(paperPt.width() * 20)), int(std::lround(paperPt.height() * 20)),
        picture.width(), picture.height(), float(areaPx.width()), float(areaPx.height()));
    // Points per device pixel, for instance 72/1200 = 0.06 at 1200 dpi. The placement is relative
    // to the printable area, so that area's corner is added to get a position on the paper.
    const qreal toPoints = areaPt.width() / areaPx.width();
    const QRectF expected(areaPt.left() + p.x * toPoints, areaPt.top() + p.y * toPoints,
                          p.width * toPoints, p.height * toPoints);
    const QRect found = boundsOf(page, red);
    const auto close = [](qreal a, qreal b) {
        return qAbs(a - b) <= 1.5;
    };
    // QRect::right() and bottom() name the last pixel inside, QRectF's the edge itself: pixels 10
    // to 19 end at edge 20, hence the + 1.
    QVERIFY2(close(found.left(), expected.left()) && close(found.top(), expected.top()) &&
                 close(found.right() + 1, expected.right()) &&
                 close(found.bottom() + 1, expected.bottom()),
             qPrintable(QStringLiteral("found %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(found.left())
                            .arg(found.top())
                            .arg(found.width())
                            .arg(found.height())
                            .arg(expected.left())
                            .arg(expected.top())
                            .arg(expected.width())
                            .arg(expected.height())));
    // Fitted to one direction and centred in the other.
    if (p.x == 0)
        QVERIFY(close(found.left() - areaPt.left(), areaPt.right() - found.right() - 1));
    else
        QVERIFY(close(found.top() - areaPt.top(), areaPt.bottom() - found.bottom() - 1));
}

void PrintTest::cancelPrintsNothing() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("p.png"), kxtest::patternImage(4, 4)));
    const QString pdf = rig.file(QStringLiteral("out.pdf"));
    // The output is set up before the refusal, so a job started in spite of it would leave a file
    // to find.
    rig.ui.printerDialog = [&](QPrinter& printer) {
        toPdf(pdf)(printer);
        return false;
    };
    Print(rig.ws);
    QCOMPARE(rig.ui.events, QStringList({QStringLiteral("open"), QStringLiteral("show"),
                                         QStringLiteral("print")}));
    QVERIFY(!QFileInfo::exists(pdf));
}

void PrintTest::failuresAreReported_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("cause");
    QTest::newRow("output cannot be opened")
        << QStringLiteral("unwritable") << true << QStringLiteral("印刷を始められません。");
    QTest::newRow("no such printer") << QStringLiteral("missing printer") << true
                                     << QStringLiteral("プリンタが見つかりません。");
    // The output itself is writable here, so the missing picture is the only reason to fail.
    QTest::newRow("no picture loaded")
        << QStringLiteral("pdf") << false << QStringLiteral("画像の高さが 0 です");
}

void PrintTest::failuresAreReported() {
    QFETCH(QString, setup);
    QFETCH(bool, loaded);
    QFETCH(QString, cause);
    CommandRig rig;
    if (loaded)
        rig.open(rig.writePicture(QStringLiteral("p.png"), kxtest::patternImage(4, 4)));
    // Taken after loading and before Print, so the comparison at the end covers what the failed
    // print did to the document.
    const kxtest::DocumentState before(rig);
    rig.ui.printerDialog = [&](QPrinter& printer) {
        if (setup == QStringLiteral("unwritable")) {
            toPdf(rig.file(QStringLiteral("no/such/folder/out.pdf")))(printer);
        } else if (setup == QStringLiteral("missing printer")) {
            printer.setOutputFormat(QPrinter::NativeFormat);
            printer.setPrinterName(QStringLiteral("kestrix-no-such-printer"));
        } else {
            toPdf(rig.file(QStringLiteral("out.pdf")))(printer);
        }
        // The dialog accepts in each setup, so the failure comes from the printing and not from a
        // cancel.
        return true;
    };
    Print(rig.ws);
    // Comparing the whole list also proves that a single message was shown, with the cause on its
    // second line.
    QCOMPARE(rig.ui.messages, QStringList({QStringLiteral("印刷できませんでした。\n") + cause}));
    QCOMPARE(kxtest::stateDifference(kxtest::DocumentState(rig), before), QString());
}

// Through a real queue: a CUPS daemon of the test's own with a PDF printer that names its files
// after the job's title. Two pictures give two files; a picture without a name prints as Kestrix.
void PrintTest::jobsAreNamedAfterThePicture() {
    // This function runs in two processes. The parent starts the daemon and launches this same
    // executable again with KX_PRINT_QUEUE set; the child finds the variable, prints the pictures
    // and returns. The variable must not be empty, as it alone tells the two apart.
    const QStringList names{QStringLiteral("first.png"), QStringLiteral("second.png"), QString()};
    const QByteArray queue = qgetenv("KX_PRINT_QUEUE");
    if (!queue.isEmpty()) { // the child, whose CUPS client the parent pointed at its daemon
        for (const QString& name : names) {
            CommandRig rig;
            rig.open(rig.writePicture(name.isEmpty() ? QStringLiteral("p.png") : name,
                                      solid(8, 8, qRgb(0, 0, 255))));
            // Set after loading, so that the title comes from this name: for the last picture it
            // is empty although the file was p.png.
            rig.doc.docName = name;
            rig.ui.printerDialog = [&](QPrinter& printer) {
                printer.setOutputFormat(QPrinter::NativeFormat);
                printer.setPrinterName(QString::fromLocal8Bit(queue));
                return true;
            };
            Print(rig.ws);
            QCOMPARE(rig.ui.messages, QStringList());
        }
        return;
    }
    const QString start = QStringLiteral(KX_CUPS_DIR "/start-cups.sh");
    if (::geteuid() != 0 ||
        QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")})
            .isEmpty())
        QSKIP("a CUPS daemon of our own needs root and cupsd");
    // Declared before the Stop guard and so destroyed after it: the daemon is stopped while its
    // folder still exists.
    QTemporaryDir dir;
    // The daemon's filters run as lp and must reach its folders.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther));
    const QString folder = dir.filePath(QStringLiteral("cups"));
    QProcess started;
    // The process id sets the names of two runs at the same time apart.
    started.start(start, {folder, QStringLiteral("kestrix-tst-%1").arg(::getpid())});
    QVERIFY(started.waitForFinished(60000));
    // QVERIFY leaves the function on failure, so the daemon is stopped by a destructor. The guard
    // exists before the exit code is checked, so a start script that failed halfway is followed by
    // the stop script too.
    struct Stop {
        QString folder;
        ~Stop() { QProcess::execute(QStringLiteral(KX_CUPS_DIR "/stop-cups.sh"), {folder}); }
    } stop{folder};
    QVERIFY2(started.exitCode() == 0, started.readAllStandardError().constData());
    // The script reports its settings as KEY=VALUE lines. The split is at the first '=', so a
    // value may contain more of them: A=b=c gives A the value b=c. Other lines are passed over.
    QMap<QString, QString> values;
    for (const QByteArray& line : started.readAllStandardOutput().split('\n'))
        if (line.contains('='))
            values.insert(QString::fromLocal8Bit(line.left(line.indexOf('='))),
                          QString::fromLocal8Bit(line.mid(line.indexOf('=') + 1)));

    QProcess child;
    // Starts from the parent's environment, so the child keeps its other settings and differs in
    // these two variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), values.value(QStringLiteral("CUPS_SERVER")));
    env.insert(QStringLiteral("KX_PRINT_QUEUE"), values.value(QStringLiteral("QUEUE")));
    child.setProcessEnvironment(env);
    // The argument makes QtTest run this one function in the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("jobsAreNamedAfterThePicture")});
    QVERIFY(child.waitForFinished(60000));
    // Both streams are kept, so a check that fails in the child is shown in the parent's message.
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(child.exitCode() == 0, output.constData());

    // cups-pdf names each file after the title, less what it does not keep (an extension may go).
    const QDir out(values.value(QStringLiteral("OUT")));
    QStringList pdfs;
    // The child ends once its jobs are handed over, while the queue writes the files in its own
    // time; so the folder is polled, for up to a minute.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        pdfs = out.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
        if (pdfs.size() >= names.size())
            break;
        QTest::qWait(200);
    }
    // The loop stops at three files or more; this refuses a surplus as well as a shortage.
    QCOMPARE(pdfs.size(), names.size());
    for (const QString& title :
         {QStringLiteral("Kestrix"), QStringLiteral("first"), QStringLiteral("second")})
        QVERIFY2(std::any_of(pdfs.begin(), pdfs.end(),
                             [&](const QString& pdf) { return pdf.startsWith(title); }),
                 qPrintable(title + QStringLiteral(" not among ") + pdfs.join(QLatin1Char(' '))));
}

QTEST_MAIN(PrintTest)
#include "tst_print.moc"
