#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <QString>

#include "batch/BatchInputs.h"
#include "batch/BatchOptions.h"
#include "document/Document.h"
#include "filters/Operation.h"
#include "filters/Random.h"

namespace kx::batch {

// The generator for step number `step` of the chain (only diffuse draws from it).
using RandomForStep = std::function<SplitMix64(std::size_t step)>;

// Whether the picture at `path` is drawn by the metafile player, whose text needs the fonts of
// the GUI platform; the other formats are read without it.
bool needsGuiPlatform(const QString& path);

// The picture at `path` in `doc` as Open leaves it in the window program: the bottom-up 24-bit
// bytes of snapshot 0, fill bytes 0, with their headers and geometry. `doc`'s buffer is reused
// when it is large enough, so a worker allocates once for a run of same-sized pictures.
void loadInto(Document& doc, const QString& path);

// Each operation of the chain on `doc`'s pixels, each followed by what CommitEdit does to them.
void runSteps(Document& doc, const std::vector<Step>& steps, const RandomForStep& randomFor);

// loadInto, runSteps and the writer for one input; the output appears whole or not at all.
// Throws Failure.
void processFile(const BatchItem& item, const BatchOptions& options, const RandomForStep& randomFor,
                 Document& work);

} // namespace kx::batch
