#pragma once

#include "commands/Workspace.h"

namespace kx {

void Print(Workspace& ws);

} // namespace kx
