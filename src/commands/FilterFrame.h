#pragma once

#include "commands/Commands.h"
#include "commands/Operation.h"
#include "document/PixelView.h"
#include "filters/Random.h"

namespace kx {

// The one way a menu command runs an image operation: the hourglass before any pixel is touched,
// the operation on the Document's pixels, CommitEdit, then the pointer back and, when the step
// was refused (no snapshot written, no memory, the history full), the reason told. A refused
// step leaves the picture, the history and the files as they were. `random` serves diffuse.
void runFilter(FilterContext& ctx, const Step& step, const SplitMix64& random = SplitMix64(0));

// Invert's pixel work: every pixel of the surface inverted, then the whole picture read back into
// `v` in the layout `info` describes.
void invertOnSurface(PictureSurface& surface, const PixelView& v, const BitmapInfoHeader& info);

} // namespace kx
