#pragma once

#include <cstdint>

#include "document/Document.h"
#include "document/PictureSurface.h"
#include "filters/Random.h"

namespace kx {

// The image operations as values, for callers that run a chain of them (the command-line tool)
// rather than one menu command at a time.
enum class OperationKind {
    Invert,
    Contrast,
    RgbRotation,
    Binarize, // index 2, 3 or 4
    Grayscale,
    Sepia,
    Sharpen,
    Soften,
    Emboss, // index 0, 1 or 2
    Diffuse,
    Outline,
};

struct Step {
    OperationKind kind;
    std::int16_t index = 0;
    bool operator==(const Step&) const = default;
};

// Changes the Document's pixels as the operation does before CommitEdit; invert goes through the
// surface and reads it back, as its menu command does. `random` serves diffuse.
void applyStep(const Step& step, Document& doc, PictureSurface& surface, const SplitMix64& random);

} // namespace kx
