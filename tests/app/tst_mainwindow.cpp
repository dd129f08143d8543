// frmMain on the offscreen platform: its controls found by name, its dispatch, its layout and
// scrolling, the About box, start-up and shut-down.
#include <memory>

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include "KestrixVersion.h"
#include "ModalDriver.h"
#include "Pictures.h"
#include "ScriptedUserInterface.h"
#include "StoredPlacement.h"
#include "Tmpfs.h"
#include "app/AboutBox.h"
#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "app/PictureBox.h"
#include "commands/FileCommands.h"
#include "commands/FilterFrame.h"
#include "document/History.h"

using kx::MainWindow;
using kxtest::ModalDriver;

namespace {

// A bar's maximum in a table of expected bar values.
constexpr int kEnd = -1;

// The menu items of one menu in order: "objectName caption", "-" standing for the separator's
// object name and the caption "-".
QStringList itemsOf(const QMenu* menu) {
    // Object name and caption are taken together because the items of an item array share one
    // object name: the three entries of mnuProcessMono differ only in their captions.
    QStringList items;
    for (const QAction* a : menu->actions())
        items << a->objectName() + QLatin1Char(' ') +
                     (a->isSeparator() ? QStringLiteral("-") : a->text());
    return items;
}

// Clicks the button whose text equals `text` exactly, mnemonic included, so "いいえ" alone would not
// match "いいえ(&N)". With no match nothing is clicked and the box stays open.
void clickButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            b->click();
}

// A window's reference run of one operation: the same picture, its own history.
struct Reference {
    // The members are built in this order and destroyed in reverse, and the order matters: the
    // folder is acquired inside `dir`, `history` is given the document, the surface and the
    // folder, and `ws` is given the history and the dialog. Moving one above something it is built
    // from would hand over an object that does not exist yet.
    QTemporaryDir dir;
    std::unique_ptr<kx::SnapshotFolder> folder =
        kx::SnapshotFolder::acquire(dir.filePath("program"), dir.filePath("user"));
    kx::Document doc;
    kx::PictureSurface surface;
    kxtest::ScriptedUserInterface ui;
    kx::History history{doc, surface, *folder};
    kx::FileDialog cdlFile{ui};
    kx::Workspace ws{doc, surface, history, cdlFile, ui};

    // Stages the picture and starts the history with it, so an operation run on `ws` finds a
    // picture to work on, just as a command in the window does after paste().
    explicit Reference(const QImage& picture) {
        kx::StagedPicture staged = history.stage(picture);
        history.StartHistory(staged, QStringLiteral("reference.bmp"));
    }
};

// What the box paints of its whole area.
QImage paintedBy(QWidget* box) {
    // The magenta ground makes an unpainted pixel stand out as a difference from the expected
    // picture. Empty render flags leave out the window background and the child widgets, so what
    // arrives in the target is what the box's own painting drew.
    QImage target(box->size(), QImage::Format_RGB32);
    target.fill(Qt::magenta);
    box->render(&target, QPoint(), QRegion(box->rect()), QWidget::RenderFlags());
    return target;
}

// The Document's bottom-up rows read top-down, pixel by pixel: the picture the window shows.
QImage documentPicture(const kx::Document& doc) {
    // The expected picture is built from the Document's bytes alone, without the surface or the
    // box, so a comparison with paintedBy() finds a box that paints from some other or older
    // buffer. A Document of size 0 x 0 gives a null image and the loops do not run.
    QImage image(doc.imageWidth, doc.imageHeight, QImage::Format_RGB32);
    for (int y = 0; y < doc.imageHeight; ++y)
        for (int x = 0; x < doc.imageWidth; ++x) {
            // Row y from the top is stored as row imageHeight - 1 - y. In a picture 23 rows high,
            // y = 0 reads stored row 22, and x = 5 starts 15 bytes into it. Rows are stepped by
            // rowStride, not by 3 * imageWidth, because they may end in fill bytes. The cast makes
            // the product a std::size_t, so large pictures do not overflow an int.
            const std::uint8_t* p =
                doc.pixels.data() + std::size_t(doc.imageHeight - 1 - y) * doc.rowStride + 3 * x;
            // The three bytes of a pixel are stored blue, green, red, hence p[2] comes first for
            // qRgb.
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    return image;
}

} // namespace

// Drives a real MainWindow from outside: pictures come in through the clipboard, a file or a drop,
// commands go through the actions, the handler or sent events, and results are read from the
// document, the surface, the widgets and the files on disk. Qt Test calls init() before and
// cleanup() after each row of a test, so rows share no window, snapshots or settings. Dialogs
// opened by a command are answered by a ModalDriver, which has to exist before the command runs,
// since a modal dialog keeps its caller waiting.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuTree_data();
    void menuTree();
    void itemArrays();
    void toolbar();
    void buttonDispatch_data();
    void buttonDispatch();
    void pasteCopyUndoRedoThroughTheToolbar();
    void itemArraysPassTheirIndex_data();
    void itemArraysPassTheirIndex();
    void picDocPaintsTheExposedPart();
    void picDocPaintsTheDocument();
    void failedWriteBehindIsRefusedWhole();
    void layoutOnTheWindow();
    void wheel_data();
    void wheel();
    void keyboard_data();
    void keyboard();
    void barsKeepTheirSteps_data();
    void barsKeepTheirSteps();
    void drop_data();
    void drop();
    void dropAsksToSaveChangesFirst();
    void aboutBox();
    void startUpPlacement_data();
    void startUpPlacement();
    void shutDown_data();
    void shutDown();
    void shutDownClosesWhenHousekeepingFails_data();
    void shutDownClosesWhenHousekeepingFails();

private:
    void makeWindow();
    void paste(const QImage& picture);
    void showWithViewport(const QSize& inside, const QSize& picture);
    // Looks through the whole tree below the window for an object with this name and this type.
    // Both have to match: a menu and its action share a name, and T decides which one is found. A
    // missing object gives a warning and a null pointer, which most callers use without a check,
    // so the warning names what was missing just before a crash.
    template <class T> T* find(const char* name) const {
        T* found = window_->findChild<T*>(QLatin1String(name));
        if (found == nullptr)
            qWarning("no %s", name);
        return found;
    }
    QAction* toolbarButton(const QString& key) const;
    bool dropOnWindow(QMimeData& data);
    QStringList storedKeys() const;

    // Declared before the window and therefore destroyed after it, as the window's snapshots and
    // settings lie in this folder.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MainWindow> window_;
};

void TestMainWindow::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // If this fails, init() returns with no window made, and Qt Test reports the failure without
    // running the test function.
    QVERIFY(dir_->isValid());
    makeWindow();
}

void TestMainWindow::cleanup() {
    // The window goes first, while the folder with its files still exists.
    window_.reset();
    dir_.reset();
}

void TestMainWindow::makeWindow() {
    // The old window is destroyed before the new one is built. Assigning the result of make_unique
    // alone would build the second window while the first still holds the same folders and
    // settings file.
    window_.reset();
    window_ = std::make_unique<MainWindow>(kx::MainWindowSetup{
        dir_->filePath("program"), dir_->filePath("user"), dir_->filePath("Kestrix.conf")});
}

void TestMainWindow::paste(const QImage& picture) {
    // Pasting takes the same way as a user's paste, through the system clipboard and the toolbar
    // action, and so replaces whatever the clipboard held. A test that reads the clipboard
    // afterwards has to clear it first.
    QGuiApplication::clipboard()->setImage(picture);
    toolbarButton(QStringLiteral("Paste"))->trigger();
    // Snapshot 0 is written behind the screen and settled at a later turn of the event loop.
    QTRY_VERIFY(!window_->history().hasPendingWrite());
}

// The window shown and active with `picture` pasted, sized so that picView's inner area is
// `inside`.
void TestMainWindow::showWithViewport(const QSize& inside, const QSize& picture) {
    window_->resize(480, 300);
    window_->show();
    window_->activateWindow();
    // The window has to be active, not just visible, because the keyboard tests check which widget
    // has the focus. A failing check here leaves this helper only; the calling test goes on.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    paste(kxtest::patternImage(picture.width(), picture.height()));
    // Measured after the paste, when the bars the picture needs have already taken their room.
    const QSize now = find<QFrame>("picView")->contentsRect().size();
    // Menu bar, toolbar, borders and bars keep their sizes, so the inner area changes by as much
    // as the window does. If it measures 459 x 200 and 400 x 200 is wanted, the window becomes 59
    // pixels narrower. This holds as long as the same bars are shown before and after.
    window_->resize(window_->size() + inside - now);
    QTRY_COMPARE(find<QFrame>("picView")->contentsRect().size(), inside);
}

// An edit is on the screen before its snapshot is written. When the write fails, the window
// undoes the edit whole at its next turn and says why, though no command follows.
void TestMainWindow::failedWriteBehindIsRefusedWhole() {
    // A small file system of its own, so that it can be filled up without touching the real disk.
    // Where it cannot be set up, the test is skipped instead of failing.
    kxtest::Tmpfs disk(192);
    if (!disk.available())
        QSKIP(qPrintable(disk.reason()));
    window_.reset();
    window_ = std::make_unique<MainWindow>(
        kx::MainWindowSetup{disk.path(), dir_->filePath("user"), dir_->filePath("Kestrix.conf")});
    // 100 x 100 pixels: snapshots of 30 054 bytes.
    paste(kxtest::patternImage(100, 100));
    // The first picture has to be in place before the disk is filled: the test is about an edit
    // whose snapshot fails, not about a failed paste.
    QCOMPARE(window_->document().imageWidth, 100);
    // A deep copy, so that the picture to return to has its own pixels whatever happens to the
    // surface's buffer.
    const QImage before = window_->surface().image().copy();
    // Whatever room is left on the disk is taken.
    QFile filler(disk.path() + QStringLiteral("/filler"));
    // Unbuffered, so each write() reports what the disk took. With QFile's own buffer a block
    // could count as written while it was still in memory, and the full disk would show up later.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    // Ends at the first block that is not written whole, whether write() returns fewer bytes or
    // -1. The room left is then less than one block of 4096 bytes.
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    QStringList messages;
    ModalDriver<QMessageBox> box([&](QMessageBox* b) {
        messages << b->text();
        b->accept();
    });
    // From here to the wait for the message nothing may run the event loop. The failed write is
    // settled there, and an early turn would undo the edit before the checks below have seen it on
    // the screen.
    find<QAction>("mnuProcessInvert")->trigger();
    // Shown at once, the step counted, the write still to be settled.
    QCOMPARE(window_->document().undoLevel, 1);
    QVERIFY(window_->surface().image() != before);
    auto* picDoc = find<kx::PictureBox>("picDoc");
    QCOMPARE(kxtest::firstDifference(paintedBy(picDoc), documentPicture(window_->document())),
             QString());
    // Runs the event loop until the window has noticed the failure and shown its message.
    // Comparing with 1 also makes sure the failure is not reported twice by then.
    QTRY_COMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(QStringLiteral("作業用ファイルを書き込めないため")),
             qPrintable(messages.first()));
    // Undone whole means that no redo step is left either: the refused edit cannot be brought
    // back, and the document counts as unmodified, as it did after the paste.
    QCOMPARE(window_->document().undoLevel, 0);
    QCOMPARE(window_->document().redoLevel, 0);
    QVERIFY(!window_->document().isModified);
    QCOMPARE(kxtest::firstDifference(window_->surface().image(), before), QString());
    // The old picture is back where picDoc paints it from.
    QCOMPARE(kxtest::firstDifference(paintedBy(picDoc), before), QString());
    QVERIFY(!window_->history().hasPendingWrite());
    // The snapshot that could not be completed leaves no file behind under its number.
    QVERIFY(!QFile::exists(window_->snapshotFolder().snapshotPath(1)));
    QFile::remove(filler.fileName());
    // Destroyed here and not left to cleanup(), because `disk` is a local of this function and is
    // gone by the time cleanup() runs.
    window_.reset();
}

// The buttons have no text, so they are told apart by the key in their data, compared exactly and
// with case. An unknown key gives a null pointer, and the callers trigger the result without
// checking it.
QAction* TestMainWindow::toolbarButton(const QString& key) const {
    for (QAction* a : find<QToolBar>("tbrMenu")->actions())
        if (a->data().toString() == key)
            return a;
    return nullptr;
}

// A drag entering the window and dropped there, as the platform delivers it; true when the
// window took the drag.
bool TestMainWindow::dropOnWindow(QMimeData& data) {
    const QPoint at(100, 100);
    // sendEvent() delivers the event at once, so its accepted flag can be read right after. As on
    // a real desktop, a refused drag is never followed by a drop. A true result means that the
    // window took the drop; the picture may be opened at a later turn of the event loop, so
    // callers wait for the outcome.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    return drop.isAccepted();
}

QStringList TestMainWindow::storedKeys() const {
    // Reads the file through a QSettings of its own rather than asking the window. The values come
    // back as text in the order left, top, width, height, and a key that is not there gives an
    // empty string.
    QSettings settings(dir_->filePath("Kestrix.conf"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings"));
    QStringList values;
    for (const char* key : {"MainLeft", "MainTop", "MainWidth", "MainHeight"})
        values << settings.value(QLatin1String(key)).toString();
    return values;
}

void TestMainWindow::menuTree_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("mnuFile") << "mnuFile" << QStringList{"mnuFileOpen 開く(&O)",
                                                         "mnuFileSave 上書き保存(&S)",
                                                         "mnuFileSaveAs 名前を付けて保存(&A)",
                                                         "mnuFileBar1 -",
                                                         "mnuFilePrint 印刷(&P)",
                                                         "mnuFileBar2 -",
                                                         "mnuFileExit 終了(&X)"};
    QTest::newRow("mnuEdit") << "mnuEdit"
                             << QStringList{"mnuEditUndo 元に戻す(&U)", "mnuEditRedo やり直し(&R)",
                                            "mnuEditBar1 -", "mnuEditCopy コピー(&C)",
                                            "mnuEditPaste 貼り付け(&P)"};
    QTest::newRow("mnuProcess") << "mnuProcess"
                                << QStringList{"mnuProcessInvert 反転(&I)",
                                               "mnuProcessContrast コントラスト(&C)",
                                               "mnuProcessRGB RGB置換(&R)",
                                               "mnuProcessBar1 -",
                                               "mnuProcessMono 二値化(&M)",
                                               "mnuProcessGray グレイスケール(&G)",
                                               "mnuProcessSepia セピア(&S)",
                                               "mnuProcessBar2 -",
                                               "mnuProcessSharp シャープ(&H)",
                                               "mnuProcessSoft ソフト(&F)",
                                               "mnuProcessEmboss エンボス(&E)",
                                               "mnuProcessDiffuse 拡散(&D)",
                                               "mnuProcessBar3 -",
                                               "mnuProcessOutline 輪郭検出(&O)"};
    QTest::newRow("mnuProcessMono")
        << "mnuProcessMono"
        << QStringList{"mnuProcessMonoItem 白二対黒一", "mnuProcessMonoItem 白一対黒一",
                       "mnuProcessMonoItem 白一対黒二"};
    QTest::newRow("mnuProcessEmboss")
        << "mnuProcessEmboss"
        << QStringList{"mnuProcessEmbossItem 金属(&M)", "mnuProcessEmbossItem 粘土(&C)",
                       "mnuProcessEmbossItem 石膏(&P)"};
    QTest::newRow("mnuHelp") << "mnuHelp" << QStringList{"mnuHelpAbout バージョン情報(&A)"};
}

void TestMainWindow::menuTree() {
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QStringList bar;
    for (const QAction* a : window_->menuBar()->actions())
        bar << a->objectName() + QLatin1Char(' ') + a->text();
    // Checked again for each row, as the order and captions of the menu bar do not depend on the
    // menu under test.
    QCOMPARE(bar, (QStringList{"mnuFile ファイル(&N)", "mnuEdit 編集(&E)",
                               "mnuProcess 画像処理(&P)", "mnuHelp ヘルプ(&H)"}));

    // The menu and the action that opens it share one object name, so the type asked for decides
    // which of them comes back.
    const QMenu* m = window_->findChild<QMenu*>(menu);
    QVERIFY(m != nullptr);
    QCOMPARE(itemsOf(m), items);
    // The image menu's own entries count as enabled even while the menu itself is disabled: only
    // its menuAction() is switched off. The loop covers separators and submenus as well.
    for (const QAction* a : m->actions()) {
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    }
    // Only the image menu is disabled at start-up, and nothing else ever is.
    QCOMPARE(m->menuAction()->isEnabled(), menu != QLatin1String("mnuProcess"));
}

void TestMainWindow::itemArrays() {
    QList<int> mono;
    // findChildren() returns the items in the order in which they were added to their menu. The
    // index a command receives is the item's data, not its position: the three mono items carry 2,
    // 3 and 4, so the first one passes 2.
    for (const QAction* a : window_->findChildren<QAction*>(QStringLiteral("mnuProcessMonoItem")))
        mono << a->data().toInt();
    QList<int> emboss;
    for (const QAction* a : window_->findChildren<QAction*>(QStringLiteral("mnuProcessEmbossItem")))
        emboss << a->data().toInt();
    QCOMPARE(mono, (QList<int>{2, 3, 4}));
    QCOMPARE(emboss, (QList<int>{0, 1, 2}));
}

void TestMainWindow::toolbar() {
    auto* tbrMenu = find<QToolBar>("tbrMenu");
    QVERIFY(tbrMenu != nullptr);
    // 28 pixels at 15 twips each are the 420 twips that the layout test uses as the toolbar's
    // height.
    QCOMPARE(tbrMenu->height(), 28);
    QStringList positions;
    for (QAction* a : tbrMenu->actions()) {
        if (a->isSeparator()) {
            positions << QStringLiteral("|");
            continue;
        }
        positions << a->data().toString() + QLatin1Char(' ') + a->toolTip();
        QVERIFY(a->text().isEmpty());
        QVERIFY(!a->isCheckable());
        QVERIFY(a->isEnabled());
        // The size is that of the tool button the toolbar made for the action, while the icon's
        // size comes from the action itself. value(0) gives an invalid size for an icon without
        // pictures, so the comparison fails cleanly instead of reading past an empty list.
        QCOMPARE(tbrMenu->widgetForAction(a)->size(), QSize(23, 22));
        QCOMPARE(a->icon().availableSizes().value(0), QSize(16, 16));
    }
    QCOMPARE(positions,
             (QStringList{"Open 開く", "Save 保存", "|", "Print 印刷", "|", "Copy コピー",
                          "Paste 貼り付け", "|", "Undo 元に戻す", "Redo やり直し"}));

    // Silver is the mask colour: the folder's corner is see-through, its outline is not.
    auto* imlMenu = window_->findChild<kx::ImageList*>(QStringLiteral("imlMenu"));
    QVERIFY(imlMenu != nullptr);
    // One picture for each of the seven buttons. They are numbered from 1, so 8 is one past the
    // end and gives a null pixmap.
    QCOMPARE(imlMenu->count(), 7);
    const QImage folder = imlMenu->picture(1).toImage();
    // Two probes of the mask: the pixel at the top right corner has to be fully transparent, and
    // one on the left edge has to be opaque black, since a mask that took away too much would
    // clear that one too.
    QCOMPARE(qAlpha(folder.pixel(15, 0)), 0);
    QCOMPARE(folder.pixel(0, 4), qRgb(0, 0, 0));
    QVERIFY(imlMenu->picture(8).isNull());
    QCOMPARE(window_->windowIcon().availableSizes().value(0), QSize(32, 32));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Kestrix"));
}

void TestMainWindow::buttonDispatch_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("opensDialog");
    QTest::newRow("Open") << "Open" << true;
    QTest::newRow("case matters") << "open" << false;
    QTest::newRow("no prefix match") << "Ope" << false;
    QTest::newRow("empty") << "" << false;
    // Before any picture, Save does nothing at all.
    QTest::newRow("Save before a picture") << "Save" << false;
}

void TestMainWindow::buttonDispatch() {
    QFETCH(QString, key);
    QFETCH(bool, opensDialog);
    // Rejects whatever dialog comes up, so a row that opens one does not hang.
    ModalDriver<QDialog> driver([](QDialog* d) { d->reject(); });
    // Calls the handler directly, since a key such as "Ope" belongs to no button that could be
    // clicked. A modal dialog opens and closes within this call, so answered() is already final
    // when it returns.
    window_->tbrMenu_ButtonClick(key);
    QCOMPARE(driver.answered(), opensDialog);
}

void TestMainWindow::pasteCopyUndoRedoThroughTheToolbar() {
    const QImage picture = kxtest::patternImage(120, 80);
    paste(picture);
    auto* picDoc = find<QWidget>("picDoc");
    // isHidden() and not isVisible(): the window is never shown in this test, so none of its
    // children is visible, but picDoc's own hidden flag still tells whether it was switched on.
    QVERIFY(!picDoc->isHidden());
    QCOMPARE(picDoc->size(), QSize(120, 80));
    QVERIFY(window_->findChild<QMenu*>("mnuProcess")->menuAction()->isEnabled());
    QCOMPARE(window_->document().docName, QStringLiteral("Clipboard"));
    QVERIFY(QFile::exists(window_->snapshotFolder().snapshotPath(0)));

    find<QAction>("mnuProcessInvert")->trigger();
    // The expected picture is worked out with Qt's own inversion. Both sides are brought to RGB32
    // first so that the comparison is about colours and not about pixel formats; firstDifference()
    // gives an empty string when the pictures are equal.
    QImage inverted = picture.convertToFormat(QImage::Format_RGB32);
    inverted.invertPixels();
    QCOMPARE(kxtest::firstDifference(
                 window_->surface().image().convertToFormat(QImage::Format_RGB32), inverted),
             QString());
    QVERIFY(window_->document().isModified);

    toolbarButton(QStringLiteral("Undo"))->trigger();
    QCOMPARE(
        kxtest::firstDifference(window_->surface().image().convertToFormat(QImage::Format_RGB32),
                                picture.convertToFormat(QImage::Format_RGB32)),
        QString());
    toolbarButton(QStringLiteral("Redo"))->trigger();
    QCOMPARE(window_->document().undoLevel, 1);

    // Emptied so that the image read back below can come only from Copy and not from the earlier
    // paste().
    QGuiApplication::clipboard()->clear();
    toolbarButton(QStringLiteral("Copy"))->trigger();
    QCOMPARE(
        kxtest::firstDifference(
            QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), inverted),
        QString());
    // What picDoc paints is what the surface holds.
    QCOMPARE(kxtest::firstDifference(
                 window_->findChild<kx::PictureBox*>("picDoc")->grab().toImage().convertToFormat(
                     QImage::Format_RGB32),
                 inverted),
             QString());
}

void TestMainWindow::itemArraysPassTheirIndex_data() {
    QTest::addColumn<QString>("array");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("index");
    QTest::newRow("白二対黒一") << "mnuProcessMonoItem"
                                << "白二対黒一" << 2;
    QTest::newRow("白一対黒一") << "mnuProcessMonoItem"
                                << "白一対黒一" << 3;
    QTest::newRow("白一対黒二") << "mnuProcessMonoItem"
                                << "白一対黒二" << 4;
    QTest::newRow("金属") << "mnuProcessEmbossItem"
                          << "金属(&M)" << 0;
    QTest::newRow("粘土") << "mnuProcessEmbossItem"
                          << "粘土(&C)" << 1;
    QTest::newRow("石膏") << "mnuProcessEmbossItem"
                          << "石膏(&P)" << 2;
}

void TestMainWindow::itemArraysPassTheirIndex() {
    QFETCH(QString, array);
    QFETCH(QString, caption);
    QFETCH(int, index);
    const bool mono = array == QLatin1String("mnuProcessMonoItem");
    const QImage picture = kxtest::patternImage(40, 30, 5);
    paste(picture);
    // The items of an array share their object name, so the caption picks the one to trigger.
    for (QAction* item : window_->findChildren<QAction*>(array))
        if (item->text() == caption)
            item->trigger();

    // The same operation with each index on a history of its own: only the item's own index
    // gives the window's picture.
    for (int i = mono ? 2 : 0; i <= (mono ? 4 : 2); ++i) {
        Reference ref(picture);
        kx::RunOperation(
            ref.ws,
            *kx::findStep(
                QStringLiteral("%1:%2").arg(mono ? "mono" : "emboss").arg(i).toStdString()));
        const bool same =
            kxtest::firstDifference(ref.surface.image(), window_->surface().image()).isEmpty();
        QVERIFY2(same == (i == index), qPrintable(QStringLiteral("index %1").arg(i)));
    }
}

void TestMainWindow::picDocPaintsTheExposedPart() {
    kx::PictureSurface surface;
    const QImage picture = kxtest::patternImage(300, 200, 9);
    surface.setPicture(picture);
    kx::PictureBox box(surface);
    box.refreshFromSurface();
    QCOMPARE(box.size(), QSize(300, 200));
    // Only the exposed part is painted, from the matching part of the picture.
    const QRect exposed(37, 51, 120, 70);
    QImage target(exposed.size(), QImage::Format_RGB32);
    target.fill(Qt::magenta);
    box.render(&target, QPoint(), QRegion(exposed), QWidget::RenderFlags());
    QCOMPARE(kxtest::firstDifference(target,
                                     picture.copy(exposed).convertToFormat(QImage::Format_RGB32)),
             QString());

    // After a change and its refresh, the exposed part is painted from the changed picture.
    surface.invertRect(0, 0, 300, 200);
    box.refreshFromSurface();
    box.render(&target, QPoint(), QRegion(exposed), QWidget::RenderFlags());
    QCOMPARE(kxtest::firstDifference(
                 target, surface.image().copy(exposed).convertToFormat(QImage::Format_RGB32)),
             QString());
}

// picDoc paints the Document's own pixels after every kind of step: Open, an edit, Undo and Redo
// (each from the buffer the history kept), an edit at once after Undo while the step it left is
// still being written, and once those writes are settled. Rows of 37 pixels end in fill bytes.
void TestMainWindow::picDocPaintsTheDocument() {
    const QImage opened = kxtest::patternImage(37, 23, 4);
    QVERIFY(opened.save(dir_->filePath("a.bmp")));
    // Inverting a QImage detaches it first, so `opened` keeps its pixels although the two shared
    // them until here.
    QImage inverted = opened;
    inverted.invertPixels();
    kx::OpenFile(window_->workspace(), dir_->filePath("a.bmp"));
    auto* box = find<kx::PictureBox>("picDoc");
    // Checks the painted box twice: against the Document, to catch painting from a stale buffer,
    // and against the expected picture, to catch the case where box and Document agree on the
    // wrong one. A failure leaves the lambda only and is reported under `when`; the steps after it
    // still run.
    auto shows = [&](const char* when, const QImage& expected) {
        const QImage painted = paintedBy(box);
        QVERIFY2(kxtest::firstDifference(painted, documentPicture(window_->document())).isEmpty(),
                 when);
        QVERIFY2(kxtest::firstDifference(painted, expected).isEmpty(), when);
    };
    shows("open", opened);
    find<QAction>("mnuProcessInvert")->trigger();
    shows("edit", inverted);
    find<QAction>("mnuEditUndo")->trigger();
    shows("undo", opened);
    find<QAction>("mnuEditRedo")->trigger();
    shows("redo", inverted);
    find<QAction>("mnuEditUndo")->trigger();
    // Follows the Undo with no event loop turn in between, so the writes behind the screen have
    // had no chance to be settled. The new edit takes the place of the undone one, and undoLevel
    // is 1 again, not 2.
    find<QAction>("mnuProcessGray")->trigger();
    const kx::Document& doc = window_->document();
    QCOMPARE(doc.undoLevel, 1);
    shows("edit after undo", documentPicture(doc));
    // The row before has only the Document itself to compare with, so the painted result is kept
    // here. It has to differ from the opened picture, and it is what must still be on the screen
    // once the writes are settled.
    const QImage grayed = paintedBy(box);
    QVERIFY(kxtest::firstDifference(grayed, opened) != QString());
    QTRY_VERIFY(!window_->history().hasPendingWrite());
    shows("settled", grayed);
    find<QAction>("mnuEditUndo")->trigger();
    shows("undo of the edit after undo", opened);
}

void TestMainWindow::layoutOnTheWindow() {
    window_->resize(400, 300);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    auto* picView = find<QFrame>("picView");
    auto* picDoc = find<QWidget>("picDoc");
    auto* hsb = find<QScrollBar>("hsbDoc");
    auto* vsb = find<QScrollBar>("vsbDoc");
    // Before a picture: no bar, the viewport from the toolbar to the bottom of the client area.
    QVERIFY(hsb->isHidden() && vsb->isHidden());
    const QWidget* client = window_->centralWidget();
    // The client area lies below the menu bar, and the toolbar's 28 pixels are counted inside it.
    // That is why picView starts at 28 and is that much shorter than the client area.
    QCOMPARE(picView->geometry(), QRect(0, 28, client->width(), client->height() - 28));
    QVERIFY(picView->contentsRect().width() < picView->width());
    QVERIFY(find<QStatusBar>("sbrDummy") != nullptr);

    paste(kxtest::patternImage(3000, 1500));
    QVERIFY(!hsb->isHidden() && !vsb->isHidden());
    for (QScrollBar* bar : {hsb, vsb}) {
        // Steps and values are in twips: an arrow click moves by 10, less than one pixel of 15,
        // and a trough click by 100.
        QCOMPARE(bar->singleStep(), 10);
        QCOMPARE(bar->pageStep(), 100);
        QVERIFY(!bar->hasTracking());
        QCOMPARE(bar->minimum(), 0);
    }
    // Far more than 32767 twips beyond the viewport, and the whole of it reachable.
    QCOMPARE(hsb->maximum(), (3000 - picView->contentsRect().width()) * 15);
    QCOMPARE(vsb->maximum(), (1500 - picView->contentsRect().height()) * 15);
    QVERIFY(hsb->maximum() > 32767);
    // The bars are 17 pixels thick, the 255 twips of the layout test. Each covers only picView's
    // extent, which leaves the corner between them free.
    QCOMPARE(hsb->geometry(), QRect(0, client->height() - 17, picView->width(), 17));
    QCOMPARE(vsb->geometry(), QRect(client->width() - 17, 28, 17, picView->height()));

    // Tracking concerns dragging the thumb only; setValue() reports the new value at once, so
    // picDoc has already moved when the next lines look. A value of 1500 twips puts it 100 pixels
    // up.
    hsb->setValue(hsb->maximum());
    vsb->setValue(1500);
    QCOMPARE(picDoc->pos(), QPoint(-hsb->maximum() / 15, -100));
    // At the maximum the picture's right edge meets picView's inner right edge.
    QCOMPARE(picDoc->geometry().right(), picView->contentsRect().width() - 1);

    // Large enough for the whole picture: both bars go, and the picture goes back to 0, 0.
    window_->resize(3200, 1700);
    // The resize may reach the window at a later turn of the event loop, so the first check waits.
    // The values after it belong to the same layout and are read directly.
    QTRY_VERIFY(hsb->isHidden());
    QVERIFY(vsb->isHidden());
    QCOMPARE(hsb->value(), 0);
    QCOMPARE(vsb->value(), 0);
    QCOMPARE(picDoc->pos(), QPoint(0, 0));
}

void TestMainWindow::wheel_data() {
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<int>("hsbChange");
    QTest::addColumn<int>("vsbChange");
    // A notch is 120 angle units and moves by 720 twips, or 48 pixels, which makes 6 twips a unit.
    // Hence -12 gives 72 and -240 gives 1440. Turning down or right gives a negative angle and a
    // larger value.
    QTest::newRow("a notch down") << "picDoc" << 0 << QPoint(0, -120) << 0 << 720;
    QTest::newRow("a notch up") << "picDoc" << 0 << QPoint(0, 120) << 0 << -720;
    QTest::newRow("shift: across")
        << "picDoc" << int(Qt::ShiftModifier) << QPoint(0, -120) << 720 << 0;
    QTest::newRow("a touchpad's fine step") << "picDoc" << 0 << QPoint(0, -12) << 0 << 72;
    QTest::newRow("a tilt wheel") << "picViewClient" << 0 << QPoint(-240, 0) << 1440 << 0;
    // Over the horizontal bar a plain vertical notch moves that bar, without Shift.
    QTest::newRow("over the horizontal bar") << "hsbDoc" << 0 << QPoint(0, -120) << 720 << 0;
}

void TestMainWindow::wheel() {
    QFETCH(QString, over);
    QFETCH(int, modifiers);
    QFETCH(QPoint, angle);
    QFETCH(int, hsbChange);
    QFETCH(int, vsbChange);
    window_->resize(400, 300);
    window_->show();
    paste(kxtest::patternImage(1500, 1200));
    auto* hsb = find<QScrollBar>("hsbDoc");
    auto* vsb = find<QScrollBar>("vsbDoc");
    // Both bars start well away from their ends, so that neither direction is cut off at 0 or at
    // the maximum.
    hsb->setValue(3000);
    vsb->setValue(3000);

    QWidget* target = window_->findChild<QWidget*>(over);
    // The pixel delta is left empty, so the distance can come only from the angle.
    QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), angle,
                      Qt::NoButton, Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    QCOMPARE(hsb->value(), 3000 + hsbChange);
    QCOMPARE(vsb->value(), 3000 + vsbChange);
    // Through the bars' values, so picDoc is where their Change handlers put it.
    QCOMPARE(find<QWidget>("picDoc")->pos(),
             QPoint(qRound(-hsb->value() / 15.0), qRound(-vsb->value() / 15.0)));
}

void TestMainWindow::keyboard_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The bars' values afterwards, from 3000 each; kEnd stands for the bar's maximum.
    QTest::addColumn<int>("hsbAfter");
    QTest::addColumn<int>("vsbAfter");
    const QSize large(1500, 1200);
    const int none = 0;
    const int shift = int(Qt::ShiftModifier);
    const int ctrl = int(Qt::ControlModifier);
    // The viewport is 400 x 200 pixels inside: a page is 200 less an eighth (175 pixels, 2625
    // twips) down, 400 less the largest overlap of 40 (360 pixels, 5400 twips) across.
    QTest::newRow("down: a wheel notch") << large << int(Qt::Key_Down) << none << 3000 << 3720;
    // The arrow keys move by the same 720 twips as a wheel notch: 3000 - 720 = 2280 and 3000 + 720
    // = 3720.
    QTest::newRow("up") << large << int(Qt::Key_Up) << none << 3000 << 2280;
    QTest::newRow("left") << large << int(Qt::Key_Left) << none << 2280 << 3000;
    QTest::newRow("right") << large << int(Qt::Key_Right) << none << 3720 << 3000;
    QTest::newRow("page down: a viewport less an eighth")
        << large << int(Qt::Key_PageDown) << none << 3000 << 5625;
    // A page of 2625 twips back from 3000 leaves 375, which is still above 0, so this row shows
    // the full distance.
    QTest::newRow("page up") << large << int(Qt::Key_PageUp) << none << 3000 << 375;
    QTest::newRow("shift+page down: across, less 40 pixels")
        << large << int(Qt::Key_PageDown) << shift << 8400 << 3000;
    // A page across would lead to 3000 - 5400 = -2400, so the value stops at 0. Ctrl turns the key
    // to the horizontal bar just as Shift does.
    QTest::newRow("ctrl+page up: stops at the left edge")
        << large << int(Qt::Key_PageUp) << ctrl << 0 << 3000;
    QTest::newRow("home: the top") << large << int(Qt::Key_Home) << none << 3000 << 0;
    QTest::newRow("end: the bottom") << large << int(Qt::Key_End) << none << 3000 << kEnd;
    QTest::newRow("shift+home: the left edge") << large << int(Qt::Key_Home) << shift << 0 << 3000;
    QTest::newRow("ctrl+end: the right edge") << large << int(Qt::Key_End) << ctrl << kEnd << 3000;
    QTest::newRow("not a scroll key") << large << int(Qt::Key_A) << none << 3000 << 3000;
    // Only as tall as the viewport: no vertical bar, so nothing moves up or down.
    QTest::newRow("end with no vertical bar")
        << QSize(1500, 100) << int(Qt::Key_End) << none << 3000 << 0;
    QTest::newRow("right with no horizontal bar")
        << QSize(100, 1200) << int(Qt::Key_Right) << none << 0 << 3000;
}

// The keys scroll the picture view that has the keyboard focus, through the bars' values, by
// distances of their own.
void TestMainWindow::keyboard() {
    QFETCH(QSize, picture);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, hsbAfter);
    QFETCH(int, vsbAfter);
    showWithViewport(QSize(400, 200), picture);
    auto* hsb = find<QScrollBar>("hsbDoc");
    auto* vsb = find<QScrollBar>("vsbDoc");
    // A hidden bar stays at 0, which is what the rows without that bar expect afterwards.
    for (QScrollBar* bar : {hsb, vsb})
        if (!bar->isHidden())
            bar->setValue(3000);

    QWidget* picView = find<QWidget>("picView");
    // keyClick() sends the key to the widget it is given, focused or not. A user's keys go to the
    // focus widget, so the focus is checked separately.
    QCOMPARE(QApplication::focusWidget(), picView);
    QTest::keyClick(picView, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(hsb->value(), hsbAfter == kEnd ? hsb->maximum() : hsbAfter);
    QCOMPARE(vsb->value(), vsbAfter == kEnd ? vsb->maximum() : vsbAfter);
    QCOMPARE(find<QWidget>("picDoc")->pos(),
             QPoint(qRound(-hsb->value() / 15.0), qRound(-vsb->value() / 15.0)));
}

void TestMainWindow::barsKeepTheirSteps_data() {
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("part"); // the QStyle::SubControl clicked
    QTest::addColumn<int>("change");
    QTest::newRow("right arrow: an arrow step")
        << "hsbDoc" << int(QStyle::SC_ScrollBarAddLine) << 10;
    QTest::newRow("left arrow") << "hsbDoc" << int(QStyle::SC_ScrollBarSubLine) << -10;
    QTest::newRow("trough right of the thumb: a page step")
        << "hsbDoc" << int(QStyle::SC_ScrollBarAddPage) << 100;
    QTest::newRow("down arrow") << "vsbDoc" << int(QStyle::SC_ScrollBarAddLine) << 10;
    QTest::newRow("trough above the thumb") << "vsbDoc" << int(QStyle::SC_ScrollBarSubPage) << -100;
}

// The keys' distances are not the bars' steps: after keys have scrolled, a click on a bar's
// arrow or trough still moves it by its own arrow or page step.
void TestMainWindow::barsKeepTheirSteps() {
    QFETCH(QString, bar);
    QFETCH(int, part);
    QFETCH(int, change);
    showWithViewport(QSize(400, 200), QSize(1500, 1200));
    QWidget* picView = find<QWidget>("picView");
    // Both bars start at 0 here. Page Down and Down bring the vertical one to 2625 + 720 = 3345,
    // and Right with Shift+Page Down the horizontal one to 720 + 5400 = 6120.
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_Down, Qt::Key_Right})
        QTest::keyClick(picView, key);
    QTest::keyClick(picView, Qt::Key_PageDown, Qt::ShiftModifier);
    auto* clicked = find<QScrollBar>(qPrintable(bar));
    const int before = clicked->value();
    // Leaves room for the rows that click backwards: a page step of 100 must not be cut off at 0.
    QVERIFY(before > 100);

    // A scroll bar fills in its own style option through a protected method, so the test sets one
    // up by hand. Range, value and page step decide where the style puts the thumb, and with it
    // the trough on either side; a wrong value here would move the click onto another part.
    QStyleOptionSlider option;
    option.initFrom(clicked);
    option.subControls = QStyle::SC_All;
    option.orientation = clicked->orientation();
    option.minimum = clicked->minimum();
    option.maximum = clicked->maximum();
    option.sliderPosition = option.sliderValue = clicked->value();
    option.singleStep = clicked->singleStep();
    option.pageStep = clicked->pageStep();
    const QRect area = clicked->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                        QStyle::SubControl(part), clicked);
    // A style may have no such part and give an empty rectangle, whose centre would be a click on
    // something else.
    QVERIFY(!area.isEmpty());
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, area.center());
    QCOMPARE(clicked->value(), before + change);
    QCOMPARE(clicked->singleStep(), 10);
    QCOMPARE(clicked->pageStep(), 100);
}

void TestMainWindow::drop_data() {
    QTest::addColumn<QStringList>("urls"); // %1 stands for the scratch folder
    QTest::addColumn<QString>("text");     // a plain-text drag instead, when set
    QTest::addColumn<QString>("opened");   // the picture file that opens, if any
    QTest::addColumn<QString>("message");  // the message shown, if any
    QTest::newRow("one picture file") << QStringList{"file://%1/a.bmp"} << ""
                                      << "a.bmp"
                                      << "";
    QTest::newRow("several files: the first")
        << QStringList{"file://%1/b.png", "file://%1/a.bmp"} << ""
        << "b.png"
        << "";
    QTest::newRow("not a local file") << QStringList{"https://example.org/a.bmp"} << ""
                                      << ""
                                      << "";
    // Only the first URL counts: a local picture in second place does not rescue the drop.
    QTest::newRow("the first is not a local file")
        << QStringList{"https://example.org/a.bmp", "file://%1/a.bmp"} << ""
        << ""
        << "";
    QTest::newRow("text, not a file") << QStringList() << "%1/a.bmp"
                                      << ""
                                      << "";
    // The same check and message as Open: the file's content decides, not its name.
    QTest::newRow("not a picture") << QStringList{"file://%1/notes.txt"} << ""
                                   << ""
                                   << "txt 形式のファイルではありません。";
}

// A local picture file dropped on the window opens as Open does with that name.
void TestMainWindow::drop() {
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    const QImage a = kxtest::patternImage(40, 30, 1);
    const QImage b = kxtest::patternImage(24, 18, 2);
    QVERIFY(a.save(dir_->filePath("a.bmp")));
    QVERIFY(b.save(dir_->filePath("b.png")));
    QFile notes(dir_->filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a picture\n") > 0);
    notes.close();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    QMimeData data;
    if (!text.isEmpty()) {
        data.setText(text.arg(dir_->path()));
    } else {
        QList<QUrl> list;
        for (const QString& u : urls)
            list << QUrl(u.arg(dir_->path()));
        data.setUrls(list);
    }
    QString shown;
    ModalDriver<QMessageBox> box([&](QMessageBox* m) {
        shown = m->text();
        m->accept();
    });
    // A drag is taken when its first URL is a local file, before anyone looks at the content. The
    // text file is therefore taken too and refused afterwards with a message.
    const bool taken = dropOnWindow(data);
    QCOMPARE(taken, !opened.isEmpty() || !message.isEmpty());
    if (!opened.isEmpty()) {
        // The open comes after the drop was accepted. A surface that has an image is the sign that
        // it has happened, as the window started without one.
        QTRY_VERIFY(!window_->surface().image().isNull());
        const QImage expected = opened == QLatin1String("a.bmp") ? a : b;
        QCOMPARE(kxtest::firstDifference(
                     window_->surface().image().convertToFormat(QImage::Format_RGB32),
                     expected.convertToFormat(QImage::Format_RGB32)),
                 QString());
        QCOMPARE(window_->document().docName, opened);
        QCOMPARE(window_->workspace().cdlFile.FileName(), dir_->filePath(opened));
        QVERIFY(find<QAction>("mnuProcess")->isEnabled());
    } else if (!message.isEmpty()) {
        QTRY_VERIFY(box.answered());
        QCOMPARE(shown, message);
        // A refused file must not stay behind as the name in the file dialog.
        QCOMPARE(window_->workspace().cdlFile.FileName(), QString());
    }
    if (opened.isEmpty()) {
        // Nothing is supposed to happen here, so there is no condition to wait for. A fixed pause
        // gives a wrongly queued open the time to show itself.
        QTest::qWait(50); // what a drop would have queued has run
        QVERIFY(window_->surface().image().isNull());
        QVERIFY(find<QWidget>("picDoc")->isHidden());
    }
}

// With unsaved changes the drop asks first, as Open does; Cancel keeps the work as it was.
void TestMainWindow::dropAsksToSaveChangesFirst() {
    const QImage picture = kxtest::patternImage(40, 30, 1);
    QVERIFY(picture.save(dir_->filePath("a.bmp")));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // 16 x 8 pixels against the 40 x 30 of the file, so a picture replaced in spite of Cancel
    // could not go unnoticed.
    paste(kxtest::patternImage(16, 8, 3));
    find<QAction>("mnuProcessGray")->trigger();
    const QImage edited = window_->surface().image();

    QString asked;
    ModalDriver<QMessageBox> prompt([&](QMessageBox* box) {
        asked = box->text();
        clickButton(box, QStringLiteral("キャンセル"));
    });
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir_->filePath("a.bmp"))});
    // The window takes the drop whatever the later answer is; Cancel stops the open, not the drop.
    QVERIFY(dropOnWindow(data));
    QTRY_VERIFY(prompt.answered());
    QCOMPARE(asked, QStringLiteral("Clipboard は変更されています。保存しますか？"));
    QCOMPARE(window_->surface().image(), edited);
    QVERIFY(window_->document().isModified);
    QCOMPARE(window_->workspace().cdlFile.FileName(), QString());
}

void TestMainWindow::aboutBox() {
    QString title;
    QRect iconRect, titleRect, creditRect, okRect;
    QString titleText;
    bool creditRight = false, okDefault = false, modal = false;
    QSize size;
    // The box is modal, so trigger() below returns only after it has closed. Its properties are
    // therefore copied while it is up and compared afterwards. Escape has to be the last step in
    // the callback, since it ends the dialog.
    ModalDriver<kx::AboutBox> first([&](kx::AboutBox* box) {
        title = box->windowTitle();
        size = box->size();
        modal = box->isModal();
        iconRect = box->findChild<QLabel*>("picIcon")->geometry();
        const auto* lblTitle = box->findChild<QLabel*>("lblTitle");
        titleRect = lblTitle->geometry();
        titleText = lblTitle->text();
        const auto* label1 = box->findChild<QLabel*>("Label1");
        creditRect = label1->geometry();
        creditRight = label1->alignment() & Qt::AlignRight;
        const auto* cmdOK = box->findChild<QPushButton*>("cmdOK");
        okRect = cmdOK->geometry();
        okDefault = cmdOK->isDefault();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    find<QAction>("mnuHelpAbout")->trigger();
    QVERIFY(first.answered());
    QCOMPARE(title, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    QVERIFY(modal);
    QCOMPARE(size, QSize(291, 98));
    QCOMPARE(iconRect, QRect(16, 16, 32, 32));
    QCOMPARE(titleRect, QRect(64, 16, 209, 17));
    QCOMPARE(titleText, QStringLiteral("Kestrix v") + QLatin1String(kx::kVersion));
    QCOMPARE(creditRect, QRect(64, 40, 209, 17));
    QVERIFY(creditRight);
    QCOMPARE(okRect, QRect(184, 64, 92, 23));
    QVERIFY(okDefault);
    kx::AboutBox* box = window_->aboutBox();
    // Closing hides the box but does not destroy it; the pointer is kept to show that the second
    // opening brings back the same one. Equal minimum and maximum sizes mean that it cannot be
    // resized.
    QVERIFY(box != nullptr && box->isHidden());
    QCOMPARE(box->minimumSize(), box->maximumSize());

    // Enter hides it too, and the second time it is the same box.
    ModalDriver<kx::AboutBox> second([](kx::AboutBox* b) { QTest::keyClick(b, Qt::Key_Return); });
    find<QAction>("mnuHelpAbout")->trigger();
    QVERIFY(second.answered());
    QCOMPARE(window_->aboutBox(), box);
    QVERIFY(box->isHidden());
}

void TestMainWindow::startUpPlacement_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("firstRun");
    QTest::newRow("first run") << QStringList() << true;
    // Stored in twips: 1500, 750, 9000 and 6000 divided by 15 give the expected 100, 50, 600 and
    // 400 pixels.
    QTest::newRow("stored") << QStringList{"1500", "750", "9000", "6000"} << false;
}

void TestMainWindow::startUpPlacement() {
    QFETCH(QStringList, stored);
    QFETCH(bool, firstRun);
    kxtest::storePlacement(dir_->filePath("Kestrix.conf"), stored);
    // init() has already made a window, before the settings were there. A new one has to be built
    // to start up with them.
    makeWindow();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(window_->frameGeometry(),
             firstRun ? QRect(0, 0, screen.width(), screen.height()) : QRect(100, 50, 600, 400));
    // On a first run the window fills the screen by its geometry alone and is not in the maximised
    // state.
    QCOMPARE(window_->windowState(), Qt::WindowNoState);
    QVERIFY(find<QWidget>("picDoc")->isHidden());
    QCOMPARE(find<QWidget>("picDoc")->size(), QSize(0, 0));
}

void TestMainWindow::shutDown_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("answer"); // the save-changes prompt's button, if asked
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("stores");
    QTest::newRow("no changes: no prompt") << false << "" << false << true << true;
    QTest::newRow("unsaved, Cancel: stays open") << true << "キャンセル" << false << false << false;
    QTest::newRow("unsaved, No: discarded") << true << "いいえ(&N)" << false << true << true;
    // The pasted picture has no file yet, so Yes leads to the save dialog. Cancelling that one has
    // to stop the close just as Cancel in the prompt does.
    QTest::newRow("unsaved, Yes, save dialog cancelled")
        << true << "はい(&Y)" << false << false << false;
    QTest::newRow("minimised: nothing stored") << false << "" << true << true << false;
}

void TestMainWindow::shutDown() {
    QFETCH(bool, modified);
    QFETCH(QString, answer);
    QFETCH(bool, minimised);
    QFETCH(bool, closes);
    QFETCH(bool, stores);
    {
        // A marker for the rows that store nothing: afterwards the left edge must still read 7 and
        // the other keys must be absent. The block ends the QSettings object here, which writes
        // the value to the file before the window closes.
        QSettings settings(dir_->filePath("Kestrix.conf"), QSettings::IniFormat);
        settings.setValue("Settings/MainLeft", "7");
    }
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    paste(kxtest::patternImage(64, 48));
    if (modified)
        find<QAction>("mnuProcessGray")->trigger();
    if (minimised)
        window_->showMinimized();
    // The edit's snapshot is written behind the screen; settled here to name the file (the close
    // would wait for it, as every command does).
    QVERIFY(!window_->history().settle());
    // The paste is snapshot 0 and the gray edit snapshot 1, so the newest file is the one watched.
    const QString snapshot = window_->snapshotFolder().snapshotPath(modified ? 1 : 0);
    QVERIFY(QFile::exists(snapshot));

    // Rows without changes have an empty answer, which matches no button; there the prompt must
    // not appear at all, as the check of answered() below confirms.
    ModalDriver<QMessageBox> prompt([&](QMessageBox* box) { clickButton(box, answer); });
    ModalDriver<QFileDialog> saveDialog([](QFileDialog* d) { d->reject(); });
    QCOMPARE(window_->close(), closes);
    QCOMPARE(prompt.answered(), modified);
    QCOMPARE(window_->isVisible(), !closes);
    // The snapshots are deleted by a close that goes through and kept by one that is called off,
    // since Undo still needs them.
    QCOMPARE(QFile::exists(snapshot), !closes);
    const QStringList keys = storedKeys();
    if (stores) {
        // The frame, title bar included, is what is stored, at 15 twips a pixel. It can still be
        // read after the close, because the window object lives on until cleanup().
        const QRect frame = window_->frameGeometry();
        QCOMPARE(keys,
                 (QStringList{QString::number(frame.x() * 15), QString::number(frame.y() * 15),
                              QString::number(frame.width() * 15),
                              QString::number(frame.height() * 15)}));
    } else {
        QCOMPARE(keys, (QStringList{"7", "", "", ""}));
    }
    if (!closes) { // the picture and its history as they were
        QVERIFY(window_->document().isModified);
        // Undo has to work after the cancelled close, which shows that the history was not taken
        // down before the question was answered.
        find<QAction>("mnuEditUndo")->trigger();
        QCOMPARE(window_->document().undoLevel, 0);
    }
}

void TestMainWindow::shutDownClosesWhenHousekeepingFails_data() {
    QTest::addColumn<bool>("readOnlySnapshots");
    QTest::newRow("settings cannot be written") << false;
    QTest::newRow("snapshots cannot be deleted") << true;
}

// Neither a placement that cannot be stored nor snapshot files that cannot be deleted may keep
// the window from closing: nothing of the user's work depends on them.
void TestMainWindow::shutDownClosesWhenHousekeepingFails() {
    QFETCH(bool, readOnlySnapshots);
    kxtest::Tmpfs fs(4096);
    if (readOnlySnapshots) {
        if (!fs.available())
            QSKIP(qPrintable(fs.reason()));
        window_.reset();
        // The snapshots go to the file system that will be made read-only, while the settings stay
        // in the writable folder, so each row has one failure and not both.
        window_ = std::make_unique<MainWindow>(
            kx::MainWindowSetup{fs.path(), dir_->filePath("user"), dir_->filePath("Kestrix.conf")});
    } else {
        QVERIFY(QDir().mkpath(dir_->filePath("Kestrix.conf"))); // a folder: QSettings cannot write
    }
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    paste(kxtest::patternImage(16, 8));
    const QString snapshot = window_->snapshotFolder().snapshotPath(0);
    QVERIFY(QFile::exists(snapshot));
    // Made read-only only now, because snapshot 0 had to be written first. The close then finds a
    // file that it cannot delete.
    if (readOnlySnapshots)
        QVERIFY(fs.makeReadOnly());
    QVERIFY(window_->close());
    QVERIFY(!window_->isVisible());
    // The file surviving in the read-only row proves that the deletion did fail and that the
    // window closed all the same. In the other row the unwritable settings must not keep the
    // snapshots from being deleted.
    QCOMPARE(QFile::exists(snapshot), readOnlySnapshots);
    if (readOnlySnapshots) {
        // The window is destroyed before the file system changes again and before `fs`, a local,
        // goes at the end of this function. cleanup() would come too late for that.
        window_.reset();
        QVERIFY(fs.makeWritable());
    }
}

// The widgets need a QApplication, which this macro creates before it runs the tests; the layout
// test does without one.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
