/*
 * Translates a key press into a scroll bar and an action without touching any bar. The caller
 * triggers the action, so step sizes and limits stay the bar's own.
 */
#include "app/KeyScroll.h"

namespace kx {

std::optional<KeyScroll> keyScrollFor(int key, Qt::KeyboardModifiers modifiers) {
    using A = QAbstractSlider::SliderAction;
    // Applies to the paging and end keys only; the arrows ignore the modifiers.
    const Qt::Orientation paged =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier) ? Qt::Horizontal : Qt::Vertical;
    switch (key) {
    case Qt::Key_Left:
        return KeyScroll{Qt::Horizontal, A::SliderSingleStepSub};
    case Qt::Key_Right:
        return KeyScroll{Qt::Horizontal, A::SliderSingleStepAdd};
    case Qt::Key_Up:
        return KeyScroll{Qt::Vertical, A::SliderSingleStepSub};
    case Qt::Key_Down:
        return KeyScroll{Qt::Vertical, A::SliderSingleStepAdd};
    case Qt::Key_PageUp:
        return KeyScroll{paged, A::SliderPageStepSub};
    case Qt::Key_PageDown:
        return KeyScroll{paged, A::SliderPageStepAdd};
    case Qt::Key_Home:
        return KeyScroll{paged, A::SliderToMinimum};
    case Qt::Key_End:
        return KeyScroll{paged, A::SliderToMaximum};
    default:
        // Lets the caller pass the key on as unhandled.
        return std::nullopt;
    }
}

} // namespace kx
