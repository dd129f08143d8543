#pragma once

#include <QString>

#include "commands/Workspace.h"
#include "document/Recovery.h"
#include "document/SnapshotFolder.h"

namespace kx {

// Offers, at start-up, the work that runs which ended abruptly left behind: first what lies in
// this instance's own snapshot folder, then the private folders of instances that have gone.
// Each is asked about in turn until one is brought back (there is one document); asking deletes
// nothing. A gone instance's folder is removed once its work has been declined or restored; the
// others are released for a later start. Returns true when work was brought back.
bool OfferRecovery(Workspace& ws, SnapshotFolder& folder);

// Brings back the work recorded in folder `from` (this instance's own or a gone instance's): the
// picture at the recorded undo level, undo and redo through its snapshots, docName and FileName
// as recorded, isModified set and the document shown. All or nothing: on a failure the message
// is shown, the window stays as it was and `from` keeps the work. Returns true when restored.
bool RestoreWork(Workspace& ws, SnapshotFolder& folder, const QString& from);

} // namespace kx
