#include "commands/HistoryCommands.h"

#include "commands/Answering.h"
#include "commands/Texts.h"

namespace kx {
namespace {

// Undo (-1) or Redo (+1).
void walk(Workspace& ws, std::int16_t undoDelta) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    StepOutcome outcome;
    const auto step = [&] {
        outcome = undoDelta < 0 ? ws.history.Undo() : ws.history.Redo();
    };
    // A picture still in memory is back in a moment: no thread, and nothing shown held still.
    if (ws.history.stepsAtOnce(undoDelta))
        step();
    else
        runAnswering(step);
    endStep(ws, outcome);
}

} // namespace

namespace {

// A refused step told; an Open or Paste refused behind the screen has put the document it
// replaced back, which the window shows again under its own file name.
void tell(Workspace& ws, const Refusal& refusal) {
    if (refusal.reason == Refusal::Reason::StartNotWritten) {
        ws.cdlFile.setFileName(refusal.fileNameBack);
        ws.ui.showDocument();
    }
    ws.ui.showMessage(refusalText(refusal));
}

} // namespace

bool endStep(Workspace& ws, const StepOutcome& outcome) {
    ws.ui.setMousePointer(MousePointer::Default);
    if (outcome)
        tell(ws, *outcome);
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

void settleEndedWrites(Workspace& ws) {
    if (StepOutcome refused = ws.history.settleEnded())
        tell(ws, *refused);
}

// The history settles what the step needs itself: Undo does not wait for the snapshot of the
// step it leaves.
void Undo(Workspace& ws) {
    if (ws.history.canUndo())
        walk(ws, -1);
    else
        settleHistory(ws);
}

void Redo(Workspace& ws) {
    if (ws.doc.redoLevel > 0)
        walk(ws, +1);
    else
        settleHistory(ws);
}

} // namespace kx
