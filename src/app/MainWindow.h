#pragma once

#include <cstdint>
#include <memory>

#include <QMainWindow>
#include <QRect>

#include "app/LayoutWidgets.h"
#include "app/QtUserInterface.h"
#include "commands/FileDialog.h"
#include "commands/Workspace.h"
#include "document/Document.h"
#include "document/History.h"
#include "document/PictureSurface.h"
#include "document/SnapshotFolder.h"

class QAction;
class QFrame;
class QMenu;
class QScrollBar;
class QSettings;
class QStatusBar;
class QToolBar;

namespace kx {

class AboutBox;
class ImageList;
class PictureBox;

// Where one run keeps its files.
struct MainWindowSetup {
    QString programFolder; // tried first for the snapshot files
    QString userFolder;    // the per-user data folder, when the program's folder cannot be used
    QString settingsFile;  // an INI file instead of the per-user settings store (tests)

    static MainWindowSetup forThisRun();
};

// frmMain: the one window. It owns the document, the picture surface, the history and the file
// dialog for the whole run, lays out the viewport, and dispatches its menus and toolbar to the
// commands. Each menu's handlers live in their own file (MainWindow_File.cpp, ...).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowSetup& setup = MainWindowSetup::forThisRun(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    Document& document() { return doc_; }
    PictureSurface& surface() { return surface_; }
    History& history() { return history_; }
    Workspace& workspace() { return ws_; }
    QtUserInterface& userInterface() { return ui_; }
    const SnapshotFolder& snapshotFolder() const { return *folder_; }
    // The About box once it has been shown, otherwise null.
    AboutBox* aboutBox() const { return frmAbout_; }

    // Start-up, once the window is shown: offers the work of runs that ended abruptly.
    void offerRecovery();
    // A close request that cannot ask anything (SIGTERM, SIGHUP): unsaved work is kept for a
    // later start to recover, everything else ends as at shut-down. The window is not closed.
    void closeWithoutAsking();
    // Writes the recovery record if the document's name, FileName or counters have changed.
    void syncRecoveryRecord();

    // tbrMenu's ButtonClick: runs the command whose key matches, exactly and case-sensitively.
    void tbrMenu_ButtonClick(const QString& key);
    // frmMain's Resize: the layout of the viewport and the scroll bars.
    void Form_Resize();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // MainWindow.cpp: the controls, start-up, shut-down, scrolling.
    void createControls();
    void createToolbar();
    void Form_Load();
    bool Form_Unload();
    std::unique_ptr<QSettings> openSettings() const;
    void storePlacement();
    // MainWindow_Recovery.cpp: the record kept current whenever the program falls idle.
    void watchRecovery();
    void fitFrameOnce();
    void updateMenus();
    void showDocument();
    void hsbDoc_Change(int value);
    void vsbDoc_Change(int value);
    bool scrollByWheel(QObject* watched, const QWheelEvent& event);
    bool scrollByKey(const QKeyEvent& event);

    // One builder per menu, each in its menu's file, with that menu's handlers.
    void createFileMenu();
    void createEditMenu();
    void createProcessMenu();
    void createHelpMenu();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption,
                     void (MainWindow::*handler)());
    void addBar(QMenu* menu, const char* name);

    void mnuFileOpen_Click();
    void mnuFileSave_Click();
    void mnuFileSaveAs_Click();
    void mnuFilePrint_Click();
    void mnuFileExit_Click();

    void mnuEditUndo_Click();
    void mnuEditRedo_Click();
    void mnuEditCopy_Click();
    void mnuEditPaste_Click();

    void mnuHelpAbout_Click();

    MainWindowSetup setup_;
    std::unique_ptr<SnapshotFolder> folder_;
    Document doc_;
    PictureSurface surface_;
    QtUserInterface ui_;
    History history_;
    FileDialog cdlFile_;
    Workspace ws_;

    QWidget* client_ = nullptr;
    QToolBar* tbrMenu_ = nullptr;
    ImageList* imlMenu_ = nullptr;
    QFrame* picView_ = nullptr;
    QWidget* picViewInside_ = nullptr;
    PictureBox* picDoc_ = nullptr;
    QScrollBar* hsbDoc_ = nullptr;
    QScrollBar* vsbDoc_ = nullptr;
    QStatusBar* sbrDummy_ = nullptr;
    QMenu* mnuProcess_ = nullptr;
    AboutBox* frmAbout_ = nullptr;

    // A close request came during a step and waits for its end.
    bool closeAfterStep_ = false;
    QRect restoredFrame_;
    bool frameFitted_ = false;
};

} // namespace kx
