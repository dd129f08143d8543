#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <QImage>
#include <QString>

#include "document/PictureSurface.h"
#include "filters/Operation.h"
#include "filters/Random.h"

namespace kx::batch {

// The generator for step number `step` of the chain (only diffuse draws from it).
using RandomForStep = std::function<SplitMix64(std::size_t step)>;

// What the window program does between Open and Save As: the picture onto the surface, its
// snapshot written and read back into a Document (in memory), then each operation followed by
// what CommitEdit pushes to the surface. Returns the surface whose image Save As would write.
PictureSurface runChain(const QImage& picture, const std::vector<Step>& steps,
                        const RandomForStep& randomFor);

// LoadPicture, runChain and the BMP writer for one file; the output appears whole or not at all,
// and an existing output is replaced only when `overwrite` is set. Throws Failure.
void processFile(const QString& input, const QString& output, const std::vector<Step>& steps,
                 const RandomForStep& randomFor, bool overwrite);

} // namespace kx::batch
