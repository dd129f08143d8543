#pragma once

#include <optional>

#include <QList>
#include <QRect>
#include <QString>

class QSettings;

namespace kx {

// The window's outer frame between runs: section "Settings", keys "MainLeft", "MainTop",
// "MainWidth", "MainHeight", in twips, each as the text of a single-precision number.

// The shortest decimal text of `value` as a single-precision number, up to seven significant
// digits ("0", "-150", "28800", "1.234568E+07").
QString twipsText(float value);
// The text read back as a single-precision number; nothing when it is not one.
std::optional<float> parseTwips(const QString& text);

// A screen in logical pixels: the whole of it, and the part windows may take (less the panels
// and docks of the desktop).
struct ScreenArea {
    QRect whole;
    QRect available;
};

// Where the window goes at start-up, in pixels. Each key that is missing, not a number, or not
// usable (a width or height that is not positive, a value beyond what a window can take) falls
// back to its default: 0, 0 and the primary screen's size. A frame that lies outside every
// screen falls back to those defaults as a whole; one that touches a screen is made reachable.
// Either way a frame larger than its screen's available area is shrunk to it.
QRect restoredFrame(QSettings& settings, const QList<ScreenArea>& screens,
                    const ScreenArea& primaryScreen);

// How much of the top edge, in pixels, must lie on a screen for the title bar to be grabbed.
inline constexpr int kGripPixels = 100;
// The frame moved just enough that its top edge, and at least kGripPixels of its width (all of
// it when narrower), lie on one of the screens, and then shrunk, on each side where it is larger
// than that screen's available area, to that area (so that the buttons at either end of the
// title bar are on the screen too). A frame that already has all that comes back as is.
QRect reachableFrame(const QRect& frame, const QList<ScreenArea>& screens);

// Stores the frame (pixels) under the four keys, in their order. Throws a Failure when the
// settings cannot be written.
void storeFrame(QSettings& settings, const QRect& frame);

} // namespace kx
