#pragma once

#include <cstddef>
#include <vector>

#include <QString>

#include "batch/BatchOptions.h"

namespace kx::batch {

// "-" as an input or output: the standard stream.
inline constexpr char kStandardStream[] = "-";

// One input of the run and the output it writes. Names are kept by their bytes (NativeName.h).
struct BatchItem {
    QString input;
    QString output;        // as the report names it: -o as given, the folders below, the name
    QString target;        // where it is written: the same place through canonical folders
    std::size_t place = 0; // in the sorted list of all inputs, whatever the shard
    QString refusal;       // why the input is not processed; empty when it is
};

// The inputs the command line names (files, folders with --recursive, the --files-from list), in
// sorted order, each with its output; an input whose output another one before it writes already
// is refused, and so is a file below a folder that cannot be read. Only the run's shard is
// returned, but places and refusals are those of the whole list, so that shards never disagree.
// Throws Failure for a list or a named folder that cannot be read.
std::vector<BatchItem> collectItems(const BatchOptions& options);

} // namespace kx::batch
