#include "commands/HistoryCommands.h"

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

bool settleHistory(Workspace& ws) {
    if (!ws.history.hasPendingWrite())
        return true;
    ws.ui.setMousePointer(MousePointer::Hourglass);
    const StepOutcome outcome = ws.history.settle();
    ws.ui.setMousePointer(MousePointer::Default);
    if (outcome)
        ws.ui.showMessage(refusalText(*outcome));
    return !outcome;
}

void Undo(Workspace& ws) {
    if (!settleHistory(ws))
        return;
    if (ws.history.canUndo())
        walk(ws, &History::Undo);
}

void Redo(Workspace& ws) {
    if (!settleHistory(ws))
        return;
    if (ws.doc.redoLevel > 0)
        walk(ws, &History::Redo);
}

} // namespace kx
