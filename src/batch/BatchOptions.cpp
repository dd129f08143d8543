/*
 * Turns the argument list into a ParsedCommandLine without printing, exiting or opening files; the
 * caller acts on the result. Parser declares the options, and parseCommandLine() answers help and
 * version first, then fills BatchOptions in three passes: operations and plain flags, values with
 * a range or a format rule (readValues), and options that clash (combinationFault). The first
 * fault found ends the parse as a UsageError carrying its message, so the options count only when
 * the action is Run.
 */
#include "batch/BatchOptions.h"

#include <QCommandLineParser>

#include "batch/BatchInputs.h"

namespace kx::batch {
namespace {

const char* const kDescription =
    "Applies Kestrix's image operations, in the order given, to each FILE and writes the result\n"
    "named after the input with the format's suffix (photo.jpg -> photo.bmp), as the window\n"
    "program's Save As would after the same commands (BMP: the same bytes).";

// Printed straight after the operation list, hence the empty line it starts with. It restates
// rules the code keeps elsewhere, such as the shard arithmetic, the report's fields and the exit
// status from Run::end(), so a change there needs a change here.
const char* const kEpilogueRest =
    "\n"
    "Inputs are taken in sorted order; --shard K/N takes places K, K + N, K + 2N, ... (counted\n"
    "from 0), so N runs with K = 0 .. N-1 share the files with no overlap. Two inputs that would\n"
    "write the same output are refused, all but the first. A folder with --recursive stands for\n"
    "the picture files below it; with -o their outputs keep the folders below it, and an output\n"
    "that would land outside -o (through a linked folder) is refused.\n"
    "\n"
    "- as the one FILE reads the picture from standard input, -o - writes the one output to\n"
    "standard output (BMP unless --format says otherwise). Names that are not valid UTF-8 are\n"
    "taken by their bytes and shown with those bytes as \\xHH.\n"
    "\n"
    "An input's ICC colour profile is kept in PNG, JPEG, TIFF and WebP outputs (the pixels are\n"
    "not converted); BMP outputs are the window program's bytes. JPEG keeps full chroma (4:4:4)\n"
    "from quality 90 up and halves it both ways (4:2:0) below unless --sampling says otherwise.\n"
    "\n"
    "The report has one JSON line per file: input, output, status (written, failed or skipped),\n"
    "reason (empty when written), time (seconds spent on the file) and start (seconds after\n"
    "the run began).\n"
    "\n"
    "Workers wait for memory when the pictures in progress would take more than --memory\n"
    "together (a picture larger than that runs alone).\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP stop the run: no new file starts, files being read or processed\n"
    "are abandoned, one being written is finished; nothing half written is left.\n"
    "\n"
    "Exit status: 0 all files written (or skipped by --skip-existing), 1 some failed, the report\n"
    "could not be written or the run was stopped, 2 usage error.\n";

// The help's text after the options; the operations' list comes from the operation table.
QString epilogue() {
    return QStringLiteral("\nOperations:\n") + QString::fromStdString(operationList(80)) +
           QString::fromLatin1(kEpilogueRest);
}

// Reads a decimal number within low..high, both ends included. `out` is written only on success,
// so a caller's default survives a bad text.
bool parseCount(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // `ok` has to be tested as well as the range: toInt() gives 0 for an empty, malformed or
    // overflowing text, and 0 is in range for --compression.
    if (!ok || n < low || n > high)
        return false;
    out = n;
    return true;
}

// Splits K/N and needs exactly two parts. "2/4" gives count 4 and index 2, while "4/4" fails
// because the index may reach only 3, and "1/2/3" fails on its three parts.
bool parseShard(const QString& text, int& index, int& count) {
    const QStringList parts = text.split(QLatin1Char('/'));
    // The order matters: the size is checked before parts[1] is touched, and the count is read
    // before the index because it sets the index's upper bound. With a bad index the count has
    // already been stored, but readValues() then reports a usage error.
    return parts.size() == 2 && parseCount(parts[1], 1, 1 << 30, count) &&
           parseCount(parts[0], 0, count - 1, index);
}

// Keeps each option object beside the parser, so that the reading code asks with p.jobs or
// p.format and never repeats an option's name as text. The members are built before the
// constructor's body runs, so they are ready to be registered there. A new option needs a member,
// a place in addOptions() and code that reads it.
struct Parser {
    QCommandLineParser parser;
    // Not addHelpOption(), whose --help-all lists Qt's own options: kestrix-batch takes none.
    QCommandLineOption help{QStringList{"h", "help"}, "Displays this help."};
    // Only declared here; parse() does not act on it, so parseCommandLine() must check for it.
    QCommandLineOption version{QStringList{"v", "version"}, "Displays version information."};
    QCommandLineOption op{"op", "Adds an operation (repeatable; see below).", "OP"};
    // One-letter names can be run together after a single dash, and one that takes a value takes
    // the rest of the word. "-op" therefore means -o with the folder "p", not --op.
    QCommandLineOption output{"o", "Writes the outputs into DIR (default: beside each input).",
                              "DIR"};
    QCommandLineOption mkdir{"mkdir", "Creates the -o folder when it does not exist."};
    QCommandLineOption format{"format", "Output format: bmp (default), png, jpg, tiff, webp.",
                              "FORMAT"};
    QCommandLineOption quality{
        "quality", "JPEG and WebP quality, 1 to 100 (default 90; WebP 100 is lossless).", "N"};
    QCommandLineOption sampling{"sampling",
                                "JPEG chroma: 444, 422 or 420 (default 444 from quality 90 up, "
                                "420 below).",
                                "S"};
    QCommandLineOption compression{"compression",
                                   "PNG zlib level and WebP effort, 0 (fastest) to 9 (smallest; "
                                   "default 6).",
                                   "N"};
    QCommandLineOption overwrite{"overwrite", "Replaces existing outputs (default: refuse)."};
    QCommandLineOption skipExisting{"skip-existing",
                                    "Leaves existing outputs as they are and reports them "
                                    "skipped (resumes a run)."};
    QCommandLineOption quiet{QStringList{"q", "quiet"}, "Prints nothing but errors."};
    QCommandLineOption dryRun{"dry-run",
                              "Prints each input and its output (INPUT -> OUTPUT), writes "
                              "nothing."};
    QCommandLineOption filesFrom{"files-from",
                                 "Adds the names listed in LIST, one a line (- reads "
                                 "standard input).",
                                 "LIST"};
    QCommandLineOption nul{"0", "The --files-from names end in NUL rather than a line end."};
    QCommandLineOption recursive{QStringList{"r", "recursive"},
                                 "Takes the picture files in the folders named, at any depth."};
    QCommandLineOption shard{"shard", "Takes only this run's share K of N (0 <= K < N).", "K/N"};
    QCommandLineOption jobs{"j", "Processes N files at once (default: the number of cores).", "N"};
    // The operations named in this text come from randomOperationNames() rather than from a list
    // kept here.
    QCommandLineOption seed{
        "seed", "Makes " + QString::fromStdString(randomOperationNames()) + " reproducible.", "N"};
    QCommandLineOption report{"report",
                              "Writes one JSON line per file to FILE (- standard output).", "FILE"};
    QCommandLineOption memory{"memory",
                              "Memory the pictures in progress may take together, in MB "
                              "(default: half of the available memory).",
                              "MB"};

    Parser() {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        // The help lists options in the order they are added, so these two come first.
        parser.addOptions({help, version});
        parser.addOptions({op, output, mkdir, format, quality, sampling, compression, overwrite,
                           skipExisting, quiet, dryRun, filesFrom, nul, recursive, shard, jobs,
                           seed, report, memory});
        // This serves the help text only. Qt does not insist on a FILE; combinationFault() does
        // that, and accepts --files-from in its place.
        parser.addPositionalArgument("FILE", "Pictures to process, or folders with --recursive.",
                                     "[FILE...]");
    }
};

} // namespace

std::optional<Step> parseStep(const QString& name) {
    return findStep(name.toStdString());
}

// The options that take a value, read and checked one by one; the first fault's words.
std::optional<QString> readValues(const Parser& p, BatchOptions& o) {
    // Without -j, jobs stays 0, which stands for one per core; a typed 0 is refused. The 1024 is
    // only a limit on the text, as runBatch() cuts the number down to the pool's threads.
    if (p.parser.isSet(p.jobs) && !parseCount(p.parser.value(p.jobs), 1, 1024, o.jobs))
        return QStringLiteral("-j needs a number from 1 to 1024");
    if (p.parser.isSet(p.seed)) {
        bool ok = false;
        // The assignment fills the optional even when the number is 0, so --seed 0 is a real seed
        // and differs from no --seed, where the generators come from the clock.
        o.seed = p.parser.value(p.seed).toULongLong(&ok);
        if (!ok)
            return QStringLiteral("--seed needs a whole number");
    }
    // The format must be settled before --quality, --sampling and --compression are looked at,
    // since each is checked against o.format. Without --format they are judged against the
    // default, Bmp, so --sampling alone is refused.
    if (p.parser.isSet(p.format)) {
        const auto format = parseOutputFormat(p.parser.value(p.format));
        if (!format)
            return QStringLiteral("unknown format '%1' (bmp, png, jpg, tiff, webp)")
                .arg(p.parser.value(p.format));
        o.format = *format;
    }
    if (p.parser.isSet(p.quality)) {
        if (!takesQuality(o.format))
            return QStringLiteral("--quality applies to --format jpg and webp");
        if (!parseCount(p.parser.value(p.quality), 1, 100, o.quality))
            return QStringLiteral("--quality needs a number from 1 to 100");
    }
    if (p.parser.isSet(p.sampling)) {
        if (o.format != OutputFormat::Jpeg)
            return QStringLiteral("--sampling applies to --format jpg");
        // Inside this branch an empty result can only mean an unknown text. When the option is
        // absent the optional stays empty too, and then means the default for the quality.
        o.sampling = parseSampling(p.parser.value(p.sampling));
        if (!o.sampling)
            return QStringLiteral("--sampling needs 444, 422 or 420");
    }
    if (p.parser.isSet(p.compression)) {
        if (!takesCompression(o.format))
            return QStringLiteral("--compression applies to --format png and webp");
        if (!parseCount(p.parser.value(p.compression), 0, 9, o.compression))
            return QStringLiteral("--compression needs a number from 0 to 9");
    }
    if (p.parser.isSet(p.shard) && !parseShard(p.parser.value(p.shard), o.shardIndex, o.shardCount))
        return QStringLiteral("--shard needs K/N with 0 <= K < N");
    // At least 1 is asked for because a memoryBudget of 0 stands for the automatic limit.
    if (p.parser.isSet(p.memory)) {
        int megabytes = 0;
        if (!parseCount(p.parser.value(p.memory), 1, 1 << 30, megabytes))
            return QStringLiteral("--memory needs a number of megabytes");
        // Megabytes become bytes, and the widening must come before the shift: 2048 MB is
        // 2147483648 bytes, one more than a 32-bit int holds. The largest accepted value, 1 << 30,
        // gives 2 to the power 50, well within 64 bits.
        o.memoryBudget = std::int64_t(megabytes) << 20;
    }
    return std::nullopt;
}

// Options that do not go together; the first such pair's words.
std::optional<QString> combinationFault(const BatchOptions& o) {
    // Text options count as missing when they are empty, here and in the tests below, so an option
    // given with an empty value is treated like one not given.
    if (o.nulSeparated && o.filesFrom.isEmpty())
        return QStringLiteral("-0 goes with --files-from");
    if (o.makeOutputFolder && o.outputFolder.isEmpty())
        return QStringLiteral("--mkdir goes with -o");
    if (o.steps.empty())
        return QStringLiteral("no operation given (--op)");
    // A --files-from list is enough on its own. Its contents are not read here, so a list that
    // turns out empty passes.
    if (o.files.isEmpty() && o.filesFrom.isEmpty())
        return QStringLiteral("no input file given");
    if (o.overwrite && o.skipExisting)
        return QStringLiteral("--overwrite and --skip-existing exclude each other");
    const QString standard = QLatin1String(kStandardStream);
    const bool fromStdin = o.files.contains(standard);
    // Standard output can carry one picture only, so whatever could stand for several inputs is
    // refused: a second FILE, a list, or --recursive. The one FILE may be an ordinary file or "-".
    if (o.outputFolder == standard) {
        if (o.files.size() != 1 || !o.filesFrom.isEmpty() || o.recursive)
            return QStringLiteral("-o - writes the output of exactly one FILE");
        if (o.reportPath == standard)
            return QStringLiteral("-o - and --report - both want standard output");
        // The earlier --mkdir test lets this through, because "-" is not an empty folder name.
        if (o.makeOutputFolder)
            return QStringLiteral("--mkdir goes with an -o folder");
    } else if (fromStdin) {
        // A picture from standard input is accepted only in the branch above, as the single FILE
        // with -o -. With "-o out" or no -o at all it ends here.
        return QStringLiteral("- (standard input) goes with -o - (standard output)");
    }
    // On a dry run runBatch() returns before it opens a report, so without this refusal the file
    // asked for would silently not appear.
    if (o.dryRun && !o.reportPath.isEmpty())
        return QStringLiteral("--dry-run writes nothing, no --report either");
    if (fromStdin && o.filesFrom == standard)
        return QStringLiteral("- and --files-from - both want standard input");
    return std::nullopt;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    ParsedCommandLine result;
    // Marks the shared result as a usage error and returns a copy of it, so that each check can
    // leave with one return statement.
    auto usage = [&](const QString& message) {
        result.action = ParsedCommandLine::Action::UsageError;
        result.error = message;
        return result;
    };
    Parser p;
    // parse() is used rather than process(), which would print and end the program itself. It
    // skips the first argument, the program's name, and fails on an unknown option or a missing
    // value.
    if (!p.parser.parse(arguments))
        return usage(p.parser.errorText());
    // Help wins over --version and over the checks below, so "--help --format nonsense" still
    // shows the help. An unknown option beside --help has already failed in parse().
    if (p.parser.isSet(p.help)) {
        result.action = ParsedCommandLine::Action::Help;
        result.help = p.parser.helpText() + epilogue();
        // The usage line names the program as it was started; the help names it as installed.
        const qsizetype usageEnd = result.help.indexOf(QLatin1String(" [options]"));
        // The 7 is the length of "Usage: ". In "Usage: ./kb [options]" the marker is found at 11,
        // so the 4 characters from 7 on are replaced. If the text does not have this form, it is
        // left as it is.
        if (result.help.startsWith(QLatin1String("Usage: ")) && usageEnd > 0)
            result.help.replace(7, usageEnd - 7, QStringLiteral("kestrix-batch"));
        return result;
    }
    if (p.parser.isSet(p.version)) {
        result.action = ParsedCommandLine::Action::Version;
        return result;
    }

    BatchOptions& o = result.options;
    // values() keeps the order of the command line and its repeats, so naming one operation twice
    // applies it twice.
    for (const QString& name : p.parser.values(p.op)) {
        const std::optional<Step> step = parseStep(name);
        if (!step)
            return usage(QStringLiteral("unknown operation '%1'").arg(name));
        o.steps.push_back(*step);
    }
    // Qt counts a lone "-" as a positional argument, which is how standard input gets into files.
    o.files = p.parser.positionalArguments();
    // value() is empty for an option not given, and the last one wins when it is repeated: "-o a
    // -o b" writes into b.
    o.outputFolder = p.parser.value(p.output);
    o.makeOutputFolder = p.parser.isSet(p.mkdir);
    o.overwrite = p.parser.isSet(p.overwrite);
    o.skipExisting = p.parser.isSet(p.skipExisting);
    o.quiet = p.parser.isSet(p.quiet);
    o.dryRun = p.parser.isSet(p.dryRun);
    o.filesFrom = p.parser.value(p.filesFrom);
    o.nulSeparated = p.parser.isSet(p.nul);
    o.recursive = p.parser.isSet(p.recursive);
    o.reportPath = p.parser.value(p.report);
    // Single values are checked before combinations, so "-j 0" without any --op complains about
    // -j.
    if (std::optional<QString> fault = readValues(p, o))
        return usage(*fault);
    if (std::optional<QString> fault = combinationFault(o))
        return usage(*fault);
    return result;
}

} // namespace kx::batch
