/*
 * Declares the commands that exchange the document's picture with the clipboard.
 */
#pragma once

#include "io/Workspace.h"

namespace kx {

void Copy(Workspace& ws);
void Paste(Workspace& ws);

} // namespace kx
