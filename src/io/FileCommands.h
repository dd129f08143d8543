#pragma once

#include "io/Workspace.h"

namespace kx {

// True when the caller may go on, false when the user chose Cancel. Throws when the save it
// offers fails (Cancelled when its save dialog was cancelled).
bool PromptSaveChanges(Workspace& ws);

// The commands of the file menu; each handles its own failures as the user should see them.
void Open(Workspace& ws);
void Save(Workspace& ws);
void SaveAs(Workspace& ws);

} // namespace kx
