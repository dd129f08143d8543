#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "files/Failure.h"

namespace kx {

// Why the history refused a step. A refused step has changed nothing: the counters, the flag,
// the snapshot files, `pixels` and the picture shown are as they were before the command. The
// history only reports it; the command that asked tells the user.
struct Refusal {
    enum class Reason {
        HistoryFull,
        SnapshotNotWritten,
        SnapshotNotRead,
        OutOfMemory,
        // Snapshot 0 of an opened or pasted picture, written behind the screen, failed: the
        // document it replaced is back, as if the Open or Paste had not happened.
        StartNotWritten,
    };
    Refusal(Reason r, std::vector<Failure> c = {}, QString refused = QString(),
            QString back = QString())
        : reason(r), causes(std::move(c)), refusedName(std::move(refused)),
          fileNameBack(std::move(back)) {}

    Reason reason;
    std::vector<Failure> causes; // what failed, in the order met; may be empty
    // For StartNotWritten: the refused picture's name, and the file name the document that is
    // back had when it was replaced.
    QString refusedName;
    QString fileNameBack;
};

// What a step of the history gives back: nothing when it was done.
using StepOutcome = std::optional<Refusal>;

} // namespace kx
