#pragma once

#include "commands/Workspace.h"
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

// The surface's kernel as the window runs it: every pixel byte of the step's picture `from`
// inverted into the pixels of `v`, which it writes whole (fill bytes 0), in bands over the pool.
// `from` may be the pixels themselves; when it is not, the step's picture stays in memory for Undo.
void invertInto(const std::uint8_t* from, const PixelView& v);

} // namespace kx
