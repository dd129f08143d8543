#pragma once

#include <QLocale>

class QFileDialog;

namespace kx {

// The window's language and conventions, whatever the environment's locale: Japanese as spoken
// in Japan (dates as 2026/12/31, sizes in バイト).
QLocale windowLocale();

// Makes a file dialog speak as the rest of the window does. It is Qt's own dialog (a desktop's
// native one follows the environment's locale), in the window's locale, and its file list shows
// what Qt takes from the environment's locale (sizes and dates) or leaves untranslated (the type
// of a folder) in the dialog's locale instead. Call it before the dialog is shown.
void speakWindowLanguage(QFileDialog& dialog);

} // namespace kx
