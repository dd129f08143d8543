#include "app/Program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "document/Failure.h"

namespace kx {

void installJapaneseTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

int runProgram(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setWindowIcon(programIcon());
    installJapaneseTranslations(app);
    try {
        MainWindow frmMain;
        frmMain.show();
        return QApplication::exec();
    } catch (const Failure& f) {
        // No folder for the snapshot files: the program cannot keep a history, so it cannot run.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), f.message(),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }
}

} // namespace kx
