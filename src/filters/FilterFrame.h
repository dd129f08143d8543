#pragma once

#include <functional>

#include "document/PixelView.h"
#include "filters/Commands.h"

namespace kx {

// The one way a menu command runs an image operation: the hourglass before any pixel is touched,
// the kernel on the Document's pixels, CommitEdit as the very last step (which restores the
// pointer). The kernel may use the surface too, as invert does.
void runFilter(FilterContext& ctx, const std::function<void(const PixelView&)>& kernel);

// Invert's pixel work: every pixel of the surface inverted, then the whole picture read back into
// `v` in the layout `info` describes.
void invertOnSurface(PictureSurface& surface, const PixelView& v, const BitmapInfoHeader& info);

} // namespace kx
