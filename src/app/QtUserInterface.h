#pragma once

#include <functional>

#include <QStringList>

#include "commands/UserInterface.h"

class QWidget;

namespace kx {

// The window's side of the commands' port: the real file, printer and message dialogs, and the
// mouse pointer as the application's override cursor.
class QtUserInterface : public UserInterface {
public:
    // `showDocument` is the window's own step for a new picture.
    QtUserInterface(QWidget* parent, std::function<void()> showDocument);
    ~QtUserInterface() override;

    SaveChangesAnswer askSaveChanges(const QString& text) override;
    bool askRestoreWork(const QString& text) override;
    QString chooseOpenPath(const QString& currentFileName) override;
    QString chooseSavePath(const QString& currentFileName) override;
    bool choosePrinter(QPrinter& printer) override;
    void showDocument() override { showDocument_(); }
    void setMousePointer(MousePointer pointer) override;
    void showMessage(const QString& text) override;

    // Whether this port currently holds the hourglass as the application's override cursor.
    bool showsHourglass() const { return hourglass_; }

    // cdlFile's one filter entry as the file dialogs take it: "ピクチャファイル (*.bmp *.ico ...)".
    static QStringList nameFilters();

private:
    QString runFileDialog(bool save, const QString& currentFileName);

    QWidget* parent_;
    std::function<void()> showDocument_;
    bool hourglass_ = false;
};

} // namespace kx
