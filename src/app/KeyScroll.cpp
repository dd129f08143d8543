/*
 * Turns a key press into a bar and a signed distance in twips, without touching any widget;
 * MainWindow applies the result through scrollBy.
 */
#include "app/KeyScroll.h"

#include <algorithm>

namespace kx {

Twips pageOf(Twips extent) {
    constexpr Twips kLargestOverlap = 40 * kTwipsPerPixel;
    // A 9600-twip extent has an eighth of 1200, capped at 600, giving 9000; 2400 gives 2100, and 0
    // gives 15.
    return std::max<Twips>(extent - std::min(extent / 8, kLargestOverlap), kTwipsPerPixel);
}

std::optional<KeyScroll> keyScrollFor(int key, Qt::KeyboardModifiers modifiers, Twips viewWidth,
                                      Twips viewHeight) {
    // The arrow keys ignore this, as each names its own bar.
    const bool across = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
    const Qt::Orientation paged = across ? Qt::Horizontal : Qt::Vertical;
    const Twips page = pageOf(across ? viewWidth : viewHeight);
    switch (key) {
    case Qt::Key_Left:
        return KeyScroll{Qt::Horizontal, -kTwipsPerWheelNotch};
    case Qt::Key_Right:
        return KeyScroll{Qt::Horizontal, kTwipsPerWheelNotch};
    case Qt::Key_Up:
        return KeyScroll{Qt::Vertical, -kTwipsPerWheelNotch};
    case Qt::Key_Down:
        return KeyScroll{Qt::Vertical, kTwipsPerWheelNotch};
    case Qt::Key_PageUp:
        return KeyScroll{paged, -page};
    case Qt::Key_PageDown:
        return KeyScroll{paged, page};
    case Qt::Key_Home:
        // Overshoots on purpose: scrollBy clamps the sum to the bar's minimum.
        return KeyScroll{paged, -kToTheEnd};
    case Qt::Key_End:
        return KeyScroll{paged, kToTheEnd};
    default:
        return std::nullopt;
    }
}

} // namespace kx
