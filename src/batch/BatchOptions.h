#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "batch/OutputFormat.h"
#include "filters/Operations.h"

namespace kx::batch {

struct BatchOptions {
    std::vector<Step> steps;
    QStringList files;         // files and folders as named on the command line; "-" stdin
    QString filesFrom;         // a list of names to add, "-" for standard input
    bool nulSeparated = false; // the list's names end in NUL rather than a line end
    bool recursive = false;    // folders stand for the picture files below them
    QString outputFolder;      // empty: beside each input; "-" the one output to stdout
    bool makeOutputFolder = false;
    bool overwrite = false;
    bool skipExisting = false; // an existing output is left as it is and reported skipped
    bool quiet = false;        // nothing on standard error but errors
    bool dryRun = false;       // the outputs named on standard output, nothing written
    int jobs = 0;              // 0: one per core
    std::optional<std::uint64_t> seed;
    OutputFormat format = OutputFormat::Bmp;
    int quality = kDefaultQuality;
    std::optional<ChromaSampling> sampling; // JPEG; nothing: defaultSampling(quality)
    int compression = kDefaultCompression;
    int shardIndex = 0; // this run takes the files whose place modulo shardCount is shardIndex
    int shardCount = 1;
    QString reportPath;            // JSON lines, "-" for standard output; empty: none
    std::int64_t memoryBudget = 0; // bytes the workers' pictures may take together; 0: automatic
};

// What the command line asks for: run, print help or version, or a usage error.
struct ParsedCommandLine {
    enum class Action { Run, Help, Version, UsageError } action = Action::Run;
    BatchOptions options;
    QString error;
    QString help; // the full help text, for Action::Help
};

ParsedCommandLine parseCommandLine(const QStringList& arguments);
// A token of the operation table, "name:index" for a variant; nothing for an unknown one.
std::optional<Step> parseStep(const QString& name);

} // namespace kx::batch
