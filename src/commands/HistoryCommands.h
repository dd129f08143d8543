#pragma once

#include "commands/Workspace.h"

namespace kx {

// Undo and Redo as the menu and the toolbar run them: nothing at all when there is no step to
// walk; otherwise the hourglass, the step, the pointer back, and the reason told if the step was
// refused (its snapshot unreadable, no memory), with the picture and the counters as they were.
void Undo(Workspace& ws);
void Redo(Workspace& ws);

// What every command does first: waits for the snapshot write of the edit before (with the
// hourglass when there is one to wait for). False when that edit was refused: the picture is back
// to the snapshot before it, the user has been told, and the command ends.
bool settleHistory(Workspace& ws);

// When a snapshot written behind the screen has ended: settles the writes that have ended (none
// is waited for), telling the user of a refused one.
void settleEndedWrites(Workspace& ws);

// How every step a command asks of the history ends: the pointer back and, when the history
// refused the step, the reason told. True when the step was done.
bool endStep(Workspace& ws, const StepOutcome& outcome);

} // namespace kx
