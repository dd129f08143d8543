#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "batch/BatchInputs.h"
#include "batch/BatchOptions.h"
#include "document/Document.h"
#include "filters/Operations.h"
#include "filters/Random.h"

namespace kx::batch {

class InputFile;

// How a worker and its runner meet while one file is processed.
class FileControl {
public:
    enum class Phase {
        Reading,    // nothing on disk yet: the file can be abandoned at any moment
        Processing, // the operations, each step short
        Writing,    // the output being written: finished, or cleaned up by the writer
    };
    virtual ~FileControl() = default;
    // Enters a phase; throws Failure("interrupted") instead when the run is stopping and the
    // phase is Processing or Writing. Also called between operations.
    virtual void enter(Phase phase) = 0;
    // Memory for the picture about to be decoded, before it is taken; may wait for other
    // workers. Throws Failure("interrupted") when the run stops meanwhile.
    virtual void reserve(std::int64_t bytes) = 0;
};

// The generator for step number `step` of the chain (only the operations that draw from a random
// stream use it).
using RandomForStep = std::function<SplitMix64(std::size_t step)>;

// Whether the picture at `path` is drawn by the metafile player, whose text needs the fonts of
// the GUI platform; the other formats are read without it.
bool needsGuiPlatform(const QString& path);

// The picture at `path` ("-": standard input) in `doc` as Open leaves it in the window
// program: the bottom-up 24-bit bytes of snapshot 0, fill bytes 0, with their headers and
// geometry. `doc`'s buffer is reused when it is large enough, so a worker allocates once for a
// run of same-sized pictures. `reserve` is told the memory the decoding takes (from the sides the
// file declares, plus `outputBytesPerPixel` for the writer) before it is allocated. The file's
// ICC profile goes to `colourProfile` when it is given.
void loadInto(Document& doc, const QString& path,
              const std::function<void(std::int64_t bytes)>& reserve = {},
              int outputBytesPerPixel = 0, QByteArray* colourProfile = nullptr);
// The same for the input already open as `file` (named `path`, whose suffix is the last resort).
void loadInto(Document& doc, InputFile& file, const QString& path,
              const std::function<void(std::int64_t bytes)>& reserve = {},
              int outputBytesPerPixel = 0, QByteArray* colourProfile = nullptr);

// Each operation of the chain on `doc`'s pixels, each followed by what CommitEdit does to them;
// `between` runs before each operation.
void runSteps(Document& doc, const std::vector<Step>& steps, const RandomForStep& randomFor,
              const std::function<void()>& between = {});

enum class FileOutcome { Written, Skipped };

// Why the output of `item` is not to be written (it exists, without --overwrite or
// --skip-existing); empty when it is, or when it is skipped, which `skipped` then tells.
QString checkExisting(const BatchItem& item, const BatchOptions& options, bool& skipped);

// loadInto, runSteps and the writer for one input; the output appears whole or not at all, and
// never outside the -o folder. Throws Failure.
FileOutcome processFile(const BatchItem& item, const BatchOptions& options,
                        const RandomForStep& randomFor, Document& work, FileControl& control);

} // namespace kx::batch
