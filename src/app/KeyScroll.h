#pragma once

#include <optional>

#include <QAbstractSlider>

namespace kx {

// What a key pressed in the picture view does to the scroll bars: which bar, and the bar's own
// action (an arrow step, a page step, an end), so that the keyboard moves the picture through
// the bars' values as the wheel and the bars' arrows do.
struct KeyScroll {
    Qt::Orientation bar;
    QAbstractSlider::SliderAction action;
};

// Arrows by one arrow step of their bar, Page Up and Page Down by one page step, Home and End to
// the ends; Page Up, Page Down, Home and End move the horizontal bar with Shift or Ctrl held.
// Any other key scrolls nothing.
std::optional<KeyScroll> keyScrollFor(int key, Qt::KeyboardModifiers modifiers);

} // namespace kx
