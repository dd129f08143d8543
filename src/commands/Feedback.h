#pragma once

#include <QString>

namespace kx {

enum class MousePointer { Default, Hourglass };

// The pointer-and-message half of the window's user-interface port (UserInterface), the part the
// image operations use: the window's mouse pointer and a message box titled "Kestrix" with an OK
// button. The window implements it; tests record what was asked. The document never calls it.
class Feedback {
public:
    virtual ~Feedback() = default;
    virtual void setMousePointer(MousePointer pointer) = 0;
    virtual void showMessage(const QString& text) = 0;
};

} // namespace kx
