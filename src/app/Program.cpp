#include "app/Program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include "app/Artwork.h"
#include "app/DialogLanguage.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "commands/Answering.h"
#include "commands/Texts.h"
#include "files/Failure.h"
#include "formats/PictureLoader.h"

namespace kx {

void useJapanese(QApplication& app) {
    // Every widget, and what Qt formats for them, takes the default locale.
    QLocale::setDefault(windowLocale());
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

int runProgram(QApplication& app) {
    setPictureAllocationLimit();
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setWindowIcon(programIcon());
    useJapanese(app);
    // A load abandoned by the close request may still be decoding: it ends before the
    // application does.
    struct JoinAbandoned {
        ~JoinAbandoned() { joinAbandonedSteps(); }
    } joinAbandoned;
    try {
        MainWindow frmMain;
        // A close request that cannot ask: every open dialog and the event loop end (their
        // answers count as cancels), then the work is kept for recovery.
        bool terminated = false;
        TerminationSignals termination([&terminated] {
            terminated = true;
            QCoreApplication::exit(0);
        });
        frmMain.show();
        QTimer::singleShot(0, &frmMain, [&frmMain] { frmMain.offerRecovery(); });
        const int code = QApplication::exec();
        if (terminated)
            frmMain.closeWithoutAsking();
        return code;
    } catch (const Failure& f) {
        // No folder for the snapshot files: the program cannot keep a history, so it cannot run.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), failureText(f),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }
}

} // namespace kx
