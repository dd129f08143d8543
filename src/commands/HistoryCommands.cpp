#include "commands/HistoryCommands.h"

#include "commands/Answering.h"
#include "commands/Texts.h"

namespace kx {
namespace {

void walk(Workspace& ws, StepOutcome (History::*step)()) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    StepOutcome outcome;
    runAnswering([&] { outcome = (ws.history.*step)(); });
    endStep(ws, outcome);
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
    StepOutcome outcome;
    runAnswering([&] { outcome = ws.history.settle(); });
    return endStep(ws, outcome);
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
