/*
 * Connects the layout arithmetic, done in twips, to the real widgets. applyLayout() reads the
 * controls into a state, has layOut() compute the new one and writes it back.
 */
#include "app/LayoutWidgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QFrame>
#include <QScrollBar>
#include <QWidget>

namespace kx {
namespace {

TwipRect twipRect(const QRect& r) {
    return {toTwips(r.x()), toTwips(r.y()), toTwips(r.width()), toTwips(r.height())};
}

QRect pixelRect(const TwipRect& r) {
    return QRect(toPixels(r.left), toPixels(r.top), toPixels(r.width), toPixels(r.height));
}

ScrollBarState readBar(const QScrollBar* bar) {
    // isHidden() tells the bar's own setting; isVisible() would be false for every bar until the
    // window is shown.
    return {twipRect(bar->geometry()), bar->maximum(), bar->value(), !bar->isHidden()};
}

void writeBar(QScrollBar* bar, const ScrollBarState& s) {
    bar->setGeometry(pixelRect(s.rect));
    // The maximum goes first, since a bar limits its value to its range: with an old maximum of
    // 100, a value of 300 would become 100.
    bar->setMaximum(s.maximum);
    bar->setValue(s.value);
}

} // namespace

int toPixels(Twips t) {
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    const double px = std::nearbyint(double(t) / kTwipsPerPixel);
    return int(
        std::clamp<double>(px, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

LayoutState readLayout(const LayoutControls& c) {
    LayoutState s;
    s.view = twipRect(c.view->geometry());
    s.viewFrameX = toTwips(c.view->width() - c.view->contentsRect().width());
    s.viewFrameY = toTwips(c.view->height() - c.view->contentsRect().height());
    s.doc = twipRect(c.doc->geometry());
    s.hsb = readBar(c.hsb);
    s.vsb = readBar(c.vsb);
    s.viewVisible = !c.view->isHidden();
    return s;
}

ClientArea clientArea(const LayoutControls& c) {
    return {toTwips(c.client->width()), toTwips(c.client->height()), toTwips(c.toolbar->height())};
}

void writeLayout(const LayoutControls& c, const LayoutState& s) {
    c.view->setGeometry(pixelRect(s.view));
    writeBar(c.hsb, s.hsb);
    writeBar(c.vsb, s.vsb);
    // Comes after the bars, whose value changes may move the picture too; the state's position has
    // the last word.
    c.doc->move(toPixels(s.doc.left), toPixels(s.doc.top));
    c.hsb->setVisible(s.hsb.visible);
    c.vsb->setVisible(s.vsb.visible);
    c.view->setVisible(s.viewVisible);
}

void applyLayout(const LayoutControls& c) {
    writeLayout(c, layOut(readLayout(c), clientArea(c)));
}

} // namespace kx
