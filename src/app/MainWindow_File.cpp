// The "ファイル(&N)" menu.
#include "app/MainWindow.h"

#include <QDropEvent>
#include <QMenuBar>

#include "app/DroppedFile.h"

#include "commands/Answering.h"
#include "commands/FileCommands.h"
#include "commands/Print.h"

namespace kx {

void MainWindow::createFileMenu() {
    QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("ファイル(&N)"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->menuAction()->setObjectName(QStringLiteral("mnuFile"));
    addItem(mnuFile, "mnuFileOpen", QStringLiteral("開く(&O)"), &MainWindow::mnuFileOpen_Click);
    addItem(mnuFile, "mnuFileSave", QStringLiteral("上書き保存(&S)"),
            &MainWindow::mnuFileSave_Click);
    addItem(mnuFile, "mnuFileSaveAs", QStringLiteral("名前を付けて保存(&A)"),
            &MainWindow::mnuFileSaveAs_Click);
    addBar(mnuFile, "mnuFileBar1");
    addItem(mnuFile, "mnuFilePrint", QStringLiteral("印刷(&P)"), &MainWindow::mnuFilePrint_Click);
    addBar(mnuFile, "mnuFileBar2");
    addItem(mnuFile, "mnuFileExit", QStringLiteral("終了(&X)"), &MainWindow::mnuFileExit_Click);
}

void MainWindow::mnuFileOpen_Click() {
    Open(ws_);
}

void MainWindow::mnuFileSave_Click() {
    Save(ws_);
}

void MainWindow::mnuFileSaveAs_Click() {
    SaveAs(ws_);
}

void MainWindow::mnuFilePrint_Click() {
    Print(ws_);
}

// A local picture file dropped on the window opens as Open opens it with that name. Only such a
// drop is accepted; anything else is refused, so the source sees that nothing happened.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFile(*event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedFile(*event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = droppedFile(*event->mimeData());
    if (!path)
        return;
    event->acceptProposedAction();
    // Opened once the drop has ended: the save-changes prompt must not hold the dragging program
    // waiting for the end of the drop.
    afterStep(this, [this, file = *path] { OpenFile(ws_, file); });
}

// As the close box does: the shut-down may keep the window open.
void MainWindow::mnuFileExit_Click() {
    close();
}

} // namespace kx
