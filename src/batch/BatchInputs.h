#pragma once

#include <cstddef>
#include <vector>

#include <QString>

#include "batch/BatchOptions.h"

namespace kx::batch {

// One input of the run and the output it writes.
struct BatchItem {
    QString input;
    QString output;
    std::size_t place = 0; // in the sorted list of all inputs, whatever the shard
    QString refusal;       // why the input is not processed; empty when it is
};

// The inputs the command line names (files, folders with --recursive, the --files-from list), in
// sorted order, each with its output; an input whose output another one before it writes already
// is refused. Only the run's shard is returned, but places and refusals are those of the whole
// list, so that shards never disagree. Throws Failure for a list or folder that cannot be read.
std::vector<BatchItem> collectItems(const BatchOptions& options);

// The output path for `input`: its base name with the format's suffix, in `outputFolder` (and
// below it in `subfolder`) or beside the input when `outputFolder` is empty.
QString outputPathFor(const QString& input, const QString& outputFolder, const QString& subfolder,
                      OutputFormat format);

} // namespace kx::batch
