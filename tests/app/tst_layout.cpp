// The layout as a pure function of sizes in twips.
#include <QTest>

#include "app/KeyScroll.h"
#include "app/Layout.h"

using kx::ClientArea;
using kx::LayoutState;
using kx::TwipRect;
using kx::Twips;

Q_DECLARE_METATYPE(kx::TwipRect)

namespace {

constexpr Twips kFrame = 60;    // picView's border: 2 pixels on each side
constexpr Twips kBar = 255;     // the bars' thickness
constexpr Twips kToolbar = 420; // tbrMenu's height
const ClientArea kClient{9000, 6420, kToolbar};
// picView's inner size with no bar shown.
constexpr Twips kInnerWidth = 9000 - kFrame;
constexpr Twips kInnerHeight = 6420 - kToolbar - kFrame;

// The controls as the window creates them, with a picture of the given size in picDoc.
LayoutState withPicture(Twips width, Twips height) {
    LayoutState s;
    s.view = {0, 480, 4095, 3015};
    s.viewFrameX = kFrame;
    s.viewFrameY = kFrame;
    s.doc = {0, 0, width, height};
    s.hsb.rect = {0, 3600, 4095, kBar};
    s.vsb.rect = {4200, 480, kBar, 3015};
    return s;
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void bars_data();
    void bars();
    void scrolledStateAcrossLayouts_data();
    void scrolledStateAcrossLayouts();
    void tooSmallForTheBarsSkipsOnlyThoseSizes();
    void aPictureBeyondThe32BitRangeGetsTheWholeRange();
    void pageOfAViewport_data();
    void pageOfAViewport();
};

void TestLayout::bars_data() {
    QTest::addColumn<Twips>("docWidth");
    QTest::addColumn<Twips>("docHeight");
    QTest::addColumn<bool>("hsbShown");
    QTest::addColumn<int>("hsbMax");
    QTest::addColumn<bool>("vsbShown");
    QTest::addColumn<int>("vsbMax");
    QTest::addColumn<TwipRect>("view");

    const TwipRect full{0, kToolbar, 9000, 6000};
    const int untouched = 32767;
    QTest::newRow("no picture yet")
        << Twips(0) << Twips(0) << false << untouched << false << untouched << full;
    QTest::newRow("exactly the inner width: no bar")
        << kInnerWidth << Twips(150) << false << untouched << false << untouched << full;
    QTest::newRow("one pixel wider: maximum 15")
        << kInnerWidth + 15 << Twips(150) << true << 15 << false << untouched
        << TwipRect{0, kToolbar, 9000, 6000 - kBar};
    QTest::newRow("one pixel taller: maximum 15")
        << Twips(150) << kInnerHeight + 15 << false << untouched << true << 15
        << TwipRect{0, kToolbar, 9000 - kBar, 6000};
    // Narrower than the full inner width by less than the vertical bar: only the second pass
    // finds the horizontal bar needed, at the narrowed width, and shortens the vertical bar.
    QTest::newRow("the vertical bar makes the horizontal one necessary")
        << kInnerWidth - 150 << kInnerHeight + 3000 << true << int(kBar - 150) << true
        << int(3000 + kBar) << TwipRect{0, kToolbar, 9000 - kBar, 6000 - kBar};
    // 6000 x 4000 pixels: far more than 32767 twips beyond the viewport, all of it reachable.
    QTest::newRow("a wide photograph's full range")
        << Twips(90000) << Twips(60000) << true << int(90000 - (9000 - kBar - kFrame)) << true
        << int(60000 - (6000 - kBar - kFrame)) << TwipRect{0, kToolbar, 9000 - kBar, 6000 - kBar};
}

void TestLayout::bars() {
    QFETCH(Twips, docWidth);
    QFETCH(Twips, docHeight);
    QFETCH(bool, hsbShown);
    QFETCH(int, hsbMax);
    QFETCH(bool, vsbShown);
    QFETCH(int, vsbMax);
    QFETCH(TwipRect, view);

    const LayoutState s = kx::layOut(withPicture(docWidth, docHeight), kClient);
    QCOMPARE(s.view, view);
    QVERIFY(s.viewVisible);
    QCOMPARE(s.hsb.visible, hsbShown);
    QCOMPARE(s.hsb.maximum, hsbMax);
    QCOMPARE(s.vsb.visible, vsbShown);
    QCOMPARE(s.vsb.maximum, vsbMax);
    if (hsbShown) // directly below picView, across its width, in the bottom strip
        QCOMPARE(s.hsb.rect, (TwipRect{0, kClient.height - kBar, view.width, kBar}));
    if (vsbShown) // directly right of picView, over its height
        QCOMPARE(s.vsb.rect, (TwipRect{kClient.width - kBar, kToolbar, kBar, view.height}));
    // At the maximum the picture's far edge meets picView's inner edge.
    if (hsbShown)
        QCOMPARE(docWidth - s.hsb.maximum, view.width - kFrame);
    if (vsbShown)
        QCOMPARE(docHeight - s.vsb.maximum, view.height - kFrame);
    // Two passes are enough: laying out again changes nothing.
    QCOMPARE(kx::layOut(s, kClient), s);
}

void TestLayout::scrolledStateAcrossLayouts_data() {
    QTest::addColumn<Twips>("docWidth");
    QTest::addColumn<Twips>("docHeight");
    QTest::addColumn<Twips>("clientWidth");
    QTest::addColumn<int>("hsbValue");
    QTest::addColumn<int>("vsbValue");

    // Scrolled to 3000, 2000 first; then the picture or the window changes.
    QTest::newRow("a second large picture keeps the offsets")
        << Twips(80000) << Twips(70000) << Twips(9000) << 3000 << 2000;
    // The first pass measures the horizontal maximum at the full width, before the vertical bar
    // narrows the viewport, and the value is brought down to that maximum there.
    QTest::newRow("a smaller maximum brings the value down to it")
        << Twips(10000) << Twips(7000) << Twips(9000) << int(10000 - (9000 - kFrame))
        << int(7000 - (6000 - kBar - kFrame));
    QTest::newRow("a window large enough for the picture resets both")
        << Twips(80000) << Twips(4000) << Twips(90000) << 0 << 0;
}

void TestLayout::scrolledStateAcrossLayouts() {
    QFETCH(Twips, docWidth);
    QFETCH(Twips, docHeight);
    QFETCH(Twips, clientWidth);
    QFETCH(int, hsbValue);
    QFETCH(int, vsbValue);

    LayoutState s = kx::layOut(withPicture(60000, 60000), kClient);
    s.hsb.value = 3000;
    s.vsb.value = 2000;
    s.doc.left = kx::docEdgeFor(3000);
    s.doc.top = kx::docEdgeFor(2000);

    s.doc.width = docWidth;
    s.doc.height = docHeight;
    s = kx::layOut(s, {clientWidth, kClient.height, kToolbar});
    QCOMPARE(s.hsb.value, hsbValue);
    QCOMPARE(s.vsb.value, vsbValue);
    // picDoc sits at minus the values, as the Change handlers place it.
    QCOMPARE(s.doc.left, -Twips(hsbValue));
    QCOMPARE(s.doc.top, -Twips(vsbValue));
    QCOMPARE(s.hsb.visible, hsbValue != 0 || docWidth > clientWidth - kFrame);
}

void TestLayout::tooSmallForTheBarsSkipsOnlyThoseSizes() {
    LayoutState s = kx::layOut(withPicture(20000, 20000), kClient);
    const TwipRect before = s.view;
    // Smaller than the toolbar: picView cannot take a negative height and keeps its rectangle;
    // the rest of the layout still runs.
    s = kx::layOut(s, {200, 300, kToolbar});
    QCOMPARE(s.view.height, before.height);
    QVERIFY(s.hsb.visible);
    QVERIFY(s.vsb.visible);
    QCOMPARE(s.vsb.rect.left, 200 - kBar);
    QCOMPARE(s.hsb.rect.top, 300 - kBar);
    QVERIFY(s.viewVisible);
}

void TestLayout::aPictureBeyondThe32BitRangeGetsTheWholeRange() {
    // A row of 200 million pixels: 3 billion twips, more than a 32-bit range holds.
    const LayoutState s = kx::layOut(withPicture(Twips(200'000'000) * 15, 15), kClient);
    QVERIFY(s.hsb.visible);
    QCOMPARE(s.hsb.maximum, std::numeric_limits<std::int32_t>::max());
}

void TestLayout::pageOfAViewport_data() {
    QTest::addColumn<Twips>("extent");
    QTest::addColumn<Twips>("page");
    QTest::newRow("an eighth kept in view") << Twips(3000) << Twips(2625);
    QTest::newRow("an eighth just the largest overlap") << Twips(4800) << Twips(4200);
    QTest::newRow("at most 40 pixels kept") << Twips(9000) << Twips(8400);
    QTest::newRow("a viewport of a few twips: one pixel") << Twips(7) << Twips(15);
    QTest::newRow("no viewport: one pixel") << Twips(0) << Twips(15);
}

// Page Up and Page Down move by the viewport less the overlap that keeps the edge in view.
void TestLayout::pageOfAViewport() {
    QFETCH(Twips, extent);
    QFETCH(Twips, page);
    QCOMPARE(kx::pageOf(extent), page);
}

QTEST_APPLESS_MAIN(TestLayout)
#include "tst_layout.moc"
