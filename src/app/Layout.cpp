#include "app/Layout.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

Twips innerSize(Twips outer, Twips frame) {
    return std::max<Twips>(0, outer - frame);
}

// The bar's own range rule: a value above the new maximum is brought down to it, and the
// change notification moves picDoc along.
void setMaximum(ScrollBarState& bar, Twips difference, Twips& docEdge) {
    bar.maximum =
        std::int32_t(std::min<Twips>(difference, std::numeric_limits<std::int32_t>::max()));
    if (bar.value > bar.maximum) {
        bar.value = bar.maximum;
        docEdge = docEdgeFor(bar.value);
    }
}

// A bar that is not needed: picDoc back to 0 on that axis and the value to 0, whether or not the
// bar was shown before.
void resetValue(ScrollBarState& bar, Twips& docEdge) {
    docEdge = 0;
    bar.value = 0;
}

} // namespace

LayoutState layOut(LayoutState s, const ClientArea& c) {
    const Twips W = c.width;
    const Twips H = c.height;
    const Twips T = c.toolbarHeight;
    const Twips barHeight = s.hsb.rect.height;
    const Twips barWidth = s.vsb.rect.width;

    // The status bar is not subtracted: the viewport reaches the bottom of the client area.
    if (W >= 0 && H - T >= 0)
        s.view = {0, T, W, H - T};

    for (int pass = 0; pass < 2; ++pass) {
        if (innerSize(s.view.width, s.viewFrameX) < s.doc.width) {
            if (H - T - barHeight >= 0)
                s.view.height = H - T - barHeight;
            s.hsb.rect = {0, H - barHeight, s.view.width, barHeight};
            setMaximum(s.hsb, s.doc.width - innerSize(s.view.width, s.viewFrameX), s.doc.left);
            s.hsb.visible = true;
        } else {
            resetValue(s.hsb, s.doc.left);
            s.hsb.visible = false;
        }
        if (innerSize(s.view.height, s.viewFrameY) < s.doc.height) {
            if (W - barWidth >= 0)
                s.view.width = W - barWidth;
            s.vsb.rect = {W - barWidth, T, barWidth, s.view.height};
            setMaximum(s.vsb, s.doc.height - innerSize(s.view.height, s.viewFrameY), s.doc.top);
            s.vsb.visible = true;
        } else {
            resetValue(s.vsb, s.doc.top);
            s.vsb.visible = false;
        }
    }
    s.viewVisible = true;
    return s;
}

} // namespace kx
