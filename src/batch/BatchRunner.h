#pragma once

#include <csignal>
#include <cstdio>
#include <functional>

#include "batch/BatchOptions.h"

namespace kx::batch {

// Runs the whole batch: every file on a pool of `jobs` workers, failures named on `errors` while
// the others go on, progress and a summary on `errors` when it is a terminal. Returns the exit
// status: 0 when every file was written, 1 when any failed or the run was interrupted.
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it starts later, so
// that runBatch receives them as requests to stop; call it before any thread is started.
sigset_t blockStopSignals();

// `startGuiPlatform` is called, before any worker starts, when some input needs it.
int runBatch(const BatchOptions& options, std::FILE* errors,
             const std::function<void()>& startGuiPlatform);

} // namespace kx::batch
