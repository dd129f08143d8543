#pragma once

#include "io/Workspace.h"

namespace kx {

void Print(Workspace& ws);

} // namespace kx
