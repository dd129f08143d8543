// The work of a run kept recoverable: the record beside the snapshots, the offer at start-up and
// the close that cannot ask.
#include "app/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include "commands/Answering.h"
#include "commands/Recover.h"
#include "commands/Texts.h"
#include "files/Failure.h"
#include "files/Logging.h"

namespace kx {

void MainWindow::watchRecovery() {
    // Every step writes the record as part of itself; the idle turn below catches what changes
    // outside the steps (the file dialog's path, a document's name).
    history_.keepRecord([this] { return cdlFile_.FileName(); });
    // Idle in the event loop with no dialog open, every command has ended: the state then is
    // one the record may hold. Inside a command (an Open whose FileName is not yet settled, a
    // prompt, a step running off the GUI thread) it is not.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
                if (QApplication::activeModalWidget() == nullptr && !stepRunning())
                    syncRecoveryRecord();
            });
}

void MainWindow::syncRecoveryRecord() {
    // Hidden means closed (or not yet shown): the snapshots are gone or there is no work. While an
    // edit's snapshot is being written, the record waits for it to be settled.
    if (isVisible())
        history_.writeRecord();
}

void MainWindow::offerRecovery() {
    OfferRecovery(ws_, *folder_);
}

void MainWindow::closeWithoutAsking() {
    // An edit whose snapshot fails is undone by settling; there is no one left to tell.
    if (const StepOutcome refused = history_.settle())
        qCDebug(kestrixLog) << "edit undone at close:" << refusalText(*refused);
    if (doc_.hasPicture() && doc_.isModified) {
        syncRecoveryRecord();
        folder_->keepForRecovery();
    } else {
        // Nothing unsaved: cleaned as at shut-down. A file that cannot be removed is only
        // clutter, which the next history removes.
        try {
            history_.DeleteSnapshots();
        } catch (const Failure& f) {
            qCDebug(kestrixLog) << "snapshot files left for the next history:" << failureText(f);
        }
    }
    storePlacement();
}

} // namespace kx
