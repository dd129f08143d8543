#pragma once

class QWidget;

namespace kx {

// On an X display, tells the window manager that `dialog` is a fixed dialog: moved and closed
// only (no minimise, maximise or resize, neither as a button nor as a function), and kept out of
// the task bar. Qt's own hints always offer resizing, and no window flag keeps a dialog out of
// the task bar. Call it whenever the dialog is about to be mapped: a window manager drops a
// window's state when it is hidden. On other platforms it does nothing.
void markFixedDialog(QWidget& dialog);

} // namespace kx
