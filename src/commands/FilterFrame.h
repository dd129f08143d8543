#pragma once

#include "commands/Workspace.h"
#include "document/Bmp.h"
#include "document/PixelView.h"
#include "filters/Operations.h"
#include "filters/Random.h"

namespace kx {

// The one way a menu command runs an image operation: the hourglass before any pixel is touched,
// the step's kernel on the Document's pixels (the surface's kernel made from the step's picture),
// CommitEdit, then the pointer back and, when the step was refused (no snapshot written, no
// memory, the history full), the reason told. A refused step leaves the picture, the history and
// the files as they were. An operation that draws from a random stream is reseeded from the
// clock before the hourglass, so two runs on the same picture differ.
void RunOperation(Workspace& ws, const Step& step);

// The same with the random stream given.
void runFilter(Workspace& ws, const Step& step, const SplitMix64& random);

// The surface's kernel: every pixel of the surface inverted, then the whole picture read back
// into `v` in the layout `info` describes (only its fill bytes set to 0 when `v` is the pixels the
// surface shows).
void runOnSurface(PictureSurface& surface, const PixelView& v, const BitmapInfoHeader& info);

} // namespace kx
