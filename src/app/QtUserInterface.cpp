/*
 * Shows each question or message as a modal dialog built on the stack, parented to the window, and
 * hands back only the answer: an enum, a bool or a path. Both path choosers go through one file
 * dialog routine, whose empty string means that nothing was chosen. The only state that changes
 * between calls is the hourglass flag, which mirrors whether this object has pushed an override
 * cursor.
 */
#include "app/QtUserInterface.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

#include "app/DialogLanguage.h"
#include "commands/FileDialog.h"

namespace kx {
namespace {

const QString kTitle = QStringLiteral("Kestrix");

// A message box of the program: title "Kestrix", no icon.
void prepare(QMessageBox& box, const QString& text) {
    box.setWindowTitle(kTitle);
    box.setIcon(QMessageBox::NoIcon);
    box.setText(text);
    // By default Qt guesses the format, so a text that looks like HTML would be shown as markup
    // instead of as written.
    box.setTextFormat(Qt::PlainText);
}

} // namespace

QtUserInterface::QtUserInterface(QWidget* parent, std::function<void()> showDocument)
    : parent_(parent), showDocument_(std::move(showDocument)) {}

QtUserInterface::~QtUserInterface() {
    // An override cursor belongs to the application, so one still held here would outlive this
    // object.
    setMousePointer(MousePointer::Default);
}

QStringList QtUserInterface::nameFilters() {
    // "label|*.a;*.b" becomes "label (*.a *.b)".
    const QString filter = QString::fromUtf8(FileDialog::kFilter);
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    QString patterns = filter.mid(bar + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return {filter.left(bar) + QStringLiteral(" (") + patterns + QLatin1Char(')')};
}

SaveChangesAnswer QtUserInterface::askSaveChanges(const QString& text) {
    QMessageBox box(parent_);
    prepare(box, text);
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // Esc and the window's close button count as a click on this one, so leaving the box
    // unanswered ends in the last return, Cancel.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return SaveChangesAnswer::Yes;
    if (box.clickedButton() == no)
        return SaveChangesAnswer::No;
    return SaveChangesAnswer::Cancel;
}

bool QtUserInterface::askRestoreWork(const QString& text) {
    QMessageBox box(parent_);
    prepare(box, text);
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // With no third answer, Esc or closing the box counts as No and gives false.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

QString QtUserInterface::runFileDialog(bool save, const QString& currentFileName) {
    QFileDialog dialog(parent_, save ? QStringLiteral("名前を付けて保存") : QStringLiteral("開く"));
    dialog.setObjectName(QStringLiteral("cdlFile"));
    speakWindowLanguage(dialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which saving needs; opening insists on an
    // existing file.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFilters());
    if (!currentFileName.isEmpty()) {
        const QFileInfo current(currentFileName);
        // The folder is set first because the bare name selected next is looked up in it:
        // "/a/b.bmp" opens "/a" with "b.bmp" selected.
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString QtUserInterface::chooseOpenPath(const QString& currentFileName) {
    return runFileDialog(false, currentFileName);
}

QString QtUserInterface::chooseSavePath(const QString& currentFileName) {
    return runFileDialog(true, currentFileName);
}

bool QtUserInterface::choosePrinter(QPrinter& printer) {
    QPrintDialog dialog(&printer, parent_);
    dialog.setObjectName(QStringLiteral("cdlPrint"));
    return dialog.exec() == QDialog::Accepted;
}

void QtUserInterface::setMousePointer(MousePointer pointer) {
    const bool hourglass = pointer == MousePointer::Hourglass;
    // Qt stacks override cursors, so pushes and pops must pair up. Hourglass, Hourglass, Default
    // pushes once and pops once; a further Default returns here instead of popping a cursor set
    // elsewhere.
    if (hourglass == hourglass_)
        return;
    hourglass_ = hourglass;
    if (hourglass)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void QtUserInterface::showMessage(const QString& text) {
    QMessageBox box(parent_);
    prepare(box, text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

} // namespace kx
