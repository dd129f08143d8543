#pragma once

#include <QString>

#include "document/Refusal.h"

namespace kx {

// The texts the commands show, the same for every command that meets the case.
QString refusalText(const Refusal& refusal);
QString outOfMemoryText();

} // namespace kx
