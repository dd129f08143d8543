// The Qt side of the commands' port, with the real dialogs.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "ModalDriver.h"
#include "app/Program.h"
#include "app/QtUserInterface.h"

using kx::SaveChangesAnswer;
using kxtest::ModalDriver;

// Makes the enum known to Qt's meta-type system, which the "answer" column and QFETCH below go
// through.
Q_DECLARE_METATYPE(kx::SaveChangesAnswer)

namespace {

// Sorted, so that a comparison does not depend on the order in which the message box lists its
// buttons. The list compared with it must be sorted the same way.
QStringList buttonTexts(const QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

} // namespace

// The tests share one window and one user interface object. A modal call returns only when its
// dialog is closed, so each dialog test sets up its ModalDriver before the call. The driver's
// function works on the open dialog and copies what it sees into local variables, and the checks
// come after the call: a failed QCOMPARE inside the function would leave only that function, not
// the test.
class TestUserInterface : public QObject {
    Q_OBJECT
private slots:
    void saveChangesPrompt_data();
    void saveChangesPrompt();
    void failureMessage();
    void fileDialogs_data();
    void fileDialogs();
    void fileDialogSpeaksJapanese();
    void pointer();

private:
    // Declared before ui_, which is given its address: members are built in this order and
    // destroyed in reverse, so the window outlives ui_.
    QWidget window_;
    bool shown_ = false;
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
    // Starts as a value the test does not expect, so the NoIcon check below passes only if the
    // driver has read the real icon.
    QMessageBox::Icon icon = QMessageBox::Warning;
    ModalDriver<QMessageBox> driver([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = buttonTexts(box);
        // Without a default button the text stays empty, and the comparison fails instead of a
        // null pointer being followed.
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // A key row ends here. Its button text is empty and must not be searched for below.
        if (key != 0) {
            QTest::keyClick(box, Qt::Key(key));
            return;
        }
        // Buttons are found by the whole text they show, mnemonic included: "はい(&Y)" matches, "はい"
        // would not.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button)
                b->click();
    });
    QCOMPARE(ui_.askSaveChanges(QStringLiteral("a.bmp は変更されています。保存しますか？")),
             answer);
    // Comes before the other checks: if no box was answered, the variables hold nothing but their
    // starting values.
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Kestrix"));
    QCOMPARE(text, QStringLiteral("a.bmp は変更されています。保存しますか？"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QStringList expected{"はい(&Y)", "いいえ(&N)", "キャンセル"};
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
        // Return presses the box's one button, which closes it and lets showMessage() come back.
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

// Opens the real dialog on a folder with two empty files, then accepts or rejects it. The call
// must give the chosen path, or an empty string after a cancel, and the dialog must have started
// on the current file either way.
void TestUserInterface::fileDialogs() {
    QFETCH(bool, save);
    QFETCH(bool, confirm);
    QTemporaryDir dir;
    const QString current = dir.filePath(QStringLiteral("rose.bmp"));
    // A new name for the save dialog, which would otherwise ask before replacing a file.
    const QString chosen =
        dir.filePath(save ? QStringLiteral("new.bmp") : QStringLiteral("logo.jpg"));
    // rose.bmp has to exist to be selected at the start and logo.jpg to be opened. new.bmp is left
    // out on purpose.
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
        // This is the object name Qt gives the type list in its own widget dialog. If there is no
        // such child, `offered` stays empty and the check below fails.
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                offered << combo->itemText(i);
        if (!confirm) {
            dialog->reject();
            return;
        }
        dialog->selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so it
        // still runs QFileDialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const QString result = save ? ui_.chooseSavePath(current) : ui_.chooseOpenPath(current);
    QVERIFY(driver.answered());
    QCOMPARE(result, confirm ? chosen : QString());
    // nameFilters() keeps the patterns in brackets even when the option checked next hides them
    // from the list the user sees.
    QCOMPARE(filters,
             (QStringList{"ピクチャファイル (*.bmp *.ico *.rle *.wmf *.emf *.gif *.jpg *.cur)"}));
    QVERIFY(hidesDetails);
    // The one entry the user sees.
    QCOMPARE(offered, (QStringList{"ピクチャファイル"}));
    QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(selectedAtStart, (QStringList{current}));
}

// Under an English environment (LANG=C.UTF-8, set in main) the file dialog speaks Japanese as
// the window does: Qt's labels, and the file list's types, sizes and dates.
void TestUserInterface::fileDialogSpeaksJapanese() {
    // The precondition of the test: with a Japanese system locale the Japanese texts below would
    // prove nothing.
    QCOMPARE(QLocale::system().language(), QLocale::C);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos")));
    QFile picture(dir.filePath(QStringLiteral("rose.bmp")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // "BM" and 60 zero bytes make 62 bytes, the size expected in the list below.
    QCOMPARE(picture.write(QByteArray("BM").leftJustified(62, '\0')), 62);
    // The bytes must reach the file before its time is set, or the write on closing would move the
    // modification time again.
    QVERIFY(picture.flush());
    QVERIFY(picture.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
                                QFileDevice::FileModificationTime));
    picture.close();

    QLocale locale;
    QStringList labels;
    QMap<QString, QStringList> rows; // name: size, type, date
    ModalDriver<QFileDialog> driver([&](QFileDialog* dialog) {
        locale = dialog->locale();
        // A label that is not found is left out, so the list comes out too short and the
        // comparison fails.
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto* label = dialog->findChild<QLabel*>(QLatin1String(name)))
                labels << label->text();
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        // The folder is read in the background.
        if (view != nullptr &&
            QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; })) {
            const QAbstractItemModel* files = view->model();
            for (int row = 0; row < 2; ++row) {
                QStringList texts;
                // Column 0, the name, becomes the key. Columns 1 to 3 therefore land at positions
                // 0 to 2 of the row's texts.
                for (int column = 1; column < 4; ++column)
                    texts << files->index(row, column, view->rootIndex()).data().toString();
                rows.insert(files->index(row, 0, view->rootIndex()).data().toString(), texts);
            }
        }
        dialog->reject();
    });
    QCOMPARE(ui_.chooseOpenPath(picture.fileName()), QString());
    QVERIFY(driver.answered());
    QCOMPARE(locale, QLocale(QLocale::Japanese, QLocale::Japan));
    QCOMPARE(labels, (QStringList{"アドレス:", "ファイル名(&N):", "ファイルの種類:"}));
    // A QMap's keys come sorted, so the order of the rows in the view does not matter. This check
    // also guards the lines below, which index into rows that must exist.
    QCOMPARE(rows.keys(), (QStringList{"photos", "rose.bmp"}));
    QCOMPARE(rows["photos"].at(1), QStringLiteral("フォルダ"));
    QCOMPARE(rows["rose.bmp"].at(0), QStringLiteral("62 バイト"));
    // The wording of a file type comes from the MIME database, so just the word for picture is
    // looked for.
    QVERIFY2(rows["rose.bmp"].at(1).contains(QStringLiteral("画像")),
             qPrintable(rows["rose.bmp"][1]));
    QCOMPARE(rows["rose.bmp"].at(2), QStringLiteral("2024/03/05 14:07"));
}

// Qt keeps a stack of override cursors, and overrideCursor() is null when it is empty. The stack
// should go from 0 to 1 with Hourglass, stay at 1 when that is repeated, and be back at 0 after
// one Default. A second Default finds nothing to take off.
void TestUserInterface::pointer() {
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    ui_.setMousePointer(kx::MousePointer::Hourglass);
    QVERIFY(ui_.showsHourglass());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Setting it twice pushes nothing more, so one restore brings the normal pointer back.
    ui_.setMousePointer(kx::MousePointer::Hourglass);
    ui_.setMousePointer(kx::MousePointer::Default);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    ui_.setMousePointer(kx::MousePointer::Default);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!ui_.showsHourglass());
}

int main(int argc, char* argv[]) {
    // An English environment, read once as the application starts.
    for (const char* name : {"LC_ALL", "LC_TIME", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
        qunsetenv(name);
    // LC_ALL and the LC_ variables win over LANG, so this counts only because they were removed
    // above. It must also come before QApplication is built.
    qputenv("LANG", "C.UTF-8");
    QApplication app(argc, argv);
    // Comes after the application exists and before any dialog is made.
    kx::useJapanese(app);
    TestUserInterface test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_userinterface.moc"
