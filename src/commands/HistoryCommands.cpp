#include "commands/HistoryCommands.h"

#include "commands/Texts.h"

namespace kx {
namespace {

void walk(Workspace& ws, StepOutcome (History::*step)()) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    endStep(ws, (ws.history.*step)());
}

} // namespace

bool endStep(Workspace& ws, const StepOutcome& outcome) {
    ws.ui.setMousePointer(MousePointer::Default);
    if (outcome)
        ws.ui.showMessage(refusalText(*outcome));
    return !outcome;
}

bool settleHistory(Workspace& ws) {
    if (!ws.history.hasPendingWrite())
        return true;
    ws.ui.setMousePointer(MousePointer::Hourglass);
    return endStep(ws, ws.history.settle());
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
