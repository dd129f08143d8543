// The "編集(&E)" menu.
#include "app/MainWindow.h"

#include <QMenuBar>

#include "commands/Clipboard.h"
#include "commands/HistoryCommands.h"

namespace kx {

// Builds the edit menu and ties each item to a handler that hands the window's workspace to a free
// command function, testing nothing beforehand and keeping no state of its own.
void MainWindow::createEditMenu() {
    QMenu* mnuEdit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    // The menu and the action that stands for it in the menu bar are separate objects, so naming
    // one leaves the other unnamed.
    mnuEdit->menuAction()->setObjectName(QStringLiteral("mnuEdit"));
    addItem(mnuEdit, "mnuEditUndo", QStringLiteral("元に戻す(&U)"), &MainWindow::mnuEditUndo_Click);
    addItem(mnuEdit, "mnuEditRedo", QStringLiteral("やり直し(&R)"), &MainWindow::mnuEditRedo_Click);
    addBar(mnuEdit, "mnuEditBar1");
    addItem(mnuEdit, "mnuEditCopy", QStringLiteral("コピー(&C)"), &MainWindow::mnuEditCopy_Click);
    addItem(mnuEdit, "mnuEditPaste", QStringLiteral("貼り付け(&P)"),
            &MainWindow::mnuEditPaste_Click);
}

// Passes the same ws_ that RunOperation gets from the picture-processing items.
void MainWindow::mnuEditUndo_Click() {
    Undo(ws_);
}

void MainWindow::mnuEditRedo_Click() {
    Redo(ws_);
}

void MainWindow::mnuEditCopy_Click() {
    Copy(ws_);
}

void MainWindow::mnuEditPaste_Click() {
    Paste(ws_);
}

} // namespace kx
