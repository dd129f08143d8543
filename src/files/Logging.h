#pragma once

#include <QLoggingCategory>

// The program's one logging category, "kestrix": where a failure is dropped on purpose (the
// housekeeping that must not keep the window open, say), a debug trace says what was dropped.
// Off by default; QT_LOGGING_RULES="kestrix.debug=true" shows it.
Q_DECLARE_LOGGING_CATEGORY(kestrixLog)
