#pragma once

class QApplication;

namespace kx {

// Qt's own dialog texts in Japanese, like the rest of the program, and the window's locale as
// everyone's default, whatever the environment's locale.
void useJapanese(QApplication& app);

// The run of the program: frmMain created, loaded and shown, then the event loop until it
// has closed. Returns the exit code.
int runProgram(QApplication& app);

} // namespace kx
