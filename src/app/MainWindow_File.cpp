// The "ファイル(&N)" menu.
#include "app/MainWindow.h"

#include <QMenuBar>

#include "io/FileCommands.h"
#include "io/Print.h"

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

// As the close box does: the shut-down may keep the window open.
void MainWindow::mnuFileExit_Click() {
    close();
}

} // namespace kx
