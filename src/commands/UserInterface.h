#pragma once

#include <QString>

#include "commands/Feedback.h"

class QPrinter;

namespace kx {

enum class SaveChangesAnswer { Yes, No, Cancel };

// Everything a command asks of the window: questions, dialogs, messages, the pointer, and the
// three things Open and Paste do to the window once a new picture is on the surface. The one
// port: the image operations see its pointer-and-message half (Feedback). The window
// implements it with the real dialogs; tests with a scripted list of answers.
class UserInterface : public Feedback {
public:
    // The save-changes prompt: `text`, title "Kestrix", Yes / No / Cancel, Yes the default, no
    // icon.
    virtual SaveChangesAnswer askSaveChanges(const QString& text) = 0;
    // Whether to bring back the work of a run that ended abruptly: `text`, title "Kestrix",
    // Yes / No, Yes the default, no icon. True for Yes.
    virtual bool askRestoreWork(const QString& text) = 0;
    // The open and save dialogs of cdlFile with the one filter entry; a confirmed path, or an
    // empty string when the user cancelled.
    virtual QString chooseOpenPath(const QString& currentFileName) = 0;
    virtual QString chooseSavePath(const QString& currentFileName) = 0;
    // The printer dialog; false when the user cancelled.
    virtual bool choosePrinter(QPrinter& printer) = 0;

    // picDoc made visible, the image menu enabled, the layout run: steps that Open and Paste take
    // in this order once the new picture is the document. Whether a picture has been loaded is
    // the Document's to say (Document::hasPicture).
    virtual void showDocument() = 0;
};

} // namespace kx
