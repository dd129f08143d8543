#pragma once

#include <optional>

#include <Qt>

#include "app/Layout.h"

namespace kx {

// One notch of a mouse wheel (120 units of angle) scrolls 720 twips, about 48 pixels.
inline constexpr int kAnglePerWheelNotch = 120;
inline constexpr Twips kTwipsPerWheelNotch = 720;

// Far enough to reach either end of any bar from any value, and small enough to add to a value
// without overflow.
inline constexpr Twips kToTheEnd = Twips(1) << 32;

// What a key pressed in the picture view does: which bar moves, and by how many twips of its
// value. The keys keep their own distances, apart from the bars' arrow and page steps (which
// are a fraction of a pixel and a few pixels): an arrow moves as a wheel notch does, Page Up and
// Page Down by a viewport less an overlap, Home and End to the ends (±kToTheEnd).
struct KeyScroll {
    Qt::Orientation bar;
    Twips by;
};

// A page of a viewport `extent` twips long: the viewport less an overlap of an eighth of it, at
// most 40 pixels, so that the edge seen before stays in view; at least one pixel.
Twips pageOf(Twips extent);

// The move for a key in a viewport whose inner size is `viewWidth` × `viewHeight` twips. Page Up,
// Page Down, Home and End move across with Shift or Ctrl held. Any other key scrolls nothing.
std::optional<KeyScroll> keyScrollFor(int key, Qt::KeyboardModifiers modifiers, Twips viewWidth,
                                      Twips viewHeight);

} // namespace kx
