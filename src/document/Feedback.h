#pragma once

#include <QString>

namespace kx {

enum class MousePointer { Default, Hourglass };

// What the core asks of whoever shows it: the window's mouse pointer and a message box titled
// "Kestrix" with an OK button. The window implements it; tests record what was asked.
class Feedback {
public:
    virtual ~Feedback() = default;
    virtual void setMousePointer(MousePointer pointer) = 0;
    virtual void showMessage(const QString& text) = 0;
};

} // namespace kx
