#pragma once

#include <cstdint>

namespace kx {

// Window geometry is kept in twips, as the settings store and the scroll bars count it; Qt's
// logical pixels are taken at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

using Twips = std::int64_t;

struct TwipRect {
    Twips left = 0;
    Twips top = 0;
    Twips width = 0;
    Twips height = 0;
    friend bool operator==(const TwipRect&, const TwipRect&) = default;
};

struct ScrollBarState {
    TwipRect rect;
    // The ranges are 32-bit so that every part of a large picture can be reached; the initial
    // maximum is the bars' design value.
    std::int32_t maximum = 32767;
    std::int32_t value = 0;
    bool visible = false;
    friend bool operator==(const ScrollBarState&, const ScrollBarState&) = default;
};

// The properties of the controls that the layout reads and writes.
struct LayoutState {
    TwipRect view;        // picView's outer rectangle in the client area
    Twips viewFrameX = 0; // picView's outer width minus its inner width
    Twips viewFrameY = 0; // picView's outer height minus its inner height
    TwipRect doc;         // picDoc inside picView
    ScrollBarState hsb;
    ScrollBarState vsb;
    bool viewVisible = false;
    friend bool operator==(const LayoutState&, const LayoutState&) = default;
};

// The client area the layout fills: its size and the toolbar's current height.
struct ClientArea {
    Twips width = 0;
    Twips height = 0;
    Twips toolbarHeight = 0;
};

// The window's Resize: picView below the toolbar over the rest of the client area, the scroll
// bars shown where the picture does not fit, in two fitting passes because the vertical bar can
// make the horizontal one necessary. A statement that cannot be carried out (a negative size)
// is skipped and the rest still runs. A bar's value change moves picDoc as its Change does.
LayoutState layOut(LayoutState state, const ClientArea& client);

// picDoc's edge for a bar's value: the Change handlers of both bars.
inline Twips docEdgeFor(std::int32_t barValue) {
    return -Twips(barValue);
}

} // namespace kx
