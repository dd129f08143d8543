/*
 * Puts the document's picture on the clipboard, or starts a new document from the picture there.
 */
#pragma once

#include "commands/Workspace.h"

namespace kx {

void Copy(Workspace& ws);
void Paste(Workspace& ws);

} // namespace kx
