// The "画像処理(&P)" menu: one item (or one submenu of variants) per row of the operation table,
// with the caption and object name this table gives it.
#include "app/MainWindow.h"

#include <string_view>

#include <QMenuBar>

#include "commands/FilterFrame.h"
#include "filters/Operations.h"

namespace kx {
namespace {

// The window's words for each operation, by its token in the operation table. An operation with
// variants is a submenu whose items share one object name, a caption per variant in the table's
// order. `barBefore`: a bar parts it from the group above.
struct MenuEntry {
    std::string_view token;
    const char* name;
    const char* caption; // UTF-8, as every caption below
    bool barBefore = false;
    const char* itemName = nullptr;
    const char* itemCaptions[3] = {};
};

const MenuEntry kMenu[] = {
    {"invert", "mnuProcessInvert", "反転(&I)"},
    {"contrast", "mnuProcessContrast", "コントラスト(&C)"},
    {"rgb", "mnuProcessRGB", "RGB置換(&R)"},
    {"mono",
     "mnuProcessMono",
     "二値化(&M)",
     true,
     "mnuProcessMonoItem",
     {"白二対黒一", "白一対黒一", "白一対黒二"}},
    {"gray", "mnuProcessGray", "グレイスケール(&G)"},
    {"sepia", "mnuProcessSepia", "セピア(&S)"},
    {"sharp", "mnuProcessSharp", "シャープ(&H)", true},
    {"soft", "mnuProcessSoft", "ソフト(&F)"},
    {"emboss",
     "mnuProcessEmboss",
     "エンボス(&E)",
     false,
     "mnuProcessEmbossItem",
     {"金属(&M)", "粘土(&C)", "石膏(&P)"}},
    {"diffuse", "mnuProcessDiffuse", "拡散(&D)"},
    {"outline", "mnuProcessOutline", "輪郭検出(&O)", true},
};

const MenuEntry& entryOf(const Operation& op) {
    for (const MenuEntry& entry : kMenu)
        if (entry.token == op.token)
            return entry;
    qFatal("no menu entry for the operation %.*s", int(op.token.size()), op.token.data());
}

} // namespace

void MainWindow::createProcessMenu() {
    mnuProcess_ = menuBar()->addMenu(QStringLiteral("画像処理(&P)"));
    mnuProcess_->setObjectName(QStringLiteral("mnuProcess"));
    mnuProcess_->menuAction()->setObjectName(QStringLiteral("mnuProcess"));
    int bars = 0;
    for (const Operation& op : operations()) {
        const MenuEntry& entry = entryOf(op);
        if (entry.barBefore)
            addBar(mnuProcess_, QByteArray("mnuProcessBar" + QByteArray::number(++bars)));
        const QString caption = QString::fromUtf8(entry.caption);
        if (op.variants.empty()) {
            QAction* item = addItem(mnuProcess_, entry.name, caption, nullptr);
            connect(item, &QAction::triggered, this, [this, &op] { RunOperation(ws_, {&op, 0}); });
            continue;
        }
        QMenu* submenu = mnuProcess_->addMenu(caption);
        submenu->setObjectName(QLatin1String(entry.name));
        submenu->menuAction()->setObjectName(QLatin1String(entry.name));
        for (std::size_t i = 0; i < op.variants.size(); ++i) {
            const std::int16_t index = op.variants[i];
            QAction* item =
                addItem(submenu, entry.itemName, QString::fromUtf8(entry.itemCaptions[i]), nullptr);
            item->setData(int(index));
            connect(item, &QAction::triggered, this, [this, &op, index] {
                RunOperation(ws_, {&op, index});
            });
        }
    }
}

} // namespace kx
