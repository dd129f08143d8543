#pragma once

#include "app/Layout.h"

class QFrame;
class QScrollBar;
class QWidget;

namespace kx {

// The controls the layout arranges. picDoc lies in the inner area of picView: `viewInside`
// fills picView's frame, so picDoc's position there is its position in picView's client area.
struct LayoutControls {
    QWidget* client = nullptr; // frmMain's client area below the menu bar
    QWidget* toolbar = nullptr;
    QFrame* view = nullptr;
    QWidget* viewInside = nullptr;
    QWidget* doc = nullptr;
    QScrollBar* hsb = nullptr;
    QScrollBar* vsb = nullptr;
};

int toPixels(Twips t);
inline Twips toTwips(int pixels) {
    return Twips(pixels) * kTwipsPerPixel;
}

LayoutState readLayout(const LayoutControls& c);
ClientArea clientArea(const LayoutControls& c);
void writeLayout(const LayoutControls& c, const LayoutState& s);

// The window's Resize handler: reads the controls, lays them out, writes them back.
void applyLayout(const LayoutControls& c);

} // namespace kx
