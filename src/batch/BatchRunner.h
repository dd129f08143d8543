#pragma once

#include <cstdio>

#include "batch/BatchOptions.h"

namespace kx::batch {

// Runs the whole batch: every file on a pool of `jobs` workers, failures named on `errors` while
// the others go on, progress and a summary on `errors` when it is a terminal. Returns the exit
// status: 0 when every file was written, 1 when any failed or the run was interrupted.
int runBatch(const BatchOptions& options, std::FILE* errors);

} // namespace kx::batch
