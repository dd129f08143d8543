#pragma once

#include <optional>

#include <QString>

namespace kx {

// Why the history refused a step. A refused step has changed nothing: the counters, the flag,
// the snapshot files, `pixels` and the picture shown are as they were before the command. The
// history only reports it; the command that asked tells the user.
struct Refusal {
    enum class Reason { HistoryFull, SnapshotNotWritten, SnapshotNotRead, OutOfMemory };
    Reason reason;
    QString cause; // the system's or the reader's words; may be empty
};

// What a step of the history gives back: nothing when it was done.
using StepOutcome = std::optional<Refusal>;

} // namespace kx
