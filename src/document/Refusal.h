#pragma once

#include <optional>
#include <vector>

#include "files/Failure.h"

namespace kx {

// Why the history refused a step. A refused step has changed nothing: the counters, the flag,
// the snapshot files, `pixels` and the picture shown are as they were before the command. The
// history only reports it; the command that asked tells the user.
struct Refusal {
    enum class Reason { HistoryFull, SnapshotNotWritten, SnapshotNotRead, OutOfMemory };
    Reason reason;
    std::vector<Failure> causes; // what failed, in the order met; may be empty
};

// What a step of the history gives back: nothing when it was done.
using StepOutcome = std::optional<Refusal>;

} // namespace kx
