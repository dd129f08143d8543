// The "ヘルプ(&H)" menu.
#include "app/MainWindow.h"

#include <QMenuBar>

#include "app/AboutBox.h"

namespace kx {

void MainWindow::createHelpMenu() {
    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->menuAction()->setObjectName(QStringLiteral("mnuHelp"));
    addItem(mnuHelp, "mnuHelpAbout", QStringLiteral("バージョン情報(&A)"),
            &MainWindow::mnuHelpAbout_Click);
}

// One About box for the whole run, made the first time; OK hides it again.
void MainWindow::mnuHelpAbout_Click() {
    if (frmAbout_ == nullptr)
        frmAbout_ = new AboutBox(this);
    frmAbout_->exec();
}

} // namespace kx
