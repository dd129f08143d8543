#include "app/MainWindow.h"

#include <algorithm>
#include <limits>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include "app/AboutBox.h"
#include "app/Artwork.h"
#include "app/KeyScroll.h"
#include "app/PictureBox.h"
#include "app/Placement.h"
#include "commands/Answering.h"
#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "files/Failure.h"
#include "files/Logging.h"

namespace kx {
namespace {

// A touchpad's steps, finer than a wheel's notches, scroll in proportion.
constexpr Twips kTwipsPerWheelUnit = kTwipsPerWheelNotch / kAnglePerWheelNotch;

QRect designRect(Twips left, Twips top, Twips width, Twips height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

QScrollBar* makeBar(Qt::Orientation orientation, const char* name, QWidget* parent) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 32767);
    bar->setSingleStep(10);
    bar->setPageStep(100);
    // The picture moves when the value has changed, not while the thumb is being dragged.
    bar->setTracking(false);
    return bar;
}

ScreenArea areaOf(const QScreen& screen) {
    return {screen.geometry(), screen.availableGeometry()};
}

void scrollBy(QScrollBar* bar, std::int64_t twips) {
    if (bar->isHidden() || twips == 0)
        return;
    const std::int64_t target = std::clamp<std::int64_t>(std::int64_t(bar->value()) + twips,
                                                         bar->minimum(), bar->maximum());
    bar->setValue(int(target));
}

} // namespace

MainWindowSetup MainWindowSetup::forThisRun() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An installed program's folder (/usr/bin, beside the desktop entry's share/) is the
    // system's, not the program's own: nothing is written there at run time, even by root.
    const bool installed =
        QFileInfo::exists(programFolder + QStringLiteral("/../share/applications/") +
                          QStringLiteral(KX_APP_ID ".desktop"));
    return {installed ? userFolder : programFolder, userFolder, QString()};
}

MainWindow::MainWindow(const MainWindowSetup& setup, QWidget* parent)
    : QMainWindow(parent), setup_(setup),
      folder_(SnapshotFolder::acquire(setup.programFolder, setup.userFolder)),
      ui_(this, [this] { showDocument(); }), history_(doc_, surface_, *folder_),
      cdlFile_(ui_), ws_{doc_, surface_, history_, cdlFile_, ui_} {
    setObjectName(QStringLiteral("frmMain"));
    // The caption never changes: the document's name is not shown in it.
    setWindowTitle(QStringLiteral("Kestrix"));
    setWindowIcon(programIcon());
    setAcceptDrops(true);
    createControls();
    createFileMenu();
    createEditMenu();
    createProcessMenu();
    createHelpMenu();
    Form_Load();
    watchRecovery();
    // An edit's snapshot is written while the user looks at the result. When the write ends,
    // the window settles the writes that have ended at its next turn (once a running step has
    // ended), so that a refused edit is undone and told even if no command follows.
    history_.writeBehind([this] { afterStep(this, [this] { settleEndedWrites(ws_); }); });
}

MainWindow::~MainWindow() {
    // No write may end (and call back) once the window is going; what it refuses is moot now.
    (void)history_.settle();
}

void MainWindow::createControls() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(client_);

    // The status bar is not used by any code and lies beneath the viewport and the bars, which
    // reach the bottom of the client area.
    sbrDummy_ = new QStatusBar(client_);
    sbrDummy_->setObjectName(QStringLiteral("sbrDummy"));
    sbrDummy_->setSizeGripEnabled(false);
    sbrDummy_->addWidget(new QLabel(sbrDummy_), 1);
    sbrDummy_->setGeometry(designRect(0, 5055, 7875, 255));
    sbrDummy_->setFixedHeight(toPixels(255));

    createToolbar();

    picView_ = new QFrame(client_);
    picView_->setObjectName(QStringLiteral("picView"));
    picView_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picView_->setLineWidth(2);
    picView_->setGeometry(designRect(0, 480, 4095, 3015));
    picViewInside_ = new QWidget(picView_);
    picViewInside_->setObjectName(QStringLiteral("picViewClient"));
    auto* fill = new QVBoxLayout(picView_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(picViewInside_);
    // The application-workspace colour around the picture.
    QPalette workspace = picViewInside_->palette();
    workspace.setColor(QPalette::Window, workspace.color(QPalette::Dark));
    picViewInside_->setPalette(workspace);
    picViewInside_->setAutoFillBackground(true);
    picViewInside_->installEventFilter(this);
    picView_->installEventFilter(this);
    // The picture view takes the keyboard from the start (and on a click) for scrolling.
    picView_->setFocusPolicy(Qt::StrongFocus);
    picView_->setFocus();

    picDoc_ = new PictureBox(surface_, picViewInside_);
    picDoc_->setObjectName(QStringLiteral("picDoc"));
    picDoc_->setGeometry(designRect(0, 0, 2055, 1575));
    picDoc_->installEventFilter(this);
    // The window colour behind transparent parts of a picture, as the surface composites it.
    surface_.setBackground(picDoc_->palette().color(QPalette::Base));
    // A step off the GUI thread repaints nothing: picDoc refreshes itself when the step has ended.
    surface_.setRefreshHandler([this] {
        if (QThread::currentThread() == thread())
            picDoc_->refreshFromSurface();
    });

    hsbDoc_ = makeBar(Qt::Horizontal, "hsbDoc", client_);
    hsbDoc_->setGeometry(designRect(0, 3600, 4095, 255));
    vsbDoc_ = makeBar(Qt::Vertical, "vsbDoc", client_);
    vsbDoc_->setGeometry(designRect(4200, 480, 255, 3015));
    for (QScrollBar* bar : {hsbDoc_, vsbDoc_})
        bar->installEventFilter(this);
    connect(hsbDoc_, &QScrollBar::valueChanged, this, &MainWindow::hsbDoc_Change);
    connect(vsbDoc_, &QScrollBar::valueChanged, this, &MainWindow::vsbDoc_Change);

    client_->installEventFilter(this);
}

void MainWindow::createToolbar() {
    imlMenu_ = new ImageList(this);
    tbrMenu_ = new QToolBar(client_);
    tbrMenu_->setObjectName(QStringLiteral("tbrMenu"));
    tbrMenu_->setMovable(false);
    tbrMenu_->setFloatable(false);
    tbrMenu_->setIconSize(QSize(16, 16));
    tbrMenu_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbrMenu_->setGeometry(designRect(0, 0, 7875, 420));
    tbrMenu_->setFixedHeight(toPixels(420));

    struct Button {
        const char* key; // null for a separator
        int picture;
        const char* toolTip;
    };
    static const Button buttons[] = {
        {"Open", 1, "開く"},      {"Save", 2, "保存"},   {nullptr, 0, nullptr},
        {"Print", 3, "印刷"},     {nullptr, 0, nullptr}, {"Copy", 4, "コピー"},
        {"Paste", 5, "貼り付け"}, {nullptr, 0, nullptr}, {"Undo", 6, "元に戻す"},
        {"Redo", 7, "やり直し"},
    };
    for (const Button& b : buttons) {
        if (b.key == nullptr) {
            tbrMenu_->addSeparator();
            continue;
        }
        QAction* button = tbrMenu_->addAction(QIcon(imlMenu_->picture(b.picture)), QString());
        button->setData(QString::fromLatin1(b.key));
        button->setToolTip(QString::fromUtf8(b.toolTip));
        if (QWidget* w = tbrMenu_->widgetForAction(button))
            w->setFixedSize(23, 22);
    }
    connect(tbrMenu_, &QToolBar::actionTriggered, this,
            [this](QAction* button) { tbrMenu_ButtonClick(button->data().toString()); });
}

void MainWindow::tbrMenu_ButtonClick(const QString& key) {
    if (key == QLatin1String("Open"))
        mnuFileOpen_Click();
    else if (key == QLatin1String("Save"))
        mnuFileSave_Click();
    else if (key == QLatin1String("Print"))
        mnuFilePrint_Click();
    else if (key == QLatin1String("Copy"))
        mnuEditCopy_Click();
    else if (key == QLatin1String("Paste"))
        mnuEditPaste_Click();
    else if (key == QLatin1String("Undo"))
        mnuEditUndo_Click();
    else if (key == QLatin1String("Redo"))
        mnuEditRedo_Click();
}

QAction* MainWindow::addItem(QMenu* menu, const char* name, const QString& caption,
                             void (MainWindow::*handler)()) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    if (handler != nullptr)
        connect(item, &QAction::triggered, this, handler);
    return item;
}

void MainWindow::addBar(QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

// --- start-up and shut-down ---------------------------------------------------------------

std::unique_ptr<QSettings> MainWindow::openSettings() const {
    if (!setup_.settingsFile.isEmpty())
        return std::make_unique<QSettings>(setup_.settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
}

void MainWindow::Form_Load() {
    picDoc_->setGeometry(0, 0, 0, 0);
    picDoc_->hide();

    QList<ScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << areaOf(*screen);
    const QScreen* primary = QGuiApplication::primaryScreen();
    const ScreenArea primaryArea =
        primary ? areaOf(*primary) : ScreenArea{QRect(0, 0, 640, 480), QRect(0, 0, 640, 480)};
    const std::unique_ptr<QSettings> settings = openSettings();
    restoredFrame_ = restoredFrame(*settings, screens, primaryArea);
    // The frame is the window's outer size; until the window manager has framed the window its
    // frame is its client area, and fitFrameOnce() corrects the size once the margins are known.
    move(restoredFrame_.topLeft());
    resize(restoredFrame_.size());

    // cdlFile's filter is the one entry of FileDialog::kFilter, which every file dialog shows.
    updateMenus();
}

bool MainWindow::Form_Unload() {
    if (!settleHistory(ws_))
        return false;
    try {
        if (!PromptSaveChanges(ws_))
            return false;
    } catch (const Failure&) {
        // The save it offered was cancelled, or failed and said so: the window stays open with
        // the work.
        return false;
    } catch (const std::bad_alloc&) {
        ui_.showMessage(outOfMemoryText());
        return false;
    }
    // Housekeeping that fails must not keep the window open for good: the next history removes
    // left-over snapshot files, and the placement stored before stays in use.
    try {
        history_.DeleteSnapshots();
    } catch (const Failure& failure) {
        qCDebug(kestrixLog) << "snapshot files left for the next history:" << failureText(failure);
    }
    storePlacement();
    return true;
}

void MainWindow::storePlacement() {
    // A minimised window stores nothing: the placement of an earlier run stays.
    if (isMinimized())
        return;
    try {
        const std::unique_ptr<QSettings> settings = openSettings();
        storeFrame(*settings, frameGeometry());
    } catch (const Failure& failure) {
        qCDebug(kestrixLog) << "placement not stored:" << failure.message();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close request during a step is taken up once the step has ended; a load, which changes
    // nothing until then, is abandoned at once.
    if (stepRunning()) {
        event->ignore();
        abandonStep();
        if (!closeAfterStep_) {
            closeAfterStep_ = true;
            afterStep(this, [this] {
                closeAfterStep_ = false;
                close();
            });
        }
        return;
    }
    if (Form_Unload())
        event->accept();
    else
        event->ignore();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    fitFrameOnce();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitFrameOnce();
}

void MainWindow::fitFrameOnce() {
    if (frameFitted_ || windowHandle() == nullptr)
        return;
    const QMargins margins = windowHandle()->frameMargins();
    if (margins.isNull())
        return;
    frameFitted_ = true;
    if (windowState() != Qt::WindowNoState)
        return;
    resize(restoredFrame_.size().shrunkBy(margins));
    move(restoredFrame_.topLeft());
}

// --- the document on the window -----------------------------------------------------------

void MainWindow::showDocument() {
    picDoc_->show();
    updateMenus();
    Form_Resize();
}

// The one place that sets enabled states: the image menu opens once a picture has been loaded,
// and picDoc stays visible from then on. Every other item and button is always enabled.
void MainWindow::updateMenus() {
    mnuProcess_->menuAction()->setEnabled(doc_.hasPicture());
}

// --- layout and scrolling -----------------------------------------------------------------

void MainWindow::Form_Resize() {
    // The toolbar and the status bar are docked over the full width.
    tbrMenu_->setGeometry(0, 0, client_->width(), tbrMenu_->height());
    sbrDummy_->setGeometry(0, client_->height() - sbrDummy_->height(), client_->width(),
                           sbrDummy_->height());
    applyLayout({client_, tbrMenu_, picView_, picViewInside_, picDoc_, hsbDoc_, vsbDoc_});
}

void MainWindow::hsbDoc_Change(int value) {
    picDoc_->move(toPixels(docEdgeFor(value)), picDoc_->y());
}

void MainWindow::vsbDoc_Change(int value) {
    picDoc_->move(picDoc_->x(), toPixels(docEdgeFor(value)));
}

bool MainWindow::scrollByWheel(QObject* watched, const QWheelEvent& event) {
    const QPoint delta = event.angleDelta();
    std::int64_t across = delta.x();
    std::int64_t down = delta.y();
    if (watched == hsbDoc_ || watched == vsbDoc_) {
        // Over a bar the wheel moves that bar, whichever way it turns.
        const std::int64_t turn = down != 0 ? down : across;
        scrollBy(static_cast<QScrollBar*>(watched), -turn * kTwipsPerWheelUnit);
        return true;
    }
    if (event.modifiers() & Qt::ShiftModifier) {
        across = down != 0 ? down : across;
        down = 0;
    }
    scrollBy(hsbDoc_, -across * kTwipsPerWheelUnit);
    scrollBy(vsbDoc_, -down * kTwipsPerWheelUnit);
    return true;
}

bool MainWindow::scrollByKey(const QKeyEvent& event) {
    const QSize view = picView_->contentsRect().size();
    const std::optional<KeyScroll> scroll =
        keyScrollFor(event.key(), event.modifiers(), toTwips(view.width()), toTwips(view.height()));
    if (!scroll)
        return false;
    // Through the bar's value, as the wheel does; a hidden bar has nothing to scroll.
    scrollBy(scroll->bar == Qt::Horizontal ? hsbDoc_ : vsbDoc_, scroll->by);
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == picView_ &&
        scrollByKey(static_cast<const QKeyEvent&>(*event)))
        return true;
    if (event->type() == QEvent::Wheel &&
        (watched == picView_ || watched == picViewInside_ || watched == picDoc_ ||
         watched == hsbDoc_ || watched == vsbDoc_))
        return scrollByWheel(watched, static_cast<const QWheelEvent&>(*event));
    if (event->type() == QEvent::Resize && watched == client_)
        Form_Resize();
    // On a screen of another device-pixel ratio the picture takes another size in logical
    // pixels (one picture pixel to one device pixel), so the layout runs again.
    if (event->type() == QEvent::ScreenChangeInternal && watched == picDoc_) {
        picDoc_->refreshFromSurface();
        Form_Resize();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace kx
