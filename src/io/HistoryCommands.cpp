/*
 * Steps the document's history back or forward when a level remains, with a busy pointer during
 * the step and a message if the history refuses it.
 */
#include "io/HistoryCommands.h"

namespace kx {
namespace {

void walk(Workspace& ws, StepOutcome (History::*step)()) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    const StepOutcome outcome = (ws.history.*step)();
    ws.ui.setMousePointer(MousePointer::Default);
    if (outcome)
        ws.ui.showMessage(refusalText(*outcome));
}

} // namespace

void Undo(Workspace& ws) {
    if (ws.doc.undoLevel > 0)
        walk(ws, &History::Undo);
}

void Redo(Workspace& ws) {
    if (ws.doc.redoLevel > 0)
        walk(ws, &History::Redo);
}

} // namespace kx
