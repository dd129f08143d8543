// The Qt side of the commands' port, with the real dialogs.
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ModalDriver.h"
#include "app/QtUserInterface.h"

using kx::SaveChangesAnswer;
using kxtest::ModalDriver;

// QTest keeps column values by meta-type, so the answer enum has to be declared to Qt before
// addColumn and QFETCH use it. The macro must stand at global scope.
Q_DECLARE_METATYPE(kx::SaveChangesAnswer)

namespace {

QStringList buttonTexts(const QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts << b->text();
    // The order of a message box's buttons depends on the platform's style, so the texts are
    // compared sorted.
    texts.sort();
    return texts;
}

} // namespace

class TestUserInterface : public QObject {
    Q_OBJECT
private slots:
    void saveChangesPrompt_data();
    void saveChangesPrompt();
    void failureMessage();
    void fileDialogs_data();
    void fileDialogs();
    void pointer();

private:
    QWidget window_;
    bool shown_ = false;
    // Declared after window_, whose address it takes, so the parent exists before it and is
    // destroyed after it.
    kx::QtUserInterface ui_{&window_, [this] {
                                shown_ = true;
                            }};
};

void TestUserInterface::saveChangesPrompt_data() {
    QTest::addColumn<int>("key"); // 0: click the button with `button`'s text
    QTest::addColumn<QString>("button");
    QTest::addColumn<SaveChangesAnswer>("answer");
    QTest::newRow("Yes") << 0 << "はい(&Y)" << SaveChangesAnswer::Yes;
    QTest::newRow("No") << 0 << "いいえ(&N)" << SaveChangesAnswer::No;
    QTest::newRow("Cancel") << 0 << "キャンセル" << SaveChangesAnswer::Cancel;
    // With a key the button column is not used and stays empty.
    QTest::newRow("Enter takes the default, Yes")
        << int(Qt::Key_Return) << "" << SaveChangesAnswer::Yes;
    QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << "" << SaveChangesAnswer::Cancel;
}

void TestUserInterface::saveChangesPrompt() {
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(SaveChangesAnswer, answer);
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
    // Starts as an icon the box must not have, so the later check for NoIcon passes only if the
    // driver has read the real box.
    QMessageBox::Icon icon = QMessageBox::Warning;
    // The driver must exist before askSaveChanges is called, because that call blocks until the
    // box is answered. What the test needs is copied out here, while the box is still open.
    ModalDriver<QMessageBox> driver([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = buttonTexts(box);
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Return and Escape go to the box itself, so its default and escape buttons are tested and
        // not a chosen one.
        if (key != 0) {
            QTest::keyClick(box, Qt::Key(key));
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button)
                b->click();
    });
    QCOMPARE(ui_.askSaveChanges(QStringLiteral("a.bmp は変更されています。保存しますか？")),
             answer);
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Kestrix"));
    QCOMPARE(text, QStringLiteral("a.bmp は変更されています。保存しますか？"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QStringList expected{"はい(&Y)", "いいえ(&N)", "キャンセル"};
    // Sorted in the same way as buttonTexts sorts the real ones.
    expected.sort();
    QCOMPARE(buttons, expected);
    QCOMPARE(defaultButton, QStringLiteral("はい(&Y)"));
}

void TestUserInterface::failureMessage() {
    QString title;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::Warning;
    ModalDriver<QMessageBox> driver([&](QMessageBox* box) {
        title = box->windowTitle();
        icon = box->icon();
        buttons = buttonTexts(box);
        // Return also closes the box, which lets showMessage come back.
        QTest::keyClick(box, Qt::Key_Return);
    });
    ui_.showMessage(QStringLiteral("ファイルが大きすぎます。"));
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Kestrix"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons.size(), 1);
}

void TestUserInterface::fileDialogs_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("open, confirmed") << false << true;
    QTest::newRow("open, cancelled") << false << false;
    QTest::newRow("save, confirmed") << true << true;
    QTest::newRow("save, cancelled") << true << false;
}

void TestUserInterface::fileDialogs() {
    QFETCH(bool, save);
    QFETCH(bool, confirm);
    QTemporaryDir dir;
    const QString current = dir.filePath(QStringLiteral("rose.bmp"));
    // A new name for the save dialog, which would otherwise ask before replacing a file.
    const QString chosen =
        dir.filePath(save ? QStringLiteral("new.bmp") : QStringLiteral("logo.jpg"));
    // Both files have to exist: an open dialog accepts only an existing choice, and the current
    // file is to be selected at the start. The name new.bmp is left uncreated.
    for (const QString& path : {current, dir.filePath(QStringLiteral("logo.jpg"))}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QStringList filters;
    QStringList offered;
    QStringList selectedAtStart;
    bool hidesDetails = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    ModalDriver<QFileDialog> driver([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        hidesDetails = dialog->testOption(QFileDialog::HideNameFilterDetails);
        mode = dialog->acceptMode();
        selectedAtStart = dialog->selectedFiles();
        // This is the type box inside Qt's own dialog. If it is not found, `offered` stays empty
        // and the comparison below fails.
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                offered << combo->itemText(i);
        // A rejected dialog must give an empty path, whatever file was selected at the start.
        if (!confirm) {
            dialog->reject();
            return;
        }
        dialog->selectFile(chosen);
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    const QString result = save ? ui_.chooseSavePath(current) : ui_.chooseOpenPath(current);
    QVERIFY(driver.answered());
    QCOMPARE(result, confirm ? chosen : QString());
    QCOMPARE(filters,
             (QStringList{"ピクチャファイル (*.bmp *.ico *.rle *.wmf *.emf *.gif *.jpg *.cur)"}));
    // This option makes the list show the filter's name without its patterns, which are still in
    // nameFilters.
    QVERIFY(hidesDetails);
    // The one entry the user sees.
    QCOMPARE(offered, (QStringList{"ピクチャファイル"}));
    QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Both kinds of dialog start on the current file, also when the user then picks another or
    // cancels.
    QCOMPARE(selectedAtStart, (QStringList{current}));
}

void TestUserInterface::pointer() {
    // The override cursor belongs to the whole application, so the test first makes sure that
    // nothing has left one set.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    ui_.setMousePointer(kx::MousePointer::Hourglass);
    QVERIFY(ui_.showsHourglass());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Setting it twice pushes nothing more, so one restore brings the normal pointer back.
    ui_.setMousePointer(kx::MousePointer::Hourglass);
    ui_.setMousePointer(kx::MousePointer::Default);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // A second Default has nothing to restore and must leave the pointer and the flag as they are.
    ui_.setMousePointer(kx::MousePointer::Default);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!ui_.showsHourglass());
}

QTEST_MAIN(TestUserInterface)
#include "tst_userinterface.moc"
