/*
 * Builds the version box in code and prepares it for the window manager whenever the program shows
 * it. The constructor places each control from measures in twips, turned into pixels by placed().
 * Closing only hides the box, so showEvent() has to give the hints again at the next showing.
 */
#include "app/AboutBox.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "KestrixVersion.h"

#include "app/Artwork.h"
#include "app/DialogHints.h"
#include "app/LayoutWidgets.h"

namespace kx {
namespace {

// Each value is rounded by itself; at 15 twips to the pixel, 240 becomes 16.
QRect placed(Twips left, Twips top, Twips width, Twips height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

} // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    setWindowIcon(programIcon());
    setModal(true);
    // 291 x 98 pixels.
    setFixedSize(toPixels(4365), toPixels(1470));

    auto* picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    const QPixmap icon = programPicture();
    picIcon->setPixmap(icon);
    // Only the corner comes from the twips; the size is the pixmap's own, so the picture is
    // neither cut nor padded.
    picIcon->setGeometry(QRect(placed(240, 240, 480, 480).topLeft(), icon.size()));

    auto* lblTitle = new QLabel(QStringLiteral("Kestrix v") + QLatin1String(kVersion), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(placed(960, 240, 3135, 255));
    // Keeps the title black whatever text colour the desktop theme sets.
    QPalette black = lblTitle->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    lblTitle->setPalette(black);

    auto* Label1 = new QLabel(QStringLiteral("Kestrix 開発チーム"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(placed(960, 600, 3135, 255));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(placed(2760, 960, 1380, 345));
    // Enter presses the default button; Escape rejects the dialog, which hides it the same way.
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Before every showing, while the window is not yet mapped: the hints of a fixed dialog.
void AboutBox::showEvent(QShowEvent* event) {
    // A spontaneous show event comes from the window system, for a window that is already mapped.
    if (!event->spontaneous())
        markFixedDialog(*this);
    QDialog::showEvent(event);
}

} // namespace kx
