// The window's placement through a real settings file.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "StoredPlacement.h"
#include "app/Placement.h"
#include "files/Failure.h"

namespace {

// The first screen has a panel of 32 pixels along its bottom edge.
const kx::ScreenArea kScreen{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 768)};
const QList<kx::ScreenArea> kScreens{kScreen,
                                     {QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)}};

} // namespace

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(dir_.isValid()); }
    void text_data();
    void text();
    void roundTrip();
    void storedValues_data();
    void storedValues();
    void anUnwritableStoreFails();

private:
    // One file serves the whole test object, so values stored by one test are still there for the
    // next one.
    QString path() const { return dir_.filePath(QStringLiteral("Kestrix.conf")); }
    QTemporaryDir dir_;
};

void TestPlacement::text_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("negative") << -150.0f << "-150";
    QTest::newRow("a screen's width") << 28800.0f << "28800";
    QTest::newRow("seven digits") << 1234567.0f << "1234567";
    // Seven significant digits are kept, so this value reads back as 12345680 and not as the
    // number that was written.
    QTest::newRow("more than seven digits") << 12345678.0f << "1.234568E+07";
    QTest::newRow("a fraction") << 0.5f << "0.5";
}

void TestPlacement::text() {
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(kx::twipsText(value), text);
    // The parsed number is compared with the text's own value, since the text may already be
    // rounded. No row holds -1, so a failed parse cannot pass.
    QCOMPARE(kx::parseTwips(text).value_or(-1), float(text.toDouble()));
}

void TestPlacement::roundTrip() {
    const QRect frame(-8, 30, 1040, 700); // maximised windows reach past the screen's edge
    {
        // The inner scope ends the writer before the reader is made; its destructor writes out any
        // pending change.
        QSettings settings(path(), QSettings::IniFormat);
        kx::storeFrame(settings, frame);
    }
    QSettings settings(path(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings"));
    QCOMPARE(settings.childKeys(), (QStringList{"MainHeight", "MainLeft", "MainTop", "MainWidth"}));
    // A pixel is 15 twips: -8 becomes -120 and 1040 becomes 15600.
    QCOMPARE(settings.value("MainLeft").toString(), QStringLiteral("-120"));
    QCOMPARE(settings.value("MainWidth").toString(), QStringLiteral("15600"));
    // restoredFrame enters the group itself. With the group still open its keys would be looked up
    // one level too deep.
    settings.endGroup();
    QCOMPARE(kx::restoredFrame(settings, kScreens, kScreen), frame);
}

void TestPlacement::storedValues_data() {
    QTest::addColumn<QStringList>("stored"); // left, top, width, height; "-" for a missing key
    QTest::addColumn<QRect>("frame");

    QTest::newRow("first run: the whole screen but its panel")
        << QStringList{"-", "-", "-", "-"} << QRect(0, 0, 1280, 768);
    QTest::newRow("stored values")
        << QStringList{"1500", "750", "9000", "6000"} << QRect(100, 50, 600, 400);
    QTest::newRow("only some keys")
        << QStringList{"1500", "-", "9000", "-"} << QRect(100, 0, 600, 768);
    QTest::newRow("the exponent form")
        << QStringList{"1500", "750", "1.5E+04", "6000"} << QRect(100, 50, 1000, 400);
    QTest::newRow("not a number falls back for that key")
        << QStringList{"abc", "750", "9000", ""} << QRect(0, 0, 600, 768);
    QTest::newRow("a negative width falls back")
        << QStringList{"1500", "750", "-9000", "6000"} << QRect(100, 50, 1280, 400);
    QTest::newRow("a zero height falls back")
        << QStringList{"1500", "750", "9000", "0"} << QRect(100, 0, 600, 768);
    QTest::newRow("beyond what a window can take")
        << QStringList{"1500", "750", "1E+30", "inf"} << QRect(100, 0, 1280, 768);
    QTest::newRow("on the second screen")
        << QStringList{"22500", "1500", "9000", "6000"} << QRect(1500, 100, 600, 400);
    // Reachable placements stay exactly as stored; others move just enough that the top edge,
    // and 100 pixels of it (all of a narrower window), lie on a screen.
    QTest::newRow("partly off to the left, title bar reachable")
        << QStringList{"-6000", "1500", "9000", "6000"} << QRect(-400, 100, 600, 400);
    QTest::newRow("hanging below the screen")
        << QStringList{"1500", "11850", "9000", "6000"} << QRect(100, 790, 600, 400);
    QTest::newRow("title bar above the screen")
        << QStringList{"1500", "-3000", "9000", "6000"} << QRect(100, 0, 600, 400);
    QTest::newRow("above and to the left")
        << QStringList{"-3000", "-1500", "9000", "6000"} << QRect(-200, 0, 600, 400);
    QTest::newRow("only a sliver on the left")
        << QStringList{"-8250", "1500", "9000", "6000"} << QRect(-500, 100, 600, 400);
    QTest::newRow("only a sliver past the second screen")
        << QStringList{"33750", "1500", "9000", "6000"} << QRect(2204, 100, 600, 400);
    QTest::newRow("above the second screen")
        << QStringList{"22500", "-750", "9000", "6000"} << QRect(1500, 0, 600, 400);
    QTest::newRow("a narrow window half off")
        << QStringList{"-450", "1500", "750", "6000"} << QRect(0, 100, 50, 400);
    // The monitor it was on has been unplugged: the first-run placement, not just that key.
    QTest::newRow("outside every screen")
        << QStringList{"60000", "1500", "9000", "6000"} << QRect(0, 0, 1280, 768);
    QTest::newRow("above every screen")
        << QStringList{"1500", "-9000", "9000", "6000"} << QRect(0, 0, 1280, 768);
    // Larger than the screen's available area on a side: that side shrinks to the area, from its
    // edge, so that both ends of the title bar are on the screen.
    QTest::newRow("stored at half the scale: twice the screen")
        << QStringList{"0", "0", "38340", "30330"} << QRect(0, 0, 1280, 768);
    QTest::newRow("exactly the available area stays")
        << QStringList{"0", "0", "19200", "11520"} << QRect(0, 0, 1280, 768);
    QTest::newRow("a pixel taller than the available area")
        << QStringList{"0", "450", "19200", "11535"} << QRect(0, 0, 1280, 768);
    QTest::newRow("only too wide: the height stays")
        << QStringList{"1500", "750", "24000", "6000"} << QRect(0, 50, 1280, 400);
    QTest::newRow("too tall for the second screen")
        << QStringList{"22500", "1500", "9000", "15000"} << QRect(1500, 0, 600, 768);
    // The top edge starts on the first screen: that screen's area counts.
    QTest::newRow("straddling both screens")
        << QStringList{"15000", "1500", "22500", "13500"} << QRect(0, 0, 1280, 768);
    QTest::newRow("moved onto a screen, then shrunk")
        << QStringList{"1500", "-9000", "9000", "15000"} << QRect(100, 0, 600, 768);
}

void TestPlacement::storedValues() {
    QFETCH(QStringList, stored);
    QFETCH(QRect, frame);
    kxtest::storePlacement(path(), stored);
    QSettings settings(path(), QSettings::IniFormat);
    QCOMPARE(kx::restoredFrame(settings, kScreens, kScreen), frame);
}

void TestPlacement::anUnwritableStoreFails() {
    // A settings file inside a plain file's "folder" can never be written.
    QFile blocker(dir_.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings settings(dir_.filePath(QStringLiteral("blocker/Kestrix.conf")), QSettings::IniFormat);
    // QSettings reports a failed write through its status and throws nothing, so storeFrame has to
    // check and raise the exception.
    QVERIFY_THROWS_EXCEPTION(kx::Failure, kx::storeFrame(settings, QRect(0, 0, 640, 480)));
}

QTEST_APPLESS_MAIN(TestPlacement)
#include "tst_placement.moc"
