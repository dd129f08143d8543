// The "画像処理(&P)" menu.
#include "app/MainWindow.h"

#include <QMenuBar>

namespace kx {

// The menu is kept in the member mnuProcess_, where the Edit, File and Help builders use a local
// pointer, so it stays within reach after this builder returns. The member is null until then.
void MainWindow::createProcessMenu() {
    mnuProcess_ = menuBar()->addMenu(QStringLiteral("画像処理(&P)"));
    mnuProcess_->setObjectName(QStringLiteral("mnuProcess"));
    mnuProcess_->menuAction()->setObjectName(QStringLiteral("mnuProcess"));
    QMenu* m = mnuProcess_;
    addItem(m, "mnuProcessInvert", QStringLiteral("反転(&I)"), &MainWindow::mnuProcessInvert_Click);
    addItem(m, "mnuProcessContrast", QStringLiteral("コントラスト(&C)"),
            &MainWindow::mnuProcessContrast_Click);
    addItem(m, "mnuProcessRGB", QStringLiteral("RGB置換(&R)"), &MainWindow::mnuProcessRGB_Click);
    addBar(m, "mnuProcessBar1");

    // The binarisations count from 2: the index is the threshold's factor in thirds.
    addItemArray(m, "mnuProcessMono", QStringLiteral("二値化(&M)"), "mnuProcessMonoItem",
                 {{2, QStringLiteral("白二対黒一")},
                  {3, QStringLiteral("白一対黒一")},
                  {4, QStringLiteral("白一対黒二")}},
                 &MainWindow::mnuProcessMonoItem_Click);

    addItem(m, "mnuProcessGray", QStringLiteral("グレイスケール(&G)"),
            &MainWindow::mnuProcessGray_Click);
    addItem(m, "mnuProcessSepia", QStringLiteral("セピア(&S)"), &MainWindow::mnuProcessSepia_Click);
    addBar(m, "mnuProcessBar2");
    // Mnemonics have to differ within one menu, or the key no longer triggers a single item: Sepia
    // already holds S, so this item takes H and the next one F.
    addItem(m, "mnuProcessSharp", QStringLiteral("シャープ(&H)"),
            &MainWindow::mnuProcessSharp_Click);
    addItem(m, "mnuProcessSoft", QStringLiteral("ソフト(&F)"), &MainWindow::mnuProcessSoft_Click);

    // The handler sees only the index, not the caption or the position in the list. Rows may be
    // reordered, but each number must stay with its caption.
    addItemArray(m, "mnuProcessEmboss", QStringLiteral("エンボス(&E)"), "mnuProcessEmbossItem",
                 {{0, QStringLiteral("金属(&M)")},
                  {1, QStringLiteral("粘土(&C)")},
                  {2, QStringLiteral("石膏(&P)")}},
                 &MainWindow::mnuProcessEmbossItem_Click);

    addItem(m, "mnuProcessDiffuse", QStringLiteral("拡散(&D)"),
            &MainWindow::mnuProcessDiffuse_Click);
    addBar(m, "mnuProcessBar3");
    addItem(m, "mnuProcessOutline", QStringLiteral("輪郭検出(&O)"),
            &MainWindow::mnuProcessOutline_Click);
}

// The handlers of this menu pass filters_, not ws_, and add nothing but the index where an item
// array has one.
void MainWindow::mnuProcessInvert_Click() {
    Invert(filters_);
}
void MainWindow::mnuProcessContrast_Click() {
    Contrast(filters_);
}
void MainWindow::mnuProcessRGB_Click() {
    RgbRotation(filters_);
}
// The index arrives as given in createProcessMenu and is passed on unchanged: the middle item,
// index 3, calls Binarize(filters_, 3), three thirds. Renumbering the items from 0 would change
// the threshold.
void MainWindow::mnuProcessMonoItem_Click(std::int16_t index) {
    Binarize(filters_, index);
}
void MainWindow::mnuProcessGray_Click() {
    Grayscale(filters_);
}
void MainWindow::mnuProcessSepia_Click() {
    Sepia(filters_);
}
void MainWindow::mnuProcessSharp_Click() {
    Sharpen(filters_);
}
void MainWindow::mnuProcessSoft_Click() {
    Soften(filters_);
}
// Here the index counts from 0, unlike the binarisations, and selects among the three variants
// listed in the menu.
void MainWindow::mnuProcessEmbossItem_Click(std::int16_t index) {
    Emboss(filters_, index);
}
void MainWindow::mnuProcessDiffuse_Click() {
    Diffuse(filters_);
}
void MainWindow::mnuProcessOutline_Click() {
    Outline(filters_);
}

} // namespace kx
