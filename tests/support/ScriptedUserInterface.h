#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "commands/UserInterface.h"

namespace kxtest {

// The commands' port to the window, answering from scripts and recording everything asked of
// it. An unscripted question fails the test loudly instead of inventing an answer.
class ScriptedUserInterface : public kx::UserInterface {
public:
    // What the window was asked to do, in order: "ask:<text>", "restore:<text>", "open", "save",
    // "print", "show", "message:<text>", "pointer:hourglass" / "pointer:default".
    QStringList events;
    QStringList prompts;
    QStringList messages;
    std::vector<kx::MousePointer> pointers;
    bool shown = false;

    std::deque<kx::SaveChangesAnswer> answers;
    std::deque<bool> restoreAnswers; // the restore question: true for Yes
    std::deque<QString> openPaths;   // an empty string cancels
    std::deque<QString> savePaths;   // an empty string cancels
    // Sets the printer up as the dialog would and returns false for a cancel.
    std::function<bool(QPrinter&)> printerDialog;
    // Extra work when the window shows the new document (for example checking what the
    // document holds at that moment).
    std::function<void()> onShowDocument;

    kx::SaveChangesAnswer askSaveChanges(const QString& text) override {
        events << QStringLiteral("ask:") + text;
        prompts << text;
        if (answers.empty()) {
            unexpected(QStringLiteral("save-changes prompt"));
            return kx::SaveChangesAnswer::Cancel;
        }
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    bool askRestoreWork(const QString& text) override {
        events << QStringLiteral("restore:") + text;
        prompts << text;
        if (restoreAnswers.empty()) {
            unexpected(QStringLiteral("restore question"));
            return false;
        }
        const bool a = restoreAnswers.front();
        restoreAnswers.pop_front();
        return a;
    }
    QString chooseOpenPath(const QString& current) override {
        events << QStringLiteral("open");
        dialogStarts << current;
        return take(openPaths, QStringLiteral("open dialog"));
    }
    QString chooseSavePath(const QString& current) override {
        events << QStringLiteral("save");
        dialogStarts << current;
        return take(savePaths, QStringLiteral("save dialog"));
    }
    bool choosePrinter(QPrinter& printer) override {
        events << QStringLiteral("print");
        if (!printerDialog) {
            unexpected(QStringLiteral("printer dialog"));
            return false;
        }
        return printerDialog(printer);
    }
    void showDocument() override {
        events << QStringLiteral("show");
        shown = true;
        if (onShowDocument)
            onShowDocument();
    }
    void setMousePointer(kx::MousePointer pointer) override {
        pointers.push_back(pointer);
        events << (pointer == kx::MousePointer::Hourglass ? QStringLiteral("pointer:hourglass")
                                                          : QStringLiteral("pointer:default"));
    }
    void showMessage(const QString& text) override {
        events << QStringLiteral("message:") + text;
        messages << text;
        if (onMessage)
            onMessage();
    }

    // Called as each message is shown, to see what the user sees it beside.
    std::function<void()> onMessage;
    // Everything asked that the script did not foresee; a test checks it is empty.
    QStringList unexpectedQuestions;
    // The path each file dialog was opened with.
    QStringList dialogStarts;

    void clearRecords() {
        events.clear();
        prompts.clear();
        messages.clear();
        pointers.clear();
        dialogStarts.clear();
    }

private:
    QString take(std::deque<QString>& queue, const QString& what) {
        if (queue.empty()) {
            unexpected(what);
            return QString();
        }
        QString s = queue.front();
        queue.pop_front();
        return s;
    }
    void unexpected(const QString& what) { unexpectedQuestions << what; }
};

} // namespace kxtest
