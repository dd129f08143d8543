#pragma once

#include <QString>

#include "document/Recovery.h"
#include "document/Refusal.h"
#include "files/Failure.h"

namespace kx {

// The texts the commands show, the same for every command that meets the case.
QString refusalText(const Refusal& refusal);
QString outOfMemoryText();
// A failure's words: those of its code where the code has some, otherwise its message.
QString failureText(const Failure& failure);

// Open, Paste and Save.
QString tooLargeText();
QString notPictureText(const QString& fileName);
QString workingCopyOpenText(const Failure& cause);
QString workingCopyPasteText(const Failure& cause);
QString saveFailedText(const QString& path, const Failure& cause);
QString saveChangesQuestion(const QString& docName);

// Print.
QString noPrinterText(const QString& printerName);
QString printNotBegunText();
QString printNotEndedText();
QString printFailedText(const QString& cause);

// Recovery.
QString restoreWorkQuestion();
// The question for `found`, with a second sentence when some of its steps could not be kept.
QString restoreWorkQuestion(const FoundWork& found);
QString restoreFailedText(const QString& cause);
QString workLostText();
QString keptCopyText(const QString& path);

} // namespace kx
